#pragma once
// What lorkctl's and lork-gpsim's command lines share on top of CLI11: numbers checked and
// reported in our words, and the few token rules where CLI11 reads an argument otherwise
// than we want. Included by the two parsers' sources only.

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "support/SysUtils.h"
#include "tools/ToolsConsts.h"

namespace lork {

// A whole number from aMin to aMax, in any form TryStrToInt reads ("0x1F", "$1F"); as a
// transform it hands the value on in decimal, the one form CLI11's own conversion reads as
// we do ("010" is ten, not eight). CLI11 puts the option's name in front of the message.
inline CLI::Validator CliNumber(long long aMin, long long aMax) {
  return CLI::Validator(
      [aMin, aMax](std::string& aValue) {
        long long v = 0;
        if (!TryStrToInt(aValue, v) || v < aMin || v > aMax) return Format(SCtlNotANumber, aValue, aMin, aMax);
        aValue = std::to_string(v);
        return std::string();
      },
      "NUMBER");
}

// An argument CLI11 has left over that looks like an option ("-5" is a value).
inline bool CliLooksLikeOption(const std::string& aArg) {
  return aArg.size() > 1 && aArg[0] == '-' && aArg != "--" && std::isdigit(static_cast<unsigned char>(aArg[1])) == 0;
}

// Reads the arguments before "--" as CLI11 will, for three rules it does not have: a flag
// given a value ("--report=1") is refused, where CLI11 would read it as true or false;
// "--name=" gives an empty value, where CLI11 would take the next argument instead; an
// option whose value is missing at the end is named. aTake sees every argument that stands
// where an option may, and returns true for one the caller keeps for itself. Returns the
// arguments in the reversed order that CLI::App::parse takes.
template <class TUsageError>
std::vector<std::string> CliPrepare(const CLI::App& aApp, const std::vector<std::string>& aArgs,
                                    const std::function<bool(const std::string&)>& aTake = {}) {
  std::vector<std::string> out;
  bool endOfOptions = false;
  for (std::size_t i = 0; i < aArgs.size(); ++i) {
    const std::string& arg = aArgs[i];
    if (endOfOptions || arg == "--") {
      endOfOptions = true;
      out.push_back(arg);
      continue;
    }
    if (aTake && aTake(arg)) continue;
    const std::size_t eq = arg.find('=');
    const CLI::Option* option = arg.compare(0, 2, "--") == 0 ? aApp.get_option_no_throw(arg.substr(0, eq)) : nullptr;
    if (option == nullptr) {
      out.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(0, eq);
    const bool takesValue = option->get_items_expected_max() > 0;
    out.push_back(name);
    if (eq != std::string::npos) {
      if (!takesValue) throw TUsageError(Format(SCtlNoValue, name));
      out.push_back(arg.substr(eq + 1));
    } else if (takesValue) {
      if (i + 1 >= aArgs.size()) throw TUsageError(Format(SCtlMissingValue, name));
      out.push_back(aArgs[++i]);
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// A single-value option given twice: which value was meant cannot be told.
template <class TUsageError> void CliCheckRepeats(const CLI::App& aApp) {
  for (const CLI::Option* option : aApp.get_options()) {
    if (option->get_items_expected_max() == 1 && option->get_multi_option_policy() != CLI::MultiOptionPolicy::TakeAll &&
        option->count() > 1)
      throw TUsageError(Format(SCtlRepeated, option->get_name()));
  }
}

} // namespace lork
