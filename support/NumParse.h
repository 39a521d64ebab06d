#pragma once
// The one reader of digits behind every integer parser of the client (StrToInt, the INI
// reader, HexOrDecToInt, protocol values, HTTP lengths): std::from_chars over the whole
// text. Signs, blanks and prefixes ("$", "0x") are the callers' own rules.

#include <charconv>
#include <cstdint>
#include <string_view>

namespace lork {

// The whole of aText as digits of aBase (10 or 16, either letter case): false when it is
// empty, holds any other character (a sign, a blank) or exceeds 64 bits.
inline bool ParseDigits(std::string_view aText, int aBase, std::uint64_t& aValue) {
  if (aText.empty() || aText.front() == '-' || aText.front() == '+') return false;
  std::uint64_t v = 0;
  const char* end = aText.data() + aText.size();
  auto [ptr, ec] = std::from_chars(aText.data(), end, v, aBase);
  if (ec != std::errc() || ptr != end) return false;
  aValue = v;
  return true;
}

// 0..15 for a hexadecimal digit of either case, -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace lork
