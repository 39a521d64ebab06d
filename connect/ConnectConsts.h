#pragma once
// Message texts of the connection framework and the loggers.

inline constexpr const char* SConnectionActive = "Connection is active";
inline constexpr const char* SConnectionInactive = "Connection is inactive";
inline constexpr const char* SFCreateError = "Cannot create file \"%s\". %s";
inline constexpr const char* SFOpenError = "Cannot open file \"%s\". %s";
inline constexpr const char* SWriteError = "Stream write error";
