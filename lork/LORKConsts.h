/*
 * Holds the protocol client's message texts as constants, grouped by the unit whose comment heads
 * each group. The numbered send, nick, score, display and login texts each describe one error code
 * of the answer named above their group. The rest are errors, warnings and content types. Texts
 * with % markers are printf-style formats, so the kinds and order of their arguments must match
 * the markers.
 */
#pragma once

namespace lork {
// Message texts of the protocol client, grouped by unit. Each unit appends its own group.

// --- LORKValues: protocol values and the send-answer check -----------------------------
inline constexpr const char* SUnknownError = "Unknown error %d";
// The code is printed before the reason, so a code of 404 with the phrase "Not Found" gives "404
// Not Found".
inline constexpr const char* SHTTPErrorCode = "%d %s"; // code and HTTP reason phrase

// "err_code" of "snd_rsp"
inline constexpr const char* SSendErr1 = "Bad number of parameters";
// Only the codes that have a constant get a text of their own, and they run in groups: 1 to 3, 11
// to 14, 50 to 60, then 80.
inline constexpr const char* SSendErr2 = "Short number not defined";
inline constexpr const char* SSendErr3 = "Id was already used";
inline constexpr const char* SSendErr11 = "Phone number too long";
inline constexpr const char* SSendErr12 = "Bad priority";
inline constexpr const char* SSendErr13 = "Bad expiration format";
inline constexpr const char* SSendErr14 = "Bad delivery format";
inline constexpr const char* SSendErr50 = "MMS/SMS sending not allowed";
inline constexpr const char* SSendErr51 = "Error creating binary MMS in XML";
inline constexpr const char* SSendErr52 = "Event billing error";
inline constexpr const char* SSendErr53 = "User has no credit";
inline constexpr const char* SSendErr54 = "User/event bill id does not exist";
inline constexpr const char* SSendErr55 = "Service is blocked";
inline constexpr const char* SSendErr56 = "User data are temporary unavailable";
inline constexpr const char* SSendErr57 = "Bad evnt billing id";
inline constexpr const char* SSendErr58 = "MMSC request timeout";
inline constexpr const char* SSendErr59 = "Credit too low to bill all MMS";
inline constexpr const char* SSendErr60 = "Bad UTF-8 characters";
inline constexpr const char* SSendErr80 = "PREPAID user has credit lower than BILL_THRESHOLD in DB.APPLICATIONS";

// --- LORKXML: the XML message ------------------------------------------------------------
inline constexpr const char* SBadXMLFormat = "Bad XML format near \"%.20s\"";
// The first %s takes the expected command name and the second the one actually received.
inline constexpr const char* SExpectedCommand = "Expected command \"%s\" but received \"%s\".";
// The expected id goes through %d, so it must be passed as an int, while the received id is passed
// as text through %s.
inline constexpr const char* SExpectedId = "Expected id \"%d\" but received \"%s\".";
// As in SBadXMLFormat, %.20s prints at most 20 characters of the text at the point where reading
// stopped, so even a very long message yields a short excerpt.
inline constexpr const char* SXMLNestingTooDeep = "XML elements nested too deep near \"%.20s\"";
inline constexpr const char* SXMLTooLarge = "XML message grows too large when read near \"%.20s\"";
// Both stream texts take no arguments.
inline constexpr const char* SXMLStreamRead = "Cannot read the message from the stream";
inline constexpr const char* SXMLStreamWrite = "Cannot write the message to the stream";

// --- LORKCommands: outbound commands ------------------------------------------------------
// "err_code" of "nick_rsp"
inline constexpr const char* SNickErr1 = "Player msidsn/nick does not exist";
inline constexpr const char* SNickErr2 = "Nick name already used";
inline constexpr const char* SNickErr3 = "More nicks for xapp forbidden";
// "err_code" of "sco_rsp"
inline constexpr const char* SScoreErr1 = "Bad xapp, msisdn, nick combination";
// "error" of "dsp_rsp"
inline constexpr const char* SDisplayErr1 = "Bad MSISDN/Event bill id";
inline constexpr const char* SDisplayErr2 = "Service is forbidden";
inline constexpr const char* SDisplayErr3 = "Unknown error, try later";
// Neither of these two texts takes format arguments.
inline constexpr const char* SRecipientMissing = "Recipient is missing";
inline constexpr const char* SBillKeyTooLong = "Bill key is longer than 255 characters";

// --- LORKCallback: the callback server -------------------------------------------------------
inline constexpr const char* STypeParameterMissing = "Type parameter is missing";
// None of the callback texts in this group takes a format argument, except the refused-peer text
// below.
inline constexpr const char* SBadTypeValue = "Bad type value";
inline constexpr const char* SBadCodingParameter = "Bad coding parameter";
inline constexpr const char* SBadCommand = "Bad command";
inline constexpr const char* SRangeCheckError = "Range check error";
inline constexpr const char* SOperationAborted = "Operation aborted";
inline constexpr const char* SCallbackFailed = "Callback handler failed";
// %s takes the peer's address as text and %d its port, in that order.
inline constexpr const char* SCallbackPeerRefused = "Connection from %s:%d refused: not an allowed platform address";
inline constexpr const char* SCallbackContentType = "text/xml charset=utf-8";
inline constexpr const char* SCallbackErrorContentType = "text/plain";

// --- LORKClient: the session ----------------------------------------------------------------
inline constexpr const char* SNoHostDefined = "No host defined";
inline constexpr const char* SMainSessionExists = "Main session already exists";
inline constexpr const char* SConnectionNotEstablished = "Connection from game platform was not established";
inline constexpr const char* SReconnectChildSession = "Error when reconnecting, child session opened";
inline constexpr const char* SNakDescription = "%s (%s)"; // description, then the "err_code" text
// The code is inserted through %s, so it is passed as text rather than as a number.
inline constexpr const char* SNakErrorCode = "Error code: %s";
// It takes three arguments in order: the setting's name, its numeric value, and a label for that
// value.
inline constexpr const char* SSSLMethodGone =
    "%s is %d (%s), which the TLS library no longer provides; use 2 (SSL v.23) or 4 (TLS v.1)";
// This warning takes no arguments.
inline constexpr const char* SVerifyHostOff =
    "GP_SSL_VERIFY_HOST is 0: the platform's certificate is checked against GP_SSL_ROOT_CRT but not "
    "for the host name, so any holder of a certificate from that root can pose as the platform";
// The leading %s receives the text of the failure being explained, and the hint follows it after a
// semicolon.
inline constexpr const char* SVerifyHostHint =
    "%s; the platform's certificate names another host than GP_IP_XA_GP (GP_SSL_VERIFY_HOST=0 skips this check)";
// A fixed eight-character text, so it does not vary with whatever value it stands for.
inline constexpr const char* SMaskedPassword = "********";
// "err_code" of "hello_rsp"
inline constexpr const char* SLoginErr1 = "Bad name or password";
inline constexpr const char* SLoginErr2 = "Communication is just terminating";
inline constexpr const char* SLoginErr3 = "Bad HELLO format";
inline constexpr const char* SLoginErr4 = "Number of connections exceeded";
inline constexpr const char* SLoginErr5 = "Error creating callback connection";

} // namespace lork
