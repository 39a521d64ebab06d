#pragma once
// The HTTP/1.1 message syntax the server and the raw client read: request and status
// lines, header lines, body framing and chunk sizes. Pure functions over text, strict
// where a lenient reading could let a peer smuggle a second request into a body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/HTTPTypes.h"

namespace lork {

namespace httpwire {

inline constexpr std::size_t MaxLineLength = 16384;   // request line or one header line
inline constexpr std::size_t MaxHeaderBytes = 65536;  // all header lines of one message
inline constexpr std::size_t MaxHeaderFields = 100;
// Interim (1xx) answers accepted before the final answer of one exchange; a peer that
// sends them without end fails the exchange at once instead of keeping it busy until its
// deadline.
inline constexpr int MaxInterimAnswers = 8;

// "METHOD SP target SP HTTP/x.y". Returns 0, 400 for a malformed line, or 505 for a
// major version other than 1.
int ParseRequestLine(const std::string& aLine, std::string& aMethod, std::string& aURI, std::string& aVersion);
// "HTTP/x.y SP code [SP reason]". False when malformed.
bool ParseStatusLine(const std::string& aLine, std::string& aVersion, int& aStatus, std::string& aReason);
// "Name: value" with the value's surrounding blanks removed. False for a folded line, a
// name that is not a token, or control characters in the value.
bool ParseHeaderLine(const std::string& aLine, std::string& aName, std::string& aValue);

struct TBodyFraming {
  bool Chunked = false;
  bool UntilClose = false; // responses only: no length given
  std::uint64_t Length = 0;
};
// Body framing of a request: 0, 400 for a bad or conflicting length, 501 for a transfer
// coding other than chunked.
int RequestFraming(const THTTPHeaders& aHeaders, TBodyFraming& aFraming);
// Body framing of a response to a request that was not HEAD. False when malformed.
bool ResponseFraming(int aStatus, const THTTPHeaders& aHeaders, TBodyFraming& aFraming);
// The size of a chunk line ("1a;ext"). False when malformed or above 2^60.
bool ParseChunkSize(const std::string& aLine, std::uint64_t& aSize);
// HTTP/1.1 keeps the connection unless "Connection: close"; HTTP/1.0 only with
// "Connection: keep-alive".
bool RequestWantsKeepAlive(const std::string& aVersion, const THTTPHeaders& aHeaders);
// Whether a "Connection" field lists aToken (any letter case, among comma-separated items).
bool ConnectionHas(const THTTPHeaders& aHeaders, std::string_view aToken);

} // namespace httpwire

} // namespace lork
