#pragma once
// The loggers: TLogger (the abstract entry point), TStreamLogger (the log line format) and
// TFileLogger (appending to a file). Include this header to get all three.

#include "connect/LoggerBase.h"
#include "connect/StreamLogger.h"
#include "connect/FileLogger.h"

namespace lork {

} // namespace lork
