/*
 * Checks the lork value helpers with table-driven cases: raising errors, splitting address lists
 * into host and port, converting 64-bit ids to and from decimal text, formatting dates, Base64,
 * alias detection, and mapping a send answer's err_code to an error. Each row pairs one input with
 * the exact result expected, so each row fixes one rule, including how malformed or overflowing
 * input is refused. The send-error cases build a TLORKXML answer and read back the ELORKError that
 * CheckSendErrorCode throws. Outputs are always preset to stale values, so every row also shows
 * what a failing call leaves behind.
 */
#include "lork/LORKValues.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>

#include "lork/LORKXML.h"

using namespace lork;

// RaiseLORKError must throw an object that is caught as EComError yet is really an ELORKError
// carrying both code and message; a negative code must still be caught as EConnectError.
TEST(LORKValuesError, CarriesCodeAndIsAConnectionError) {
  try {
    RaiseLORKError(53, "User has no credit");
    FAIL();
  } catch (const EComError& e) {
    // The dynamic_cast proves the dynamic type, not just the base class that the catch clause
    // names.
    auto* lork = dynamic_cast<const ELORKError*>(&e);
    ASSERT_NE(lork, nullptr);
    EXPECT_EQ(lork->ErrorCode(), 53);
    EXPECT_EQ(e.Message(), "User has no credit");
  }
  EXPECT_THROW(RaiseLORKError(-1, "x"), EConnectError);
}

// ParseAddress reads only the first entry of a semicolon list, trims spaces around host and port,
// and takes an empty or missing port as 0; a port must be plain decimal within 0..65535, with an
// optional leading '+'.
TEST(LORKValuesAddress, ParseAddress) {
  struct TCase {
    std::string Text;
    bool Valid;
    const char* Host;
    int Port;
  };
  // Rows with Valid false still fix the outputs: a bad port leaves the host set and the port at
  // -1, while an empty host leaves the port parsed, or 0 for an empty entry.
  const std::array cases = {
      TCase{"10.0.0.5:8080;10.0.0.6:8080", true, "10.0.0.5", 8080},
      TCase{"  gp.example.com  :  443 ", true, "gp.example.com", 443},
      TCase{"10.0.0.5", true, "10.0.0.5", 0},
      TCase{"10.0.0.5:", true, "10.0.0.5", 0},
      TCase{"10.0.0.5:  ", true, "10.0.0.5", 0},
      TCase{"10.0.0.5:0", true, "10.0.0.5", 0},
      TCase{"10.0.0.5:65535", true, "10.0.0.5", 65535},
      TCase{"10.0.0.5:+80", true, "10.0.0.5", 80},
      TCase{"10.0.0.5:http", false, "10.0.0.5", -1},
      TCase{"10.0.0.5:-1", false, "10.0.0.5", -1},
      TCase{"10.0.0.5:80x", false, "10.0.0.5", -1},
      TCase{"10.0.0.5:$50", false, "10.0.0.5", -1},
      TCase{"10.0.0.5:0x50", false, "10.0.0.5", -1},
      TCase{"10.0.0.5:1:2", false, "10.0.0.5", -1},
      TCase{"10.0.0.5:65536", false, "10.0.0.5", -1}, // would wrap into another port
      TCase{"10.0.0.5:99999999999999999999", false, "10.0.0.5", -1},
      TCase{"10.0.0.5:-9223302637854775809", false, "10.0.0.5", -1}, // must not wrap into an int
      TCase{"10.0.0.5:4294967376", false, "10.0.0.5", -1},
      TCase{":8080", false, "", 8080},
      TCase{"   :8080", false, "", 8080},
      TCase{"", false, "", 0},
      TCase{";10.0.0.5:80", false, "", 0},
      TCase{"\thost:1", true, "\thost", 1}, // only spaces are trimmed
  };
  // Starting from "stale" and 12345 proves that both outputs are overwritten even when parsing
  // fails.
  for (const auto& c : cases) {
    std::string host = "stale";
    int port = 12345;
    EXPECT_EQ(ParseAddress(c.Text, host, port), c.Valid) << c.Text;
    EXPECT_EQ(host, c.Host) << c.Text;
    EXPECT_EQ(port, c.Port) << c.Text;
  }
}

// NextAddress takes a 1-based position, parses the entry up to the next ';', and moves pos just
// past that ';', whether the entry parsed or not.
TEST(LORKValuesAddress, NextAddressWalksAList) {
  const std::string list = " 10.0.0.5:8080 ;\thost:x\r\n; 10.0.0.6 ";
  std::string host;
  int port = 0;
  int pos = 1;
  EXPECT_TRUE(NextAddress(list, host, port, pos));
  EXPECT_EQ(host, "10.0.0.5");
  EXPECT_EQ(port, 8080);
  // Trace: the first ';' is the 16th character of the list, so pos becomes 17.
  EXPECT_EQ(pos, 17);
  // The port "x" is not decimal, so the entry fails, yet pos still moves past its ';' at 26 to 27,
  // and a caller can go on to the next entry.
  EXPECT_FALSE(NextAddress(list, host, port, pos));
  EXPECT_EQ(pos, 27);
  EXPECT_TRUE(NextAddress(list, host, port, pos));
  EXPECT_EQ(host, "10.0.0.6");
  EXPECT_EQ(port, 0);
  // The last entry has no ';', so pos lands one past the final character, at size + 1.
  EXPECT_EQ(pos, static_cast<int>(list.size()) + 1);
  // past the end: nothing more, position stays past the end
  EXPECT_FALSE(NextAddress(list, host, port, pos));
  EXPECT_EQ(pos, static_cast<int>(list.size()) + 1);
}

// Each empty entry between semicolons fails and advances by one. A trailing ';' is consumed. A
// position below 1 reads from the start. A position beyond the end fails and is clamped to size +
// 1, so for "a:1" it becomes 4. An entry made only of blanks fails.
TEST(LORKValuesAddress, NextAddressEdges) {
  struct TCase {
    std::string List;
    int Pos;
    bool Valid;
    int NewPos;
  };
  const std::array cases = {
      TCase{"", 1, false, 1},
      TCase{";;a:1", 1, false, 2},
      TCase{";;a:1", 3, true, 6},
      TCase{"a:1;", 1, true, 5},
      TCase{"a:1", 0, true, 4},  // a position before the start reads from the start
      TCase{"a:1", 99, false, 4},
      TCase{" \t\r\n ", 1, false, 6},
  };
  for (const auto& c : cases) {
    std::string host;
    int port = 0;
    int pos = c.Pos;
    EXPECT_EQ(NextAddress(c.List, host, port, pos), c.Valid) << c.List << " @" << c.Pos;
    EXPECT_EQ(pos, c.NewPos) << c.List << " @" << c.Pos;
  }
}

// StrToId reads decimal text as an unsigned 64-bit value stored in int64, so "9223372036854775808"
// gives INT64_MIN and "18446744073709551615" gives -1. A leading '-' is accepted. Any other
// non-digit, including a leading space, gives 0. Twenty-digit values above 2^64 - 1 wrap modulo
// 2^64, and 21 digits give 0.
TEST(LORKValuesId, StrToIdAndIdToStr) {
  struct TCase {
    std::string Text;
    std::int64_t Id;
  };
  const std::array cases = {
      TCase{"0", 0},
      TCase{"17", 17},
      TCase{"-5", -5},
      TCase{"9223372036854775807", INT64_MAX},
      TCase{"9223372036854775808", INT64_MIN},
      TCase{"18446744073709551615", -1},
      TCase{"10000000000000000000", static_cast<std::int64_t>(10000000000000000000ULL)},
      TCase{"", 0},
      TCase{"abc", 0},
      TCase{"12a", 0},
      TCase{" 12", 0},
      TCase{"923372036854775807x", 0},              // 19 characters, greater as text, bad digits
      TCase{"1x000000000000000000", 0},            // 20 characters, bad leading part
      TCase{"18446744073709551616", 0},            // wraps modulo 2^64
      TCase{"99999999999999999999", static_cast<std::int64_t>(99ULL * 1000000000000000000ULL + 999999999999999999ULL)},
      TCase{"123456789012345678901", 0},          // 21 digits
      TCase{"-922337203685477580", -922337203685477580LL},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToId(c.Text), c.Id) << c.Text;

  struct TOut {
    std::int64_t Id;
    const char* Text;
  };
  // IdToStr writes the unsigned form, so negative ids print above INT64_MAX; the loop checks that
  // StrToId restores each one exactly.
  const std::array out = {
      TOut{0, "0"},
      TOut{17, "17"},
      TOut{INT64_MAX, "9223372036854775807"},
      TOut{INT64_MIN, "9223372036854775808"},
      TOut{-1, "18446744073709551615"},
  };
  for (const auto& c : out) {
    EXPECT_EQ(IdToStr(c.Id), c.Text) << c.Id;
    EXPECT_EQ(StrToId(IdToStr(c.Id)), c.Id) << c.Id;
  }
}

// FormatDate writes two digits each for year, month, day, hour, minute and second, then the
// milliseconds unpadded. For example, 2003-12-31 23:59:58.005 gives "031231235958" followed by
// "5". A zero TDateTime gives "-".
TEST(LORKValuesDate, FormatDate) {
  struct TCase {
    TDateTime Value;
    const char* Text;
  };
  const std::array cases = {
      TCase{0, "-"},
      TCase{EncodeDate(2003, 12, 31) + EncodeTime(23, 59, 58, 5), "0312312359585"},
      TCase{EncodeDate(2003, 12, 31) + EncodeTime(23, 59, 58, 250), "031231235958250"},
      TCase{EncodeDate(2010, 1, 2) + EncodeTime(3, 4, 5, 0), "1001020304050"},
      TCase{EncodeDate(1999, 7, 8), "9907080000000"},
      TCase{EncodeDate(2000, 2, 29) + EncodeTime(0, 0, 0, 999), "000229000000999"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDate(c.Value), c.Text) << c.Value;
}

// Standard Base64 alphabet with '=' padding, checked in both directions; the last row covers '+',
// '/' and a NUL byte.
TEST(LORKValuesBase64, Encode) {
  struct TCase {
    std::string Text, Base64;
  };
  const std::array cases = {
      TCase{"", ""},
      TCase{"f", "Zg=="},
      TCase{"fo", "Zm8="},
      TCase{"foo", "Zm9v"},
      TCase{"foob", "Zm9vYg=="},
      TCase{"fooba", "Zm9vYmE="},
      TCase{"foobar", "Zm9vYmFy"},
      TCase{std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.Text), c.Base64) << c.Text;
    EXPECT_EQ(DecodeBase64(c.Base64), c.Text) << c.Base64;
  }
}

TEST(LORKValuesBase64, DecodeBinarySpreadOverLines) {
  std::string binary;
  // Since 37 is odd, i * 37 + 11 modulo 256 runs through all 256 byte values within each 256
  // steps.
  for (int i = 0; i < 1000; ++i) binary.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  std::string encoded = EncodeBase64(binary);
  // EncodeBase64 emits one unbroken line; DecodeBase64 must skip CR, LF, spaces and tabs,
  // including a line break inside a four-character group such as "QU\r\nJD".
  EXPECT_EQ(encoded.find_first_of("\r\n "), std::string::npos);
  std::string lines;
  for (size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + "\r\n";
  lines = "  \t" + lines;
  EXPECT_EQ(DecodeBase64(lines), binary);
  EXPECT_EQ(DecodeBase64("QU\r\nJD"), "ABC");
  EXPECT_EQ(DecodeBase64(""), "");
}

// The rows differ only in length: 15 characters is not an alias and 16 is.
TEST(LORKValuesAlias, LongerThanFifteenIsAnAlias) {
  EXPECT_FALSE(IsAliasAddress(""));
  EXPECT_FALSE(IsAliasAddress("420601000001"));
  EXPECT_FALSE(IsAliasAddress(std::string(15, 'a')));
  EXPECT_TRUE(IsAliasAddress(std::string(16, 'a')));
}

// A missing err_code, "0" or a non-number passes. Other codes throw ELORKError with that code:
// listed codes get a fixed text, the rest below 400 get "Unknown error N", and 400 and above get
// an HTTP-style "N text", with "Unknown Response Code" for unlisted ones. A value too large for
// int becomes INT_MAX.
TEST(LORKValuesSendError, CheckSendErrorCode) {
  struct TCase {
    const char* ErrCode; // nullptr: no item
    int Code;            // 0: passes
    const char* Message;
  };
  const std::array cases = {
      TCase{nullptr, 0, ""},
      TCase{"0", 0, ""},
      TCase{"ok", 0, ""},
      TCase{"1", 1, "Bad number of parameters"},
      TCase{"2", 2, "Short number not defined"},
      TCase{"3", 3, "Id was already used"},
      TCase{"11", 11, "Phone number too long"},
      TCase{"12", 12, "Bad priority"},
      TCase{"13", 13, "Bad expiration format"},
      TCase{"14", 14, "Bad delivery format"},
      TCase{"50", 50, "MMS/SMS sending not allowed"},
      TCase{"51", 51, "Error creating binary MMS in XML"},
      TCase{"52", 52, "Event billing error"},
      TCase{"53", 53, "User has no credit"},
      TCase{"54", 54, "User/event bill id does not exist"},
      TCase{"55", 55, "Service is blocked"},
      TCase{"56", 56, "User data are temporary unavailable"},
      TCase{"57", 57, "Bad evnt billing id"},
      TCase{"58", 58, "MMSC request timeout"},
      TCase{"59", 59, "Credit too low to bill all MMS"},
      TCase{"60", 60, "Bad UTF-8 characters"},
      TCase{"80", 80, "PREPAID user has credit lower than BILL_THRESHOLD in DB.APPLICATIONS"},
      TCase{"61", 61, "Unknown error 61"},
      TCase{"399", 399, "Unknown error 399"},
      TCase{"-1", -1, "Unknown error -1"},
      TCase{"400", 400, "400 Bad Request"},
      TCase{"404", 404, "404 Not Found"},
      TCase{"405", 405, "405 Method not allowed"},
      TCase{"413", 413, "413 Request Entity To Long"},
      TCase{"414", 414, "414 Request-URI Too Long. 256 Chars max"},
      TCase{"418", 418, "418 Unknown Response Code"},
      TCase{"503", 503, "503 Service Unavailable"},
      TCase{"504", 504, "504 Gateway timeout"},
      TCase{"505", 505, "505 HTTP version not supported"},
      TCase{"99999999999", INT_MAX, "2147483647 Unknown Response Code"},
  };
  for (const auto& c : cases) {
    TLORKXML x;
    x.SetCommand("snd_rsp");
    if (c.ErrCode) x.SetValues("err_code", c.ErrCode);
    int code = 0;
    std::string message;
    try {
      // A passing answer leaves code at 0 and message empty; any exception other than ELORKError
      // escapes and fails the test.
      CheckSendErrorCode(x);
    } catch (const ELORKError& e) {
      code = e.ErrorCode();
      message = e.Message();
    }
    EXPECT_EQ(code, c.Code) << (c.ErrCode ? c.ErrCode : "(none)");
    EXPECT_EQ(message, c.Message) << (c.ErrCode ? c.ErrCode : "(none)");
  }
}

// ReadErrorCode trims blanks, reads '$' as hexadecimal ("$10" is 16), gives 0 for empty or
// non-numeric text, and clamps out-of-range values to INT_MIN or INT_MAX instead of wrapping.
TEST(LORKValuesSendError, ReadErrorCode) {
  struct TCase {
    const char* Text;
    int Code;
  };
  const std::array cases = {
      TCase{"", 0},          TCase{"x", 0},           TCase{"0", 0},
      TCase{"42", 42},       TCase{" 42 ", 42},        TCase{"-7", -7},
      TCase{"$10", 16},      TCase{"-$8000000000000000", INT_MIN},
      TCase{"2147483648", INT_MAX},
      TCase{"-2147483649", INT_MIN},
      TCase{"123456789012345678901234567890", INT_MAX},
      TCase{"-123456789012345678901234567890", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadErrorCode(c.Text), c.Code) << c.Text;
}
