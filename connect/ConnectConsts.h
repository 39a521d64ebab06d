#pragma once

#include "support/SupportConsts.h"

namespace lork {
// Message texts of the connection framework and the loggers.

inline constexpr const char* SConnectionActive = "Connection is active";
inline constexpr const char* SConnectionInactive = "Connection is inactive";
// The file error texts are the support layer's, under the names the loggers use.
inline constexpr const char* SFCreateError = SFCreateErrorEx;
inline constexpr const char* SFOpenError = SFOpenErrorEx;
// System text of a failed open when another logger holds the file for writing.
inline constexpr const char* SFileLocked = "The file is open for writing by another logger";

} // namespace lork
