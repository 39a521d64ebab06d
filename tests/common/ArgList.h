#pragma once

#include <string>
#include <vector>

namespace lork {

// A command line as one readable line for a failure message: every argument in brackets,
// so empty and blank arguments show.
inline std::string JoinArgs(const std::vector<std::string>& aArgs) {
  std::string s;
  for (const auto& a : aArgs) s += "[" + a + "] ";
  return s;
}

} // namespace lork
