/*
 * Tests the string helpers: ASCII-only case conversion, trimming of spaces, repetition,
 * hex-or-decimal parsing, hex formatting and hex dumps. Most checks are table-driven, and each
 * failure prints its input so the failing row is clear.
 */
#include "support/AuxStr.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "support/SysUtils.h"

using namespace lork;

namespace {

using namespace std::string_literals;

// A generic input and expected-output pair, shared by the tables that map one string to another.
struct TStrCase {
  std::string Input;
  std::string Expected;
};

// Only the byte ranges 'a' to 'z' and 'A' to 'Z' change. Bytes above 127 and the ASCII characters
// right next to the letter ranges stay as they are.
TEST(AuxStrTest, CaseConversionTouchesAsciiLettersOnly) {
  const std::array<TStrCase, 5> up{{
      {"abcxyz", "ABCXYZ"},
      {"MiXeD 09", "MIXED 09"},
      {"\xE4\xF6 a", "\xE4\xF6 A"}, // letters above 127 stay
      {"`{@[", "`{@["},             // neighbours of the letter ranges stay
      {"", ""},
  }};
  for (const auto& c : up) EXPECT_EQ(UpCaseStr(c.Input), c.Expected) << c.Input;

  const std::array<TStrCase, 4> lo{{
      {"ABC[", "abc["},
      {"AZaz@", "azaz@"},
      {"\xC4 Z", "\xC4 z"},
      {"", ""},
  }};
  for (const auto& c : lo) EXPECT_EQ(LoCaseStr(c.Input), c.Expected) << c.Input;
}

// Only the space character is trimmed; tab, CR, LF and NUL count as content. The "s" literal keeps
// the embedded NUL in the string.
TEST(AuxStrTest, TrimmingRemovesSpacesOnly) {
  struct TCase {
    std::string Input, Left, Right, Both;
  };
  const std::array<TCase, 6> cases{{
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"     ", "", "", ""},
      {"", "", "", ""},
      {"\tx ", "\tx ", "\tx", "\tx"},
      {" x\r\n", "x\r\n", " x\r\n", "x\r\n"},
      {" \0 "s, "\0 "s, " \0"s, "\0"s},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(TrimLeftSpaces(c.Input), c.Left) << '"' << c.Input << '"';
    EXPECT_EQ(TrimRightSpaces(c.Input), c.Right) << '"' << c.Input << '"';
    EXPECT_EQ(TrimSpaces(c.Input), c.Both) << '"' << c.Input << '"';
  }
}

// Zero or negative counts and an empty source all give an empty string rather than an error.
TEST(AuxStrTest, RepeatAndSpaces) {
  EXPECT_EQ(RepeatStr("ab", 3), "ababab");
  EXPECT_EQ(RepeatStr("ab", 1), "ab");
  EXPECT_EQ(RepeatStr("ab", 0), "");
  EXPECT_EQ(RepeatStr("ab", -5), "");
  EXPECT_EQ(RepeatStr("", 4), "");
  EXPECT_EQ(SpaceStr(3), "   ");
  EXPECT_EQ(SpaceStr(0), "");
  EXPECT_EQ(SpaceStr(-1), "");
}

// Surrounding spaces are trimmed and leading zeros skipped before the "$" test, so "00$a" is hex
// 10. Bad hex gives 0 instead of an error. Hex keeps only the low 32 bits, so "$FFFFFFFF" is -1
// and a ninth digit drops off the top. Decimal covers the full int32 range.
TEST(AuxStrTest, HexOrDecToInt) {
  struct TCase {
    std::string Input;
    std::int32_t Expected;
  };
  const std::array<TCase, 17> cases{{
      {"$1F", 31},
      {" $ff ", 255},
      {"$1G", 0},
      {"000", 0},
      {"", 0},
      {"   ", 0},
      {"$", 0},
      {"42", 42},
      {"-17", -17},
      {"+8", 8},
      {"0$1F", 31}, // leading zeros go before the "$" test
      {"00$a", 10},
      {"$FFFFFFFF", -1},
      {"$7FFFFFFF", 2147483647},
      {"$123456789", 0x23456789}, // more than eight digits keeps the low 32 bits
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
  }};
  for (const auto& c : cases) EXPECT_EQ(HexOrDecToInt(c.Input), c.Expected) << '"' << c.Input << '"';
}

// Decimal text is strict: stray characters, a lone sign, inner spaces and values outside int32
// throw EConvertError, unlike bad hex, which yields 0.
TEST(AuxStrTest, HexOrDecToIntRejectsBadDecimalText) {
  const std::array<std::string, 6> bad{"12a", "-", "2147483648", "-2147483649", "1 2", "99999999999999999999"};
  for (const auto& s : bad) EXPECT_THROW(HexOrDecToInt(s), EConvertError) << '"' << s << '"';
}

// IntToHexStr gives an even digit count (10 is "$0A", 256 is "$0100"), except that 0 is "$0".
// IntToHexDigits pads to at least N digits and never cuts, so 4096 with 2 or -1 digits stays
// "$1000".
TEST(AuxStrTest, IntToHexStrAndDigits) {
  struct TCase {
    std::uint32_t Value;
    int Digits;
    std::string Str, Padded;
  };
  const std::array<TCase, 9> cases{{
      {0, 0, "$0", "$0"},
      {0, 2, "$0", "$00"},
      {16, 1, "$10", "$10"},
      {255, 4, "$FF", "$00FF"},
      {256, 2, "$0100", "$0100"},
      {2748, 2, "$0ABC", "$0ABC"},
      {10, 2, "$0A", "$0A"},
      {10, 4, "$0A", "$000A"},
      {4294967295u, 10, "$FFFFFFFF", "$00FFFFFFFF"},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(IntToHexStr(c.Value), c.Str) << c.Value;
    EXPECT_EQ(IntToHexDigits(c.Value, c.Digits), c.Padded) << c.Value << " N=" << c.Digits;
  }
  EXPECT_EQ(IntToHexDigits(4096, 2), "$1000");
  EXPECT_EQ(IntToHexDigits(4096, -1), "$1000");
}

// Each byte becomes two uppercase hex digits, so 256 bytes give 512 characters, and HexStrToStr
// turns the dump back into the same bytes.
TEST(AuxStrTest, HexDumpRoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string dump = StrToHexStr(all);
  ASSERT_EQ(dump.size(), 512u);
  EXPECT_EQ(dump.substr(0, 6), "000102");
  EXPECT_EQ(dump.substr(dump.size() - 4), "FEFF");
  EXPECT_EQ(dump.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(HexStrToStr(dump), all);
  EXPECT_EQ(StrToHexStr(""), "");
  EXPECT_EQ(StrToHexStr("AB"), "4142");
  EXPECT_EQ(StrToHexStr("\0"s), "00");
}

// Pairs are read left to right, and a trailing odd digit is read alone ("414" gives "A" then byte
// 4). A pair that is not valid hex, including one with a sign, gives a zero byte instead of an
// error.
TEST(AuxStrTest, HexStrToStrReadsPairs) {
  const std::array<TStrCase, 9> cases{{
      {"4142", "AB"},
      {"4a", "J"},
      {"414", "A\x04"},
      {"4", "\x04"},
      {"", ""},
      {"00", "\0"s},
      {"ZZ41", "\0A"s},  // a pair that is not hex gives a zero byte
      {"-141", "\0A"s},  // no sign inside a pair
      {"FFfe", "\xFF\xFE"},
  }};
  for (const auto& c : cases) EXPECT_EQ(HexStrToStr(c.Input), c.Expected) << '"' << c.Input << '"';
}

} // namespace
