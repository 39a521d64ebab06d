#pragma once
// Message texts of the connection framework and the loggers.

inline constexpr const char* SConnectionActive = "Connection is active";
inline constexpr const char* SConnectionInactive = "Connection is inactive";
inline constexpr const char* SFCreateError = "Cannot create file \"%s\". %s";
inline constexpr const char* SFOpenError = "Cannot open file \"%s\". %s";
inline constexpr const char* SWriteError = "Stream write error";
// System text of a failed open when another logger holds the file for writing.
inline constexpr const char* SFileLocked = "The file is open for writing by another logger";
