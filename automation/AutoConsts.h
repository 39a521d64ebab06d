/*
 * Holds the printf-style format strings that the automation server, its registration and the
 * messaging interface report in errors and refusals, plus the text of the close-window question.
 * The placeholders are filled in order by the callers' Format calls.
 */
#pragma once
// Messages of the automation server and its registration.

namespace lork {

// Some of these strings take no arguments and are passed on as they stand.
inline constexpr const char* SAutoNotReady = "The LORK client is not ready to create automation objects";
inline constexpr const char* SAutoNoBus = "Cannot connect to the D-Bus session bus: %s";
inline constexpr const char* SAutoNameTaken = "The bus name %s is owned by another program";
inline constexpr const char* SAutoNameFailed = "Cannot take the bus name %s: %s";
inline constexpr const char* SAutoExportFailed = "Cannot export the automation factory on the bus";
inline constexpr const char* SAutoObjectExportFailed = "Cannot export the new automation object on the bus";
inline constexpr const char* SAutoNoDataHome = "Neither XDG_DATA_HOME nor HOME is set";
inline constexpr const char* SAutoCannotWrite = "Cannot write %s: %s";
inline constexpr const char* SAutoCannotRemove = "Cannot remove %s: %s";
// Refused when the path cannot be written into a service file line.
inline constexpr const char* SAutoBadPath = "The path %s cannot stand in a D-Bus service file";
inline constexpr const char* SAutoRegisterFailed = "Cannot register the automation server: %s";
inline constexpr const char* SAutoUnregisterFailed = "Cannot unregister the automation server: %s";

// Refusals of the messaging interface: each names the argument and what is wrong with it.
inline constexpr const char* SMsgNot8Bit = "%s: the character U+%04X cannot be sent (the protocol's text is 8-bit)";
// The second %s is the caller's text after 8-bit conversion; the check itself is BulkNumber's,
// which returns empty on refusal.
inline constexpr const char* SMsgBadNumber = "%s: \"%s\" is not a phone number (up to 15 digits) or an alias";
inline constexpr const char* SMsgNoRecipient = "%s: no recipient";
// The last %s is the known keys joined by ", ", for example "bill_key, event_bill" for SendMMS.
inline constexpr const char* SMsgUnknownOption = "%s: unknown key \"%s\" (known: %s)";
// Filled with the group, the key, the declared signature and the one the caller sent, e.g.
// "options: "class" must be of type i, not s".
inline constexpr const char* SMsgOptionType = "%s: \"%s\" must be of type %s, not %s";
// Filled by TOptions::Int, e.g. "options: "class" is 5, must be 0 to 3".
inline constexpr const char* SMsgOptionRange = "%s: \"%s\" is %d, must be %d to %d";
inline constexpr const char* SMsgOptionTooLong = "%s: \"%s\" has %d characters, at most %d";
// The count is of the caller's characters, checked against 160 before conversion to bytes.
inline constexpr const char* SMsgTextTooLong = "text: %d characters, at most %d";
inline constexpr const char* SMsgBadHex = "text: a binary message is an even number of hexadecimal digits";
// Counts decoded bytes, half the hex digits: 282 digits give 141, over the limit of 140.
inline constexpr const char* SMsgBinaryTooLong = "text: %d bytes, at most %d in a binary message";
inline constexpr const char* SMsgClassBinary = "options: \"class\" does not apply to a binary message";
inline constexpr const char* SMsgContentEmpty = "content: the MMS description is empty";
inline constexpr const char* SMsgContentTooLarge = "content: %d bytes, at most %d";
inline constexpr const char* SMsgBadLimit = "limit: %d, must be 1 to %d";
// The second %s is the list of state names from JournalStateList.
inline constexpr const char* SMsgBadState = "filter: \"state\" \"%s\" is not a state (%s)";
inline constexpr const char* SMsgBadDirection = "filter: \"direction\" \"%s\" must be \"out\" or \"in\"";
// Only negative values are refused; 0 passes.
inline constexpr const char* SMsgBadSince = "filter: \"since\" is %d, must be milliseconds since 1970";
inline constexpr const char* SMsgUnknownId = "id: no message %d in the journal";
// Raised while no data module is attached or its journal has not yet been tried.
inline constexpr const char* SMsgNotReady = "The LORK client is not ready for messages (starting or ending)";
// Raised when the journal was tried but no outbox exists.
inline constexpr const char* SMsgNoJournal =
    "The LORK client keeps no message journal (JournalFile is \"NUL\", or it could not be opened): nothing can be "
    "queued or read";

} // namespace lork

namespace lork {

// The question on closing the window while automation objects exist (Yes/No, No the default).
inline constexpr const char* SCOMServerWarningTitle = "COM Server Warning";
// Shown with Yes and No buttons, No preselected.
inline constexpr const char* SCOMServerWarning =
    "There are still active COM objects in this application.  One or more clients may have references to these "
    "objects, so manually closing this application may cause those client application(s) to fail.\n\n"
    "Are you sure you want to close this application?";

} // namespace lork
