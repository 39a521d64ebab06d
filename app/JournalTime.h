#pragma once
// Times of the journal: milliseconds since 1970-01-01 UTC, 0 for none; shown and read as
// ISO 8601 in local time with its offset ("2024-05-07T14:03:09+02:00").

#include <cstdint>
#include <string>
#include <string_view>

#include "support/SysUtils.h"

namespace lork {

std::int64_t UnixMsNow();
// A local date-time of the platform's events; 0 stays 0.
std::int64_t UnixMsFromDateTime(TDateTime aValue);
// "YYYY-MM-DDTHH:MM:SS+HH:MM" in local time (or "Z" where local time is UTC); empty for 0.
std::string IsoDateTime(std::int64_t aUnixMs);
// Reads "YYYY-MM-DD" (local midnight), "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS" (a blank
// may stand for the "T"), each in local time unless a "Z" or "+HH:MM"/"-HH:MM" follows.
// False for anything else, an invalid date among it.
bool ParseIsoDateTime(std::string_view aText, std::int64_t& aUnixMs);

} // namespace lork
