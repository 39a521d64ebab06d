#pragma once
// Sets (or, with nullptr, removes) an environment variable for the life of the object,
// then puts back what was there.

#include <cstdlib>
#include <optional>
#include <string>

namespace lork {

class TEnvVar {
public:
  TEnvVar(const char* aName, const char* aValue) : FName(aName) {
    if (const char* old = std::getenv(aName)) FOld = old;
    if (aValue) setenv(aName, aValue, 1);
    else unsetenv(aName);
  }
  ~TEnvVar() {
    if (FOld) setenv(FName, FOld->c_str(), 1);
    else unsetenv(FName);
  }
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

private:
  const char* FName;
  std::optional<std::string> FOld;
};

} // namespace lork
