/*
 * Implements the ordered, case-insensitive header list and the response header preparation that
 * the HTTP server and clients share. THTTPHeaders keeps its fields in a vector in arrival or
 * insertion order, so every lookup is a linear scan with SameText, and duplicate names remain
 * until Set or Remove drops them. A response's Prepare writes the standard headers into that same
 * list once. HeaderText runs Prepare before rendering, so the handler's own headers keep their
 * places and the standard ones overwrite or follow them. HTTPReasonPhrase maps status codes to
 * fixed phrases.
 */
#include "net/HTTPTypes.h"

namespace lork {

bool THTTPHeaders::Has(std::string_view n) const {
  for (const auto& f : FFields)
    if (SameText(f.first, n)) return true;
  return false;
}

// Returns a copy of the first match only; an empty result cannot tell an absent field from one
// whose value is empty, so use Has for that.
std::string THTTPHeaders::Get(std::string_view n) const {
  for (const auto& f : FFields)
    if (SameText(f.first, n)) return f.second;
  return {};
}

// Keeps the position and original spelling of the first matching name, overwrites its value and
// erases later matches; e.g. [A:1, B:2, a:3] with Set("A","9") becomes [A:9, B:2]. With no match
// the field is appended.
void THTTPHeaders::Set(std::string_view n, std::string_view v) {
  bool done = false;
  for (auto it = FFields.begin(); it != FFields.end();) {
    if (SameText(it->first, n)) {
      if (!done) {
        it->second = v;
        done = true;
        ++it;
      } else {
        // erase returns the following element, so the loop must not advance again here.
        it = FFields.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!done) Add(n, v);
}

void THTTPHeaders::Remove(std::string_view n) {
  // Drops every field whose name matches in any letter case and keeps the rest in order.
  std::erase_if(FFields, [&](const TField& f) { return SameText(f.first, n); });
}

std::string THTTPHeaders::Text() const {
  // One allocation: the trace asks for this text on every request and answer.
  std::size_t size = 0;
  // The 4 covers ": " and CR LF; e.g. "Host" with value "x" needs 4+1+4 = 9 bytes.
  for (const auto& f : FFields) size += f.first.size() + f.second.size() + 4;
  std::string r;
  r.reserve(size);
  for (const auto& f : FFields) r.append(f.first).append(": ").append(f.second).append("\r\n");
  return r;
}

// The cut is at the first "?", so "/a?b?c" gives "/a"; a URI without "?" is returned whole.
std::string THTTPServerRequest::Path() const {
  size_t q = URI.find('?');
  return q == std::string::npos ? URI : URI.substr(0, q);
}

void THTTPServerResponse::Prepare(const std::string& aServerSoftware) {
  // The flag makes Prepare one-shot: a Body changed after the first call keeps the earlier
  // Content-Length, and a later server software name is ignored.
  if (Prepared) return;
  Prepared = true;
  // Set replaces any value the handler put in Headers under these names, so the struct fields win
  // over hand-set headers.
  if (!ContentType.empty()) Headers.Set("Content-Type", ContentType);
  // The length counts the bytes of Body as stored, e.g. a 5-byte body gives "5".
  Headers.Set("Content-Length", std::to_string(Body.size()));
  Headers.Set("Connection", KeepAlive ? "keep-alive" : "close");
  if (!aServerSoftware.empty()) Headers.Set("Server", aServerSoftware);
}

std::string THTTPServerResponse::HeaderText(const std::string& aServerSoftware) {
  Prepare(aServerSoftware);
  return Headers.Text();
}

// Codes not listed, such as 201 or 302, fall to the default phrase.
std::string HTTPReasonPhrase(int s) {
  // The phrases the platform and this client use for their answers.
  switch (s) {
  case 200: return "OK";
  case 204: return "No Content";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method not allowed";
  case 406: return "Not Acceptable";
  case 407: return "Proxy Authentication Required";
  case 408: return "Request Timeout";
  case 409: return "Conflict";
  case 410: return "Gone";
  case 411: return "Length Required";
  case 412: return "Precondition Failed";
  case 413: return "Request Entity To Long";
  case 414: return "Request-URI Too Long. 256 Chars max";
  case 415: return "Unsupported Media Type";
  case 500: return "Internal Server Error";
  case 501: return "Not Implemented";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway timeout";
  case 505: return "HTTP version not supported";
  default: return "Unknown Response Code";
  }
}

} // namespace lork
