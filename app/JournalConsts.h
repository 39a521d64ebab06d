#pragma once

namespace lork {
// Message texts of the message journal. Each names the journal's file.

inline constexpr const char* SJournalCannotOpen = "Cannot open the journal \"%s\": %s";
inline constexpr const char* SJournalMissing = "No journal at \"%s\"";
inline constexpr const char* SJournalBusy = "The journal \"%s\" is busy: %s has held it for more than %d s";
inline constexpr const char* SJournalBusyUnknown = "another program";
inline constexpr const char* SJournalHolder = "%s (pid %d)";
inline constexpr const char* SJournalReadOnly = "The journal \"%s\" is read-only: %s";
inline constexpr const char* SJournalFull = "The journal \"%s\" cannot grow: %s";
inline constexpr const char* SJournalDamaged = "The journal \"%s\" is damaged or not a database: %s";
inline constexpr const char* SJournalFailed = "The journal \"%s\" failed: %s";
inline constexpr const char* SJournalNewer =
    "The journal \"%s\" was written by a newer version of the program (schema %d; this one knows up to %d); "
    "it is left as it is";
inline constexpr const char* SJournalOlderReadOnly =
    "The journal \"%s\" has an older schema (%d) and cannot be updated here: %s";
inline constexpr const char* SJournalForeign = "\"%s\" is a database of another program, not a journal";
inline constexpr const char* SJournalNoFolder = "Cannot make the journal's folder \"%s\": %s";
inline constexpr const char* SJournalNoPlace = "No folder for the journal: neither XDG_DATA_HOME nor HOME is set";

// What a message opened read-only is told (the second part of SJournalOlderReadOnly).
inline constexpr const char* SJournalOpenedReadOnly = "opened read-only";
// SQLite writes beside a journal in WAL mode even to read it.
inline constexpr const char* SJournalFolderReadOnly = "its folder cannot be written, and reading it needs that too";

// Notes of the journal's own state changes (no code of the platform).
inline constexpr const char* SJournalNoteOrphan = "the platform named an id this journal has not sent";
inline constexpr const char* SJournalNoteNotDelivered = "not delivered";

// Dates given to a query.
inline constexpr const char* SJournalBadDate =
    "\"%s\" is not a date: use YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM";
inline constexpr const char* SJournalBadState = "\"%s\" is not a state: one of %s";

} // namespace lork
