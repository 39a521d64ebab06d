#pragma once
// Internal to net/: the POCO side of the TLS setup and of error mapping. Never included
// above net/.

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/StreamSocket.h>

#include <string>

#include "net/TLS.h"

namespace lork {

namespace netpoco {

// Once per process: a write to a connection the peer has closed must fail with an error,
// not end the process with SIGPIPE (the TLS library writes with plain write()).
void EnsureNet();

// Initialises the SSL library once and replaces POCO's default certificate and
// passphrase handlers (which would prompt on the console) by ones that reject.
void EnsureSSL();

// Builds a TLS context from the settings; ENetError on failure.
Poco::Net::Context::Ptr CreateContext(const TTLSSettings& aSettings, bool aServer);

// The reason the last certificate check on this thread failed ("" when none), cleared
// by reading it.
std::string TakeVerifyError();

// Rethrows a POCO exception as the layer's own: ESocketError for a broken connection,
// ENetError otherwise. aWhat prefixes nothing when empty.
[[noreturn]] void RaiseNet(const Poco::Exception& aError);

// Polls the socket without blocking: true when the peer has closed it, it has failed,
// or unsolicited data is waiting (a request/response peer never sends any).
bool PeerClosed(Poco::Net::StreamSocket& aSocket, bool aSecure);

// Timespan for a millisecond setting where 0 means no limit.
Poco::Timespan TimeoutSpan(int aMilliseconds, bool aZeroMeansForever);

} // namespace netpoco

} // namespace lork
