#include "net/TLS.h"

#include <Poco/File.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Timespan.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "net/HTTPTypes.h"
#include "net/NetConsts.h"
#include "net/NetPoco.h"

namespace lork {

bool TLSMethodSupported(int aMethod) { return aMethod == smSSLv23 || aMethod == smTLSv1; }

std::string TLSMethodName(int aMethod) {
  switch (aMethod) {
  case smSSLv2: return "SSL 2";
  case smSSLv23: return "SSL 2/3";
  case smSSLv3: return "SSL 3";
  case smTLSv1: return "TLS 1";
  default: return std::to_string(aMethod);
  }
}

namespace netpoco {
namespace {

thread_local std::string tVerifyError;

// Rejects every certificate that fails verification and remembers why, so the failed
// connection can say so; POCO's default would ask on the console.
class TRejectCertificateHandler : public Poco::Net::InvalidCertificateHandler {
public:
  explicit TRejectCertificateHandler(bool aServer) : InvalidCertificateHandler(aServer) {}
  void onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& aArgs) override {
    tVerifyError = aArgs.errorMessage();
    aArgs.setIgnoreError(false);
  }
};

// An encrypted private key cannot be unlocked without a prompt; give an empty passphrase
// so that loading it fails with the library's error instead.
class TNoPassphraseHandler : public Poco::Net::PrivateKeyPassphraseHandler {
public:
  explicit TNoPassphraseHandler(bool aServer) : PrivateKeyPassphraseHandler(aServer) {}
  void onPrivateKeyRequested(const void*, std::string& aPassphrase) override { aPassphrase.clear(); }
};

void CheckFile(const std::string& aPath) {
  if (aPath.empty()) return;
  bool exists = false;
  try {
    exists = Poco::File(aPath).exists();
  } catch (const Poco::Exception&) {
  }
  if (!exists) throw ENetError(Format(SNetTLSFileMissing, aPath));
}

} // namespace

void EnsureNet() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  });
}

void EnsureSSL() {
  static std::once_flag once;
  std::call_once(once, [] {
    Poco::Net::initializeSSL();
    auto& m = Poco::Net::SSLManager::instance();
    m.initializeClient(new TNoPassphraseHandler(false), new TRejectCertificateHandler(false), nullptr);
    m.initializeServer(new TNoPassphraseHandler(true), new TRejectCertificateHandler(true), nullptr);
  });
}

std::string TakeVerifyError() {
  std::string r;
  r.swap(tVerifyError);
  return r;
}

Poco::Net::Context::Ptr CreateContext(const TTLSSettings& aSettings, bool aServer) {
  if (aSettings.Method == smSSLv2 || aSettings.Method == smSSLv3)
    throw ENetError(Format(SNetTLSMethodGone, TLSMethodName(aSettings.Method), aSettings.Method));
  if (!TLSMethodSupported(aSettings.Method)) throw ENetError(Format(SNetTLSMethodBad, aSettings.Method));
  if (aServer && aSettings.CertFile.empty() && aSettings.KeyFile.empty()) throw ENetError(SNetServerNoCert);
  CheckFile(aSettings.CertFile);
  CheckFile(aSettings.KeyFile);
  CheckFile(aSettings.RootCertFile);
  EnsureSSL();
  using Poco::Net::Context;
  Context::Params p;
  p.certificateFile = aSettings.CertFile;
  p.privateKeyFile = aSettings.KeyFile.empty() ? aSettings.CertFile : aSettings.KeyFile;
  if (aSettings.CertFile.empty()) p.privateKeyFile.clear();
  p.caLocation = aSettings.RootCertFile;
  // The library's own defaults decide protocol versions and ciphers.
  p.cipherList = "DEFAULT";
  if (aServer) {
    p.verificationMode = aSettings.RootCertFile.empty() ? Context::VERIFY_NONE : Context::VERIFY_RELAXED;
    p.loadDefaultCAs = false;
  } else {
    // Strict also checks the host name of a peer on the local host.
    p.verificationMode = Context::VERIFY_STRICT;
    p.loadDefaultCAs = aSettings.RootCertFile.empty();
  }
  Context::Ptr context;
  try {
    context = new Context(aServer ? Context::TLS_SERVER_USE : Context::TLS_CLIENT_USE, p);
  } catch (const Poco::Exception& e) {
    throw ENetError(Format(SNetTLSContext, e.displayText()));
  }
  // The chain is checked by the library during the handshake; the name after it.
  if (!aServer) context->enableExtendedCertificateVerification(aSettings.VerifyHost);
  // A key that belongs to another certificate would only show at the first handshake.
  if (!p.certificateFile.empty() && SSL_CTX_check_private_key(context->sslContext()) != 1) {
    ERR_clear_error();
    throw ENetError(Format(SNetTLSKeyMismatch, p.privateKeyFile, p.certificateFile));
  }
  return context;
}

void RaiseNet(const Poco::Exception& aError) {
  std::string verify = TakeVerifyError();
  if (dynamic_cast<const Poco::TimeoutException*>(&aError)) throw ENetError(SNetTimeout);
  // A chain that passed but a name that did not: the only certificate check after the handshake.
  if (dynamic_cast<const Poco::Net::CertificateValidationException*>(&aError) && verify.empty())
    throw ECertificateNameError(Format(SNetCertNameMismatch, aError.displayText()));
  if (dynamic_cast<const Poco::Net::SSLException*>(&aError) && !verify.empty())
    throw ENetError(Format(SNetCertRejected, aError.displayText(), verify));
  if (dynamic_cast<const Poco::Net::ConnectionResetException*>(&aError) ||
      dynamic_cast<const Poco::Net::ConnectionAbortedException*>(&aError) ||
      dynamic_cast<const Poco::Net::NoMessageException*>(&aError) ||
      dynamic_cast<const Poco::Net::SSLConnectionUnexpectedlyClosedException*>(&aError))
    throw ESocketError(aError.displayText());
  throw ENetError(aError.displayText());
}

bool PeerClosed(Poco::Net::StreamSocket& aSocket, bool aSecure) {
  poco_socket_t fd = aSocket.impl()->sockfd();
  if (fd == POCO_INVALID_SOCKET) return true;
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return true;
  if (rc == 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return true;
  if (aSecure) return true; // a TLS record nobody asked for: an alert or the start of a close
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  return true; // end of stream, or data the peer should not have sent
}

Poco::Timespan TimeoutSpan(int aMilliseconds, bool aZeroMeansForever) {
  if (aMilliseconds <= 0) {
    // POCO polls with an int of milliseconds: INT_MAX is its longest wait.
    return aZeroMeansForever ? Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(INT_MAX) * 1000) : Poco::Timespan(0);
  }
  return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(aMilliseconds) * 1000);
}

} // namespace netpoco

} // namespace lork
