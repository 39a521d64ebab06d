/*
 * Holds the printf-style message templates the networking layer formats into its ENetError
 * messages; the %s and %d placeholders are filled in the order they appear.
 */
#pragma once

namespace lork {
// Message texts of the networking layer.

inline constexpr const char* SNetTLSMethodGone = "The TLS library no longer provides %s (method %d); use 2 (SSL 2/3) or 4 (TLS 1)";
inline constexpr const char* SNetTLSMethodBad = "Unknown TLS method %d";
inline constexpr const char* SNetTLSContext = "Cannot set up TLS: %s";
inline constexpr const char* SNetTLSFileMissing = "Cannot set up TLS: file \"%s\" not found";
inline constexpr const char* SNetTLSKeyMismatch = "Cannot set up TLS: the key \"%s\" does not belong to the certificate \"%s\"";
inline constexpr const char* SNetServerNoCert = "Cannot set up TLS for the server: no certificate file";
// The %s receives the host name that was connected to.
inline constexpr const char* SNetCertNameMismatch =
    "The certificate does not name the host connected to (%s)";
inline constexpr const char* SNetCertRejected = "%s (certificate: %s)";
// TTCPClient::Connect fills in the host, the port and the message of the underlying network error.
inline constexpr const char* SNetConnect = "Cannot connect to %s:%d: %s";
inline constexpr const char* SNetNoHost = "No host to connect to";
inline constexpr const char* SNetBadURL = "Bad URL \"%s\"";
inline constexpr const char* SNetBadScheme = "Unsupported URL scheme \"%s\"";
inline constexpr const char* SNetTimeout = "Read timed out";
inline constexpr const char* SNetConnectTimeout = "Connect timed out";
// Raised as ESocketError when a send makes no progress or the stream ends partway through a
// response.
inline constexpr const char* SNetClosed = "Connection closed by the peer";
// Raised by Send, Receive, ShutdownSend and ReadResponse before any socket use when no connection
// is open.
inline constexpr const char* SNetNotConnected = "Not connected";
inline constexpr const char* SNetListen = "Cannot listen on %s:%d: %s";
inline constexpr const char* SNetBadVersion = "Bad HTTP protocol version \"%s\"";
// Used for a bad status, header or chunk line, for a line that runs past the limit without ending,
// and for header bytes over their limit.
inline constexpr const char* SNetBadResponse = "Malformed HTTP response";
// Raised when a response body would exceed 2^30 bytes.
inline constexpr const char* SNetResponseTooLarge = "Response too large";
inline constexpr const char* SNetAborted = "Exchange aborted";
inline constexpr const char* SNetTooManyInterim = "Too many interim (1xx) answers";

} // namespace lork
