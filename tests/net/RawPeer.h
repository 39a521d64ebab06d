#pragma once
// Tests that send exact bytes to a server use the HTTP client's connection without a request.

#include "net/HTTPClient.h"

namespace lork {

// Connects aClient to 127.0.0.1:aPort (over TLS with aTLS) within 5 s.
inline void ConnectTo(THTTPClient& aClient, int aPort, const TTLSSettings* aTLS = nullptr) {
  aClient.SetHost("127.0.0.1");
  aClient.SetPort(aPort);
  aClient.SetConnectTimeout(5000);
  if (aTLS) aClient.SetTLS(*aTLS);
  aClient.Connect();
}

} // namespace lork
