#pragma once
// String helpers shared by the whole system. Strings are 8-bit byte strings; every
// function returns a new string and leaves its argument unchanged.

#include <cstdint>
#include <string>
#include <string_view>

namespace lork {

// "a".."z" to "A".."Z"; every other byte (letters above 127 included) unchanged.
std::string UpCaseStr(std::string_view S);
// "A".."Z" to "a".."z"; every other byte unchanged.
std::string LoCaseStr(std::string_view S);

// The one trim: aText without the leading and trailing characters for which aBlank holds.
// Each format names its own blanks (the INI file every control character, HTTP space and
// tab, the protocol's values the space only).
template <typename TBlank>
std::string_view TrimView(std::string_view aText, TBlank aBlank) {
  while (!aText.empty() && aBlank(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && aBlank(aText.back())) aText.remove_suffix(1);
  return aText;
}
inline bool IsSpaceChar(char c) { return c == ' '; }

// Trimming removes the space character (byte 32) only: tabs and line ends stay.
std::string TrimLeftSpaces(std::string_view S);
std::string TrimRightSpaces(std::string_view S);
std::string TrimSpaces(std::string_view S);

// S written N times; empty when N <= 0.
std::string RepeatStr(std::string_view S, int N);
// N spaces; empty when N <= 0.
std::string SpaceStr(int N);

// The 32-bit value of S: hexadecimal after a "$" (leading blanks and zeros skipped;
// a bad hex digit gives 0), otherwise decimal with an optional sign
// (EConvertError when the decimal text is not a 32-bit integer).
std::int32_t HexOrDecToInt(std::string_view S);

// "$" and V in upper-case hex with an even number of digits: 0 -> "$0", 255 -> "$FF",
// 256 -> "$0100".
std::string IntToHexStr(std::uint32_t V);
// IntToHexStr(V) with zeros after the "$" until at least N digits follow it.
std::string IntToHexDigits(std::uint32_t V, int N);

// Control characters (below 32 but tab, and 127) written as "\xHH" with upper-case hex
// digits; every other byte unchanged. Keeps outside text from breaking one log or
// console line into several or steering a terminal.
std::string EscapeControls(std::string_view S);

// Hex dump: two upper-case hex digits per byte, no separators ("AB" -> "4142").
std::string StrToHexStr(std::string_view S);
// The reverse of StrToHexStr: pairs read through HexOrDecToInt with "$" in front; a pair
// that is not hex gives a zero byte, a last single character is read alone.
std::string HexStrToStr(std::string_view S);

} // namespace lork
