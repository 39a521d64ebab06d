/*
 * Holds the client's fixed texts as inline constexpr C-string pointers, so that one header gives
 * every file that includes it the same definitions without a separate source file. Most of them
 * are printf-style formats: their placeholders set how many arguments a formatter must receive and
 * of what types. Editing a placeholder therefore changes what a caller has to pass.
 */
#pragma once

namespace lork {
// Message texts of the client application: the data module's log lines and the lines the
// operator's commands log.

// --- data module ----------------------------------------------------------------------------
inline constexpr const char* SConnectingTo = "Connecting to LORK %s";
inline constexpr const char* SConnected = "Connected";
inline constexpr const char* SDisconnected = "Disconnected";
inline constexpr const char* SProtocolVersion = "Protocol version: %s";
inline constexpr const char* SCannotConnect = "Cannot connect to socket. I'll try reconnect.";
inline constexpr const char* SLogName = "LORK Client";
// Takes one %s, the address of the refused peer.
inline constexpr const char* SPeerRefused =
    "Refused a callback connection from %s: not a platform address; add it to GP_IP_GP_XA to accept it";

// Ids print as unsigned (%u) and codes as signed (%d), so the arguments must have these types.
inline constexpr const char* SEvError = "Error- Id=%u Type=%s Code=%d";
inline constexpr const char* SEvAccepted = "Accepted- Id=%u Msisdn=%s Code=%d";
inline constexpr const char* SEvReceipt = "Receipt- Id=%u Msisdn=%s SCTS=%s Delivered=%s";
// DCS and ESM print as two hex digits after a literal dollar sign, so 0 and 64 give $00 and $40.
// The first quoted %s follows the SCTS label, and the second is unlabelled.
inline constexpr const char* SEvReceive = "Received- Id:%u Msisdn:%s DCS:$%.2x ESM:$%.2x SCTS: \"%s\" \"%s\"";
inline constexpr const char* SEvReceiveWAP = "Received WAP- Id:%u Msisdn:%s \"%s\"";
inline constexpr const char* SEvReceiptMMS = "Receipt MMS- Id=%s Msisdn=%s";
inline constexpr const char* SEvReceiveMMSXML = "Received MMS- Id:%s From:%s, To: %s, CC: %s, BCC: %s";

inline constexpr const char* SWAPAnswerType = "text/html";
inline constexpr const char* SWAPAnswer = "<head>Hello</head>";

// Connection-time display.
inline constexpr const char* SElapsedDays = "%d d ";
// Each unit except seconds ends in a space, so the pieces join directly: 1, 2, 3 and 4 give "1 d 2
// h 3 min 4 s".
inline constexpr const char* SElapsedHours = "%d h ";
inline constexpr const char* SElapsedMinutes = "%d min ";
inline constexpr const char* SElapsedSeconds = "%d s";

// --- operator's commands ---------------------------------------------------------------------
inline constexpr const char* SFailed = "Failed";
inline constexpr const char* SPhoneEmpty = "Phone number is empty";
inline constexpr const char* SNickEmpty = "Nick is empty";
inline constexpr const char* SNewNickEmpty = "New nick is empty";
// Each %s in these command texts sits inside quotes, so an empty or space-padded value stays
// visible in the logged line.
inline constexpr const char* SSendBefore = "Send \"%s\" \"%s\"";
inline constexpr const char* SCreditBefore = "Display credits: \"%s\"/\"%s\"";
inline constexpr const char* SCreditAfter = "Credits: %d, free events: %d";
inline constexpr const char* SAddNickBefore = "Add nick \"%s\"/\"%s\"";
// Takes three strings: the first two name the nick, and the third is the new name after the arrow.
inline constexpr const char* SModifyNickBefore = "Rename nick \"%s\"/\"%s\" -> \"%s\"";
inline constexpr const char* SDeleteNickBefore = "Delete nick \"%s\"/\"%s\"";
inline constexpr const char* SGetNicksBefore = "Get nicks \"%s\"";
inline constexpr const char* SGetNicksAfter = "Retrieved nicks: ";
inline constexpr const char* SNickListLine = "  %s";
inline constexpr const char* SSetScoreBefore = "Change score \"%s\"/\"%s\": %s";
inline constexpr const char* SGetScoreBefore = "Get score \"%s\"/\"%s\"";
inline constexpr const char* SScoreAfter = "Current score: Nick=%d, Game=%d, Total=%d";
inline constexpr const char* SSendMMSBefore = "Send MMS \"%s\"";
inline constexpr const char* SSendMMSAfter = "MessageId: %s";
inline constexpr const char* SQueuedForLater = "Queued: will be sent when connected";

} // namespace lork
