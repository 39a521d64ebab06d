#pragma once
// TLS settings shared by the HTTP client, the HTTP server and the raw TCP client. The
// method values follow the client's settings: 0 none, 1 SSL 2, 2 SSL 2/3 negotiated,
// 3 SSL 3, 4 TLS 1. SSL 2 and SSL 3 are gone from the TLS library; 2 and 4 negotiate
// TLS with the library's secure defaults.

#include <string>

namespace lork {

enum TSSLMethodValue : int {
  smNone = 0,
  smSSLv2 = 1,
  smSSLv23 = 2,
  smSSLv3 = 3,
  smTLSv1 = 4,
};

struct TTLSSettings {
  int Method = smSSLv23;
  std::string CertFile;     // PEM; empty: present no certificate
  std::string KeyFile;      // PEM private key of CertFile
  std::string RootCertFile; // PEM roots to trust; empty: the system's roots (client) or none (server)
  // Client only: whether the peer's certificate must name the host connected to. Off, the
  // chain is still checked against the roots.
  bool VerifyHost = true;
};

// True for the method values the library still provides (2 and 4).
bool TLSMethodSupported(int aMethod);
// A name for messages: "SSL 2", "SSL 2/3", "SSL 3", "TLS 1", or the number.
std::string TLSMethodName(int aMethod);

} // namespace lork
