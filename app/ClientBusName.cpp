/*
 * Turns the "I:" value into a bus name: an empty value gives the default, and otherwise the
 * normalised absolute path is hashed with 64-bit FNV-1a and appended after ".I" as 16 uppercase
 * hex digits.
 */
#include "app/ClientBusName.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace lork {

std::string ClientBusName(const std::string& aIniSwitch) {
  if (aIniSwitch.empty()) return ClientDefaultBusName;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(aIniSwitch), ec);
  // If absolute() fails, the value as given is hashed instead.
  const std::string path = (ec ? fs::path(aIniSwitch) : absolute).lexically_normal().string();
  // FNV-1a, 64 bits: stable from run to run and from build to build.
  std::uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : path) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(h));
  return std::string(ClientDefaultBusName) + ".I" + hex;
}

} // namespace lork
