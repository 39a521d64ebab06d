#pragma once
// A hook that sees the traffic of a connection of the HTTP client or server: the bytes
// received and the bytes sent (after TLS decryption, before encryption). It is called on
// the thread that moves the data, so an intercept shared by a server's connections must
// protect its own state. It must not throw.

#include <string>
#include <string_view>

namespace lork {

class TNetIntercept {
public:
  virtual ~TNetIntercept() = default;
  virtual void Connected(const std::string& /*aPeer*/) {}
  virtual void Received(std::string_view /*aData*/) {}
  virtual void Sent(std::string_view /*aData*/) {}
  virtual void Disconnected() {}
};

} // namespace lork
