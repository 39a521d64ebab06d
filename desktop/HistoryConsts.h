/*
 * Texts of the history page. The ones with %1 are filled with QString::arg and the ones with %s go
 * through Format with C strings, as HistoryModel.cpp and HistoryDetails.cpp use them. So a
 * placeholder must keep the style its caller expects.
 */
#pragma once

namespace lork {
// Texts of the history page.

inline constexpr const char* SHistoryTitle = "LORK Client - History";
inline constexpr const char* SHistoryJournalOff =
    "The journal is off (\"JournalFile\" in \"LORK-Client\" is NUL): no messages are kept";
inline constexpr const char* SHistoryCount = "%1 messages";
inline constexpr const char* SHistoryCountOne = "1 message";
inline constexpr const char* SHistoryExportTitle = "Export the messages shown as CSV";
inline constexpr const char* SHistoryExportFilter = "CSV files (*.csv);;All files (*)";
inline constexpr const char* SHistoryExporting = "Writing %1...";
inline constexpr const char* SHistoryExported = "%1 messages written to %2";
inline constexpr const char* SHistoryExportCancelled = "The export to %1 was cancelled; the file was not written";
// Format fills these with the file name first and the reason second.
inline constexpr const char* SHistoryCannotWrite = "Cannot write \"%s\": %s";
inline constexpr const char* SHistoryExportFailed = "The export to \"%s\" failed: %s";
inline constexpr const char* SHistoryChartHours = "Outbound messages per hour";
inline constexpr const char* SHistoryChartDays = "Outbound messages per day";
inline constexpr const char* SHistoryDetailsTitle = "Message %1";
inline constexpr const char* SHistoryNoMessage = "The message %1 is no longer in the journal";

} // namespace lork
