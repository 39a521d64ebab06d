/*
 * Keeps the program's parameters in one function-local vector whose element 0 is the program path,
 * and searches them for switches. ParamSwitch walks from SwitchIndex (reset to 1 unless soContinue
 * is set) and leaves SwitchIndex on the match. ParamSwitchValue then reads that parameter and
 * strips the switch. SwitchIndex is a global shared by every search.
 */
#include "support/CmdLine.h"

#include <climits>
#include <unistd.h>

#include "support/AuxStr.h"

namespace lork {

int SwitchIndex = 1;

namespace {

std::vector<std::string>& Params() {
  // One empty entry before SetProgramParams runs makes ParamCount 0 and ParamStr(0) empty.
  static std::vector<std::string> params{std::string()};
  return params;
}

std::string ProgramPath(const char* aArgv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink does not add a terminator, so its returned length bounds the string. If readlink
  // fails, a relative argv[0] is joined to the current directory.
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  std::string arg = aArgv0 ? aArgv0 : "";
  if (!arg.empty() && arg[0] != '/' && getcwd(buf, sizeof buf)) return std::string(buf) + "/" + arg;
  return arg;
}

bool IsSwitch(const std::string& aParam) { return !aParam.empty() && (aParam[0] == '-' || aParam[0] == '/'); }

} // namespace

void SetProgramParams(int argc, const char* const* argv) {
  std::vector<std::string> params;
  params.push_back(ProgramPath(argc > 0 ? argv[0] : nullptr));
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");
  Params() = std::move(params);
}

void SetProgramParams(std::vector<std::string> aParams) {
  if (aParams.empty()) aParams.emplace_back();
  Params() = std::move(aParams);
}

int ParamCount() { return static_cast<int>(Params().size()) - 1; }

std::string ParamStr(int aIndex) {
  const auto& p = Params();
  return aIndex >= 0 && aIndex < static_cast<int>(p.size()) ? p[static_cast<size_t>(aIndex)] : std::string();
}

bool ParamSwitch(std::string_view aName, TSearchOptions aOptions) {
  if (!(aOptions & soContinue)) SwitchIndex = 1;
  if (SwitchIndex < 1) SwitchIndex = 1;
  bool caseSensitive = (aOptions & soCaseSensitive) != 0;
  std::string name = caseSensitive ? std::string(aName) : UpCaseStr(aName);
  for (; SwitchIndex <= ParamCount(); ++SwitchIndex) {
    const std::string& p = Params()[static_cast<size_t>(SwitchIndex)];
    if (name.empty()) {
      // An empty name matches the first parameter that does not start with "-" or "/".
      if (!IsSwitch(p)) return true;
      continue;
    }
    if (!IsSwitch(p)) continue;
    // Only a prefix is compared: with name "I:", "-I:x.ini" matches but "-Ix" does not. A
    // parameter shorter than the name gives a shorter part that cannot match.
    std::string part = p.substr(1, name.size());
    if (!caseSensitive) part = UpCaseStr(part);
    if (part == name) return true;
  }
  return false;
}

bool ParamSwitchValue(std::string_view aName, TSearchOptions aOptions, std::string& aValue) {
  if (!ParamSwitch(aName, aOptions)) return false;
  std::string value = ParamStr(SwitchIndex);
  // The erase removes the switch character plus the name, so "/I:x.ini" becomes "x.ini". With an
  // empty name, the whole parameter is the value.
  if (!aName.empty()) value.erase(0, aName.size() + 1);
  if (aOptions & soConvertValue) {
    // When both flags are set, upper case wins.
    if (aOptions & soUpperValue) value = UpCaseStr(value);
    else if (aOptions & soLowerValue) value = LoCaseStr(value);
  }
  aValue = std::move(value);
  return true;
}

} // namespace lork
