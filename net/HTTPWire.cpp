/*
 * Implements the strict HTTP/1 parsing shared by the server and the raw client. The request,
 * status and header line parsers take one line without its line ending and fill their
 * out-parameters only on success. The framing functions first reset TBodyFraming, then read
 * Transfer-Encoding and Content-Length through ListValues, which splits comma lists across
 * repeated fields. Requests answer any ambiguity with a status code, while responses are read more
 * leniently and give only success or failure. The helpers in the anonymous namespace hold the
 * token, control-character and blank rules all the parsers share.
 */
#include "net/HTTPWire.h"

#include <vector>

#include "support/AuxStr.h"
#include "support/NumParse.h"

namespace lork {

namespace httpwire {
namespace {

// `c | 0x20` folds an upper-case ASCII letter to lower case, e.g. 'A' (0x41) becomes 'a' (0x61);
// only 0x41..0x5A and 0x61..0x7A land in 'a'..'z' this way, so no other byte passes as a letter.
bool IsTChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
  case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
  case '-': case '.': case '^': case '_': case '`': case '|': case '~':
    return true;
  default:
    return false;
  }
}

// An empty string is not a token, so an empty method or header name is rejected.
bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!IsTChar(c)) return false;
  return true;
}

// Controls are bytes 0..31 and DEL; bytes 128 and above pass.
bool IsCtl(unsigned char c) { return c < 32 || c == 127; }

// Only space and tab count as optional white space; other characters stay in the value.
std::string TrimOWS(const std::string& s) {
  return std::string(TrimView(s, [](char c) { return c == ' ' || c == '\t'; }));
}

// The comma-separated elements of every field named aName, trimmed, empty ones dropped.
std::vector<std::string> ListValues(const THTTPHeaders& aHeaders, const char* aName) {
  std::vector<std::string> r;
  for (const auto& f : aHeaders.Fields()) {
    if (!SameText(f.first, aName)) continue;
    std::size_t start = 0;
    for (;;) {
      std::size_t comma = f.second.find(',', start);
      // For "a, ,b" the items are "a", "" and "b", and the empty one is skipped; a field with an
      // empty value yields nothing.
      std::string item = TrimOWS(f.second.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!item.empty()) r.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return r;
}

bool ParseVersion(const std::string& v, int& aMajor) {
  // Exactly eight characters: "HTTP/1.1" passes, while "HTTP/1.10" and "HTTP/2" fail.
  if (v.size() != 8 || v.compare(0, 5, "HTTP/") != 0 || v[6] != '.') return false;
  if (v[5] < '0' || v[5] > '9' || v[7] < '0' || v[7] > '9') return false;
  // Only the major digit is reported; the minor digit is checked and then dropped.
  aMajor = v[5] - '0';
  return true;
}

bool ParseDecimal(const std::string& s, std::uint64_t& aValue) {
  // At most 18 decimal digits stay below 10^18, well inside uint64, so the value cannot overflow.
  return s.size() <= 18 && ParseDigits(s, 10, aValue);
}

} // namespace

int ParseRequestLine(const std::string& aLine, std::string& aMethod, std::string& aURI, std::string& aVersion) {
  // Any control character, CR and tab included, fails the line, so callers must strip the line
  // ending first.
  for (unsigned char c : aLine)
    if (IsCtl(c)) return 400;
  std::size_t sp1 = aLine.find(' ');
  if (sp1 == std::string::npos) return 400;
  std::size_t sp2 = aLine.find(' ', sp1 + 1);
  // A third space fails here; two adjacent spaces give an empty URI, which the check below
  // rejects.
  if (sp2 == std::string::npos || aLine.find(' ', sp2 + 1) != std::string::npos) return 400;
  std::string method = aLine.substr(0, sp1);
  std::string uri = aLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string version = aLine.substr(sp2 + 1);
  if (!IsToken(method) || uri.empty()) return 400;
  int major = 0;
  if (!ParseVersion(version, major)) return 400;
  // A well-formed line such as "GET / HTTP/2.0" gets 505 rather than 400.
  if (major != 1) return 505;
  aMethod = method;
  aURI = uri;
  aVersion = version;
  return 0;
}

bool ParseStatusLine(const std::string& aLine, std::string& aVersion, int& aStatus, std::string& aReason) {
  std::size_t sp1 = aLine.find(' ');
  if (sp1 == std::string::npos) return false;
  int major = 0;
  std::string version = aLine.substr(0, sp1);
  if (!ParseVersion(version, major)) return false;
  // substr stops at the end, so "HTTP/1.1 20" yields a two-character code and fails.
  std::string code = aLine.substr(sp1 + 1, 3);
  if (code.size() != 3) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  std::size_t after = sp1 + 4;
  // After the three digits only a space or the end of the line may follow, so "HTTP/1.1 2000" is
  // rejected.
  if (after < aLine.size() && aLine[after] != ' ') return false;
  aVersion = version;
  aStatus = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  // The reason is everything after the single separating space; it may be empty or contain spaces.
  aReason = after < aLine.size() ? aLine.substr(after + 1) : std::string();
  return true;
}

bool ParseHeaderLine(const std::string& aLine, std::string& aName, std::string& aValue) {
  // A leading blank marks a folded continuation line, which is refused rather than joined to the
  // field before it.
  if (aLine.empty() || aLine[0] == ' ' || aLine[0] == '\t') return false;
  std::size_t colon = aLine.find(':');
  if (colon == std::string::npos) return false;
  std::string name = aLine.substr(0, colon);
  // A blank before the colon makes the name a non-token, so "Host : x" fails.
  if (!IsToken(name)) return false;
  std::string value = TrimOWS(aLine.substr(colon + 1));
  for (unsigned char c : value)
    if (IsCtl(c) && c != '\t') return false;
  aName = name;
  aValue = value;
  return true;
}

int RequestFraming(const THTTPHeaders& aHeaders, TBodyFraming& aFraming) {
  aFraming = TBodyFraming();
  std::vector<std::string> te = ListValues(aHeaders, "Transfer-Encoding");
  bool hasLength = aHeaders.Has("Content-Length");
  // Has also catches a Transfer-Encoding field with an empty value, which ListValues would miss.
  if (!te.empty() || aHeaders.Has("Transfer-Encoding")) {
    if (hasLength) return 400;
    // Only a single "chunked" passes; "gzip, chunked" or "chunked, chunked" give 501.
    if (te.size() != 1 || !SameText(te[0], "chunked")) return 501;
    aFraming.Chunked = true;
    return 0;
  }
  if (hasLength) {
    std::vector<std::string> lengths = ListValues(aHeaders, "Content-Length");
    // A Content-Length field that is present but blank yields no items and gets 400.
    if (lengths.empty()) return 400;
    std::uint64_t first = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      std::uint64_t v = 0;
      if (!ParseDecimal(lengths[i], v)) return 400;
      if (i == 0) first = v;
      else if (v != first) return 400;
    }
    aFraming.Length = first;
  }
  return 0;
}

bool ResponseFraming(int aStatus, const THTTPHeaders& aHeaders, TBodyFraming& aFraming) {
  aFraming = TBodyFraming();
  // 1xx, 204 and 304 answers carry no body whatever their headers say, so the framing stays at
  // length 0.
  if ((aStatus >= 100 && aStatus < 200) || aStatus == 204 || aStatus == 304) return true;
  std::vector<std::string> te = ListValues(aHeaders, "Transfer-Encoding");
  if (!te.empty()) {
    // Only the last coding decides: ending in chunked means chunks, anything else means reading
    // until close, and Content-Length is then ignored.
    if (SameText(te.back(), "chunked")) aFraming.Chunked = true;
    else aFraming.UntilClose = true;
    return true;
  }
  if (aHeaders.Has("Content-Length")) {
    std::vector<std::string> lengths = ListValues(aHeaders, "Content-Length");
    if (lengths.empty()) return false;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      std::uint64_t v = 0;
      if (!ParseDecimal(lengths[i], v)) return false;
      // Length still holds the previous item here, so each item is compared with the one before
      // it.
      if (i > 0 && v != aFraming.Length) return false;
      aFraming.Length = v;
    }
    return true;
  }
  // With no framing header at all, the body runs until the peer closes.
  aFraming.UntilClose = true;
  return true;
}

bool ParseChunkSize(const std::string& aLine, std::uint64_t& aSize) {
  std::size_t end = aLine.find(';');
  // Extensions after ";" are ignored, so "1a;x=y" gives 26; at most 15 hex digits keep the value
  // below 2^60.
  std::string digits = TrimOWS(aLine.substr(0, end));
  return digits.size() <= 15 && ParseDigits(digits, 16, aSize);
}

bool ConnectionHas(const THTTPHeaders& aHeaders, std::string_view aToken) {
  // Items compare in any letter case, so "Keep-Alive, Upgrade" matches "upgrade".
  for (const auto& t : ListValues(aHeaders, "Connection"))
    if (SameText(t, aToken)) return true;
  return false;
}

bool RequestWantsKeepAlive(const std::string& aVersion, const THTTPHeaders& aHeaders) {
  if (ConnectionHas(aHeaders, "close")) return false;
  // Any version other than exactly "HTTP/1.0" keeps the connection unless it is closed.
  if (aVersion == "HTTP/1.0") return ConnectionHas(aHeaders, "keep-alive");
  return true;
}

} // namespace httpwire

} // namespace lork
