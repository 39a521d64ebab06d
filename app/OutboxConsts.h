/*
 * Message texts, placeholders and format strings for the outbox, a batch's progress line and the
 * checks of a recipients file, filled in with printf-style arguments; each constant's placeholders
 * fix the number and types of the arguments its user has to pass.
 */
#pragma once

namespace lork {
// Message texts of the outbox and the bulk send.

inline constexpr const char* SOutboxNoRecipient = "The message has no recipient";
// Takes one int, the class that was given.
inline constexpr const char* SOutboxBadClass = "Message class %d is out of range (0 to 3)";
// Takes two ints in order: the hours that were given, then the upper bound.
inline constexpr const char* SOutboxBadValidity = "A validity of %d hours is out of range (0 to %d)";
// Takes one string, the number that occurs twice.
inline constexpr const char* SOutboxDuplicate = "\"%s\" is twice in the batch";
inline constexpr const char* SOutboxNoJournal =
    "A bulk send needs the message journal, which is off or could not be opened";
inline constexpr const char* SOutboxCannotResend =
    "Message %d cannot be sent again: it is waiting to be sent, or it is not a message that was sent";
// Notes of the outbox's own state changes.
inline constexpr const char* SOutboxExpired = "its validity ended before it could be sent";
// Its one string is put first, as the subject of the sentence.
inline constexpr const char* SOutboxClaimantGone = "%s ended while sending it: it may have gone out";
inline constexpr const char* SOutboxNotDelivered = "not delivered: kept in the outbox";
inline constexpr const char* SOutboxNoSession = "no session with the platform";
// The string is the sender's own error message.
inline constexpr const char* SOutboxSenderFailed = "the sender failed: %s";

// Progress of a batch.
inline constexpr const char* SOutboxProgress = "%d/%d %d%%";
// Each of these progress pieces starts with ", " so that they can be appended to the line in any
// combination; with 2, "12/30 40%" becomes "12/30 40%, 2 failed".
inline constexpr const char* SOutboxProgressFailed = ", %d failed";
inline constexpr const char* SOutboxProgressUnknown = ", %d unknown";
inline constexpr const char* SOutboxProgressCancelled = ", %d cancelled";
inline constexpr const char* SOutboxProgressPaused = ", paused";
// The string is a time that is already formatted, such as "0:02".
inline constexpr const char* SOutboxProgressLeft = ", %s left";
inline constexpr const char* SOutboxWaiting = "waiting for the connection";


// Problems of a recipients file, each shown after its line number.
inline constexpr const char* SBulkLine = "line %d: %s";
inline constexpr const char* SBulkTextLine = "the message text: %s";
inline constexpr const char* SBulkNoNumber = "no number";
// Takes the number as it was read from the file.
inline constexpr const char* SBulkBadNumber = "\"%s\" is not a phone number (up to 15 digits) or an alias";
inline constexpr const char* SBulkNoNumberColumn =
    "the header names no number column (one of \"number\", \"msisdn\", \"phone\", \"mobile\", \"recipient\")";
// The string is the name inside the braces.
inline constexpr const char* SBulkUnknownColumn = "{%s} names no column of the file";
inline constexpr const char* SBulkNoColumns = "{%s}: a list of numbers has no columns but {number}";
inline constexpr const char* SBulkNoTextColumn = "no message text given and no \"text\" or \"message\" column";
inline constexpr const char* SBulkEmptyText = "the message text is empty";
inline constexpr const char* SBulkTextTooLong = "the message has %d characters, more than %d";
// %04X pads to at least four upper-case hex digits: 0xE9 gives "U+00E9"; a value above 0xFFFF
// simply gets more digits.
inline constexpr const char* SBulkUnmappable = "the character U+%04X cannot be sent: messages are 8-bit text";
inline constexpr const char* SBulkBadUtf8 = "not UTF-8, though the file starts with a UTF-8 byte order mark";
inline constexpr const char* SBulkOpenQuote = "a quote is not closed";
} // namespace lork
