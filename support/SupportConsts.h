#pragma once

namespace lork {
// Message texts of the support units (AuxStr, UUEnc, CmdLine, IniFile, AuxProj).
// The file error texts are the platform's and are shared with the loggers.

inline constexpr const char* SFCreateErrorEx = "Cannot create file \"%s\". %s";
inline constexpr const char* SFOpenErrorEx = "Cannot open file \"%s\". %s";
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidDecodeMode = "Invalid decoding mode %d";
inline constexpr const char* SIniBadSection = "Invalid INI section name \"%s\"";
inline constexpr const char* SIniBadKey = "Invalid INI key name \"%s\" in section \"%s\"";
inline constexpr const char* SIniBadValue = "Invalid INI value of key \"%s\" in section \"%s\": line breaks cannot be stored";

} // namespace lork
