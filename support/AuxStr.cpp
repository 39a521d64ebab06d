/*
 * Byte-string helpers: ASCII-only case mapping, space trimming, repetition, and conversions
 * between integers, hex text and escaped text. HexStrToStr reads each byte pair through
 * HexOrDecToInt, and IntToHexDigits pads the output of IntToHexStr. Digit runs are parsed by
 * ParseDigits.
 */
#include "support/AuxStr.h"

#include "support/NumParse.h"
#include "support/SupportConsts.h"
#include "support/SysUtils.h"

namespace lork {

std::string UpCaseStr(std::string_view S) {
  std::string r(S);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string LoCaseStr(std::string_view S) {
  std::string r(S);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

std::string TrimLeftSpaces(std::string_view S) {
  size_t i = S.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string() : std::string(S.substr(i));
}

std::string TrimRightSpaces(std::string_view S) {
  size_t i = S.find_last_not_of(' ');
  return i == std::string_view::npos ? std::string() : std::string(S.substr(0, i + 1));
}

std::string TrimSpaces(std::string_view S) { return std::string(TrimView(S, IsSpaceChar)); }

std::string RepeatStr(std::string_view S, int N) {
  std::string r;
  if (N <= 0 || S.empty()) return r;
  r.reserve(S.size() * static_cast<size_t>(N));
  for (int i = 0; i < N; ++i) r.append(S);
  return r;
}

std::string SpaceStr(int N) { return N <= 0 ? std::string() : std::string(static_cast<size_t>(N), ' '); }

std::int32_t HexOrDecToInt(std::string_view S) {
  std::string t = TrimSpaces(S);
  // Leading zeros are removed before the "$" test, so "00$1F" reads as hex 31. An empty, all-space
  // or all-zero text returns 0 before t[0] is touched.
  size_t z = t.find_first_not_of('0');
  if (z == std::string::npos) return 0;
  t.erase(0, z);
  if (t[0] == '$') {
    // Texts longer than eight digits keep their low 32 bits: the last eight digits.
    std::string_view digits = std::string_view(t).substr(1);
    for (char c : digits)
      if (HexDigitValue(c) < 0) return 0;
    std::uint64_t v = 0;
    // For "$123456789" (nine digits), only "23456789" is parsed, giving 0x23456789. A lone "$"
    // leaves v at 0.
    if (digits.size() > 8) digits.remove_prefix(digits.size() - 8);
    if (!digits.empty()) ParseDigits(digits, 16, v);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  std::string_view digits(t);
  bool neg = false;
  if (digits.front() == '+' || digits.front() == '-') {
    neg = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t v = 0;
  // The negative bound is one larger, so "-2147483648" is accepted while "2147483648" throws. The
  // negation goes through long long so it cannot overflow int.
  if (!ParseDigits(digits, 10, v) || v > (neg ? 2147483648ULL : 2147483647ULL))
    throw EConvertError(Format(SInvalidInteger, std::string(S)));
  return static_cast<std::int32_t>(neg ? -static_cast<long long>(v) : static_cast<long long>(v));
}

std::string IntToHexStr(std::uint32_t V) {
  static const char digits[] = "0123456789ABCDEF";
  if (V == 0) return "$0";
  std::string hex;
  while (V != 0) {
    // Digits come from the lowest nibble up and are inserted at the front, so 0xABC builds "C",
    // then "BC", then "ABC".
    hex.insert(hex.begin(), digits[V & 0xF]);
    V >>= 4;
  }
  // An odd digit count gets a leading zero: "ABC" becomes "0ABC".
  if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
  return "$" + hex;
}

std::string IntToHexDigits(std::uint32_t V, int N) {
  std::string r = IntToHexStr(V);
  int digits = static_cast<int>(r.size()) - 1;
  // N counts digits after the "$": IntToHexDigits(255, 4) pads "$FF" to "$00FF". A larger value is
  // never cut short.
  if (digits < N) r.insert(1, static_cast<size_t>(N - digits), '0');
  return r;
}

std::string StrToHexStr(std::string_view S) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(S.size() * 2);
  for (char c : S) {
    unsigned char b = static_cast<unsigned char>(c);
    r += digits[b >> 4];
    r += digits[b & 0xF];
  }
  return r;
}

std::string HexStrToStr(std::string_view S) {
  std::string r;
  r.reserve(S.size() / 2 + 1);
  for (size_t i = 0; i < S.size(); i += 2) {
    std::string pair = "$";
    // substr clips the final step of an odd-length input to one character, so "41A" gives "A" then
    // byte 10.
    pair.append(S.substr(i, 2));
    r += static_cast<char>(HexOrDecToInt(pair) & 0xFF);
  }
  return r;
}

std::string EscapeControls(std::string_view S) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(S.size());
  for (const char ch : S) {
    // The unsigned cast matters because a plain char above 127 may be negative and would otherwise
    // pass the c < 0x20 test.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += "\\x";
      out += Digits[c >> 4];
      out += Digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

} // namespace lork
