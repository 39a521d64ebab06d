#pragma once
// Command-line switches: finds "-name" or "/name" parameters among the program's
// parameters and extracts their values. The parameters are set once at start-up from
// main's arguments.

#include <string>
#include <string_view>
#include <vector>

namespace lork {

// Search options, a set of these flags.
enum TSearchOption : unsigned {
  soCaseSensitive = 1u << 0, // compare the name exactly; otherwise ASCII letters upper-cased
  soUpperValue = 1u << 1,    // upper-case the value (with soConvertValue)
  soLowerValue = 1u << 2,    // lower-case the value (with soConvertValue, without soUpperValue)
  soContinue = 1u << 3,      // start at SwitchIndex instead of parameter 1
  soConvertValue = 1u << 4,  // apply soUpperValue or soLowerValue to the value
};
using TSearchOptions = unsigned;

// The number of the parameter at which the last search stopped; starts at 1.
extern int SwitchIndex;

// Sets the program's parameters from main's arguments; ParamStr(0) becomes the full path
// of the running program file.
void SetProgramParams(int argc, const char* const* argv);
// Sets the program's path and parameters as given (aParams[0] is the program itself).
void SetProgramParams(std::vector<std::string> aParams);

// Number of parameters after the program itself.
int ParamCount();
// Parameter aIndex, 0 being the program's path; empty when out of range.
std::string ParamStr(int aIndex);

// Searches for the switch aName (a prefix of the text after "-" or "/"), or, with an
// empty aName, for the first parameter that is not a switch. When found, SwitchIndex
// is the number of that parameter.
bool ParamSwitch(std::string_view aName, TSearchOptions aOptions = 0);
// ParamSwitch and, when found, aValue := the text after the switch character and aName
// (converted as the options say); when not found aValue keeps what the caller put there.
bool ParamSwitchValue(std::string_view aName, TSearchOptions aOptions, std::string& aValue);

} // namespace lork
