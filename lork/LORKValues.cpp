/*
 * Converts protocol values between their wire text and program form, and raises ELORKError for the
 * whole client. Two parsers are at work here: ReadDecimal is strict and serves addresses and ids,
 * while ReadErrorCode is lenient and serves every answer check. ReadErrorCode keeps an oversized
 * code non-zero, so it never passes as success. Ids travel as unsigned decimal text but are held
 * in int64_t bits, which is why IdToStr and StrToId work across the sign bit.
 */
#include "lork/LORKValues.h"

#include <climits>
#include <sstream>

#include "lork/LORKConsts.h"
#include "lork/LORKXML.h"
#include "net/HTTPTypes.h"
#include "support/AuxStr.h"
#include "support/NumParse.h"
#include "support/UUEnc.h"

namespace lork {

void RaiseLORKError(int aCode, const std::string& aMessage) {
  throw ELORKError(aCode, aMessage);
}

namespace {

// A decimal number with an optional sign; false when the text is not one or the value
// does not fit into 64 bits.
bool ReadDecimal(std::string_view aText, long long& aValue) {
  bool neg = false;
  if (!aText.empty() && (aText.front() == '+' || aText.front() == '-')) {
    neg = aText.front() == '-';
    aText.remove_prefix(1);
  }
  std::uint64_t acc = 0;
  if (!ParseDigits(aText, 10, acc)) return false;
  if (acc > (neg ? 9223372036854775808ULL : 9223372036854775807ULL)) return false;
  aValue = neg ? static_cast<long long>(0ULL - acc) : static_cast<long long>(acc);
  return true;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

} // namespace

// "host:8080;x" gives "host" and 8080. "host" and "host:" give port 0 and return true. "host:abc"
// and "host:70000" set the port to -1 and return false.
bool ParseAddress(const std::string& aText, std::string& aHost, int& aPort) {
  std::string_view text(aText);
  text = text.substr(0, text.find(';'));
  size_t colon = text.find(':');
  std::string portText;
  if (colon == std::string_view::npos) {
    aHost = TrimSpaces(text);
  } else {
    aHost = TrimSpaces(text.substr(0, colon));
    portText = TrimSpaces(text.substr(colon + 1));
  }
  long long port = 0;
  if (!portText.empty() && !ReadDecimal(portText, port)) port = -1;
  // Ports beyond 65535 cannot be connected to; refuse them here rather than let the
  // networking layer truncate them into some other port.
  if (port < 0 || port > 65535) port = -1;
  aPort = static_cast<int>(port);
  return !aHost.empty() && aPort >= 0;
}

// For "a:1; b:2" from aPos 1, the first call reads "a:1" and sets aPos to 5. The second call reads
// "b:2" and sets aPos to 9, one past the end. A third call returns false with aPos unchanged. An
// empty item also returns false but still advances aPos, so only aPos > length marks the end of
// the list.
bool NextAddress(const std::string& aList, std::string& aHost, int& aPort, int& aPos) {
  const int len = static_cast<int>(aList.size());
  if (aPos < 1) aPos = 1;
  if (aPos > len) {
    aPos = len + 1;
    aHost.clear();
    aPort = 0;
    return false;
  }
  size_t start = static_cast<size_t>(aPos - 1);
  size_t semi = aList.find(';', start);
  size_t end = semi == std::string::npos ? aList.size() : semi;
  aPos = semi == std::string::npos ? len + 1 : static_cast<int>(semi) + 2;
  while (start < end && IsBlank(aList[start])) ++start;
  while (end > start && IsBlank(aList[end - 1])) --end;
  if (start == end) {
    aHost.clear();
    aPort = 0;
    return false;
  }
  return ParseAddress(aList.substr(start, end - start), aHost, aPort);
}

std::string IdToStr(std::int64_t aId) {
  // Ids with the high bit set print as unsigned: -1 becomes "18446744073709551615".
  return std::to_string(static_cast<std::uint64_t>(aId));
}

std::int64_t StrToId(const std::string& aText) {
  const size_t n = aText.size();
  // Text above the int64 maximum cannot go through ReadDecimal, so it is split into its last 18
  // digits and a lead (the first two digits, or 9 for 19 digits). For example,
  // "18446744073709551615" gives 18 * 10^18 + 446744073709551615, which as int64 is -1. The plain
  // string comparison is valid here only because both strings have 19 digits.
  if ((n == 19 && aText > "9223372036854775807") || n == 20) {
    long long low;
    if (!ReadDecimal(std::string_view(aText).substr(n - 18), low)) return 0;
    long long lead = 9;
    if (n == 20 && !ReadDecimal(std::string_view(aText).substr(0, 2), lead)) return 0;
    std::uint64_t r = static_cast<std::uint64_t>(lead) * 1000000000000000000ULL + static_cast<std::uint64_t>(low);
    return static_cast<std::int64_t>(r);
  }
  long long v;
  return ReadDecimal(aText, v) ? v : 0;
}

std::string FormatDate(TDateTime aValue) {
  if (aValue == 0) return "-";
  int y, m, d, h, n, s, z;
  DecodeDate(aValue, y, m, d);
  DecodeTime(aValue, h, n, s, z);
  // The year is reduced to two digits that are never negative: year -5 gives ((-5 % 100) + 100) %
  // 100 = 95. Milliseconds are unpadded, so 7 ms ends the text in "7" and 123 ms in "123".
  return Format("%02d%02d%02d%02d%02d%02d%d", ((y % 100) + 100) % 100, m, d, h, n, s, z);
}

std::string EncodeBase64(const std::string& aText) {
  static constexpr char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  // Each started group of three bytes takes four characters: 4 bytes reserve (6 / 3) * 4 = 8.
  r.reserve((aText.size() + 2) / 3 * 4);
  size_t i = 0;
  const size_t n = aText.size();
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(aText[k])); };
  // Each three bytes form a 24-bit value that is cut into four 6-bit indexes. A leftover single
  // byte gives two characters and "==", a leftover pair gives three characters and "=".
  for (; i + 3 <= n; i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    r += Alphabet[(v >> 18) & 63];
    r += Alphabet[(v >> 12) & 63];
    r += Alphabet[(v >> 6) & 63];
    r += Alphabet[v & 63];
  }
  if (n - i == 1) {
    unsigned v = byte(i) << 16;
    r += Alphabet[(v >> 18) & 63];
    r += Alphabet[(v >> 12) & 63];
    r += "==";
  } else if (n - i == 2) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    r += Alphabet[(v >> 18) & 63];
    r += Alphabet[(v >> 12) & 63];
    r += Alphabet[(v >> 6) & 63];
    r += '=';
  }
  return r;
}

std::string DecodeBase64(const std::string& aText) {
  std::istringstream source(aText);
  std::ostringstream dest;
  DecodeStream(source, dest, dmBase64);
  return std::move(dest).str();
}

bool IsAliasAddress(const std::string& aAddress) {
  return aAddress.size() > 15;
}

int ReadErrorCode(const std::string& aText) {
  long long v;
  // "99999999999999999999" gives INT_MAX and "-5000000000" gives INT_MIN. "abc" and the empty text
  // give 0.
  if (!TryStrToInt(aText, v)) {
    // A decimal number too large even for 64 bits is still a non-zero code.
    std::string_view t = TrimView(aText, IsSpaceChar);
    bool neg = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    return neg ? INT_MIN : INT_MAX;
  }
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void CheckSendErrorCode(const TLORKXML& aXML) {
  static const std::vector<int> Codes = {1, 2, 3, 11, 12, 13, 14, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 80};
  static const std::vector<std::string> Messages = {
      SSendErr1,  SSendErr2,  SSendErr3,  SSendErr11, SSendErr12, SSendErr13, SSendErr14,
      SSendErr50, SSendErr51, SSendErr52, SSendErr53, SSendErr54, SSendErr55, SSendErr56,
      SSendErr57, SSendErr58, SSendErr59, SSendErr60, SSendErr80};
  int code = ReadErrorCode(aXML.Values("err_code"));
  // Codes of 400 and more are handled before the send table, so the saturated INT_MAX also fails
  // here, with its reason phrase.
  if (code >= 400) RaiseLORKError(code, Format(SHTTPErrorCode, code, HTTPReasonPhrase(code)));
  aXML.CheckError(Codes, Messages, "err_code");
}

std::string MaskPassword(const std::string& aBody) {
  // The trace must not show the login password: the content of the first "password"
  // element becomes a fixed mask, whatever its length.
  const std::string open = "<password";
  std::size_t tag = aBody.find(open);
  // Requiring '>', ' ' or '/' after "<password" skips longer tag names that begin the same way.
  while (tag != std::string::npos) {
    char next = tag + open.size() < aBody.size() ? aBody[tag + open.size()] : '\0';
    if (next == '>' || next == ' ' || next == '/') break;
    tag = aBody.find(open, tag + 1);
  }
  if (tag == std::string::npos) return aBody;
  std::size_t contentStart = aBody.find('>', tag);
  if (contentStart == std::string::npos) return aBody;
  ++contentStart;
  // The character before '>' is '/' only for a self-closing "<password/>", which has no content to
  // mask.
  if (aBody[contentStart - 2] == '/') return aBody; // empty element
  std::size_t contentEnd = aBody.find("</password>", contentStart);
  // Without a closing tag, everything after the opening tag is masked.
  if (contentEnd == std::string::npos) contentEnd = aBody.size();
  return aBody.substr(0, contentStart) + SMaskedPassword + aBody.substr(contentEnd);
}

} // namespace lork
