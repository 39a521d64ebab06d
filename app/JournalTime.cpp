/*
 * Converts between Unix milliseconds and calendar times. Local wall-clock values from TDateTime or
 * ISO 8601 text become Unix milliseconds, and Unix milliseconds become ISO text with the local
 * offset. Local conversions go through LocalToUnixMs, which counts the days itself and asks mktime
 * only for the zone's offset, kept per thread for the current local hour. Text with an explicit
 * offset or Z is converted by arithmetic alone, without the zone.
 */
#include "app/JournalTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace lork {

namespace {
// Reads exactly aCount decimal digits from aPos. It fails if the text is too short or any of them
// is not a digit, leaving aValue partly built.
bool Digits(std::string_view aText, std::size_t aPos, std::size_t aCount, int& aValue) {
  if (aPos + aCount > aText.size()) return false;
  aValue = 0;
  for (std::size_t i = aPos; i < aPos + aCount; ++i) {
    if (aText[i] < '0' || aText[i] > '9') return false;
    aValue = aValue * 10 + (aText[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int aYear, int aMonth, int aDay) {
  // Years are counted from March so that a leap day falls at the end of a year. For year 1970,
  // month 3, day 1: y=1970, era=4, yoe=370, doy=0, doe=135139, and 4*146097+135139-719468 gives
  // 59.
  const int y = aYear - (aMonth <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

bool ValidDate(int aYear, int aMonth, int aDay) {
  static constexpr int Length[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years outside 1970 to 9999 are refused, so a parsed date is never before 1970.
  if (aYear < 1970 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1) return false;
  const bool leap = (aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0;
  return aDay <= Length[aMonth - 1] + (aMonth == 2 && leap ? 1 : 0);
}

std::int64_t MkTime(int aYear, int aMonth, int aDay, int aHour, int aMin, int aSec) {
  std::tm tm{};
  tm.tm_year = aYear - 1900;
  tm.tm_mon = aMonth - 1;
  tm.tm_mday = aDay;
  tm.tm_hour = aHour;
  tm.tm_min = aMin;
  tm.tm_sec = aSec;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// The C library's mktime looks at the zone's file on every call (a stat of /etc/localtime
// and the rules read again when it changed), a system call on every message that comes in.
// Zones change their offset on the hour: the offset of a local hour is asked once and kept
// while the hour and TZ stay the same, and for a minute at most, so that a new zone of the
// system shows as soon as mktime would see it.
struct THourOffset {
  std::int64_t Hour = std::numeric_limits<std::int64_t>::min(); // local wall-clock hours since 1970
  std::int64_t Offset = 0;                                      // seconds east of UTC
  std::string Zone;                                             // TZ as it was
  std::chrono::steady_clock::time_point Asked{};
};

std::int64_t LocalToUnixMs(int aYear, int aMonth, int aDay, int aHour, int aMin, int aSec, int aMSec) {
  thread_local THourOffset cache;
  // The local time is counted as if it were UTC, and its hour is floored so that negative values
  // still round down.
  const std::int64_t wall = DaysFromCivil(aYear, aMonth, aDay) * 86400 + aHour * 3600 + aMin * 60 + aSec;
  const std::int64_t hour = wall >= 0 ? wall / 3600 : (wall - 3599) / 3600;
  const char* zone = std::getenv("TZ");
  const auto now = std::chrono::steady_clock::now();
  // The cached offset is reused only for the same local hour and TZ value, and for at most a
  // minute after it was asked.
  if (cache.Hour != hour || now - cache.Asked > std::chrono::minutes(1) || cache.Zone != (zone ? zone : "")) {
    const std::int64_t start = MkTime(aYear, aMonth, aDay, aHour, 0, 0);
    // When mktime cannot convert the hour's start, the exact time is asked directly and nothing is
    // cached.
    if (start == -1) return MkTime(aYear, aMonth, aDay, aHour, aMin, aSec) * 1000 + aMSec;
    cache.Hour = hour;
    // The offset is in seconds east. For a zone two hours east, local 02:00 on day 0 has wall 7200
    // and start 0, so Offset is 7200, and 02:30 becomes (9000 - 7200) * 1000 = 1800000 ms.
    cache.Offset = hour * 3600 - start;
    cache.Zone = zone ? zone : "";
    cache.Asked = now;
  }
  return (wall - cache.Offset) * 1000 + aMSec;
}
} // namespace

std::int64_t UnixMsNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t UnixMsFromDateTime(TDateTime aValue) {
  // A zero value gives 0, the same value that IsoDateTime turns into an empty string.
  if (aValue == 0) return 0;
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
  DecodeDate(aValue, year, month, day);
  DecodeTime(aValue, hour, min, sec, msec);
  return LocalToUnixMs(year, month, day, hour, min, sec, msec);
}

std::string IsoDateTime(std::int64_t aUnixMs) {
  if (aUnixMs == 0) return std::string();
  // Floor division, so -1 ms is second -1 and not second 0.
  const std::time_t t = static_cast<std::time_t>(aUnixMs >= 0 ? aUnixMs / 1000 : (aUnixMs - 999) / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string result = text;
  // tm_gmtoff is in seconds east of UTC; converted to minutes, 330 is written +05:30 and 0 is
  // written Z.
  const long offset = tm.tm_gmtoff / 60;
  if (offset == 0) return result + "Z";
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                std::labs(offset) % 60);
  return result + text;
}

bool ParseIsoDateTime(std::string_view aText, std::int64_t& aUnixMs) {
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0;
  // The date part YYYY-MM-DD is required and must be a real day. Anything after it must begin a
  // time, so a Z right after the date is refused.
  if (!Digits(aText, 0, 4, year) || aText.size() < 10 || aText[4] != '-' || !Digits(aText, 5, 2, month) ||
      aText[7] != '-' || !Digits(aText, 8, 2, day) || !ValidDate(year, month, day))
    return false;
  std::size_t pos = 10;
  if (pos < aText.size()) {
    // The separator is T, t or a space, followed by HH:MM; seconds are optional and fractions are
    // not accepted.
    if ((aText[pos] != 'T' && aText[pos] != 't' && aText[pos] != ' ') || !Digits(aText, pos + 1, 2, hour) ||
        pos + 3 >= aText.size() || aText[pos + 3] != ':' || !Digits(aText, pos + 4, 2, min))
      return false;
    pos += 6;
    if (pos < aText.size() && aText[pos] == ':') {
      if (!Digits(aText, pos + 1, 2, sec)) return false;
      pos += 3;
    }
    if (hour > 23 || min > 59 || sec > 59) return false;
  }
  // Without a zone the time is local, and a date alone gives local midnight.
  if (pos == aText.size()) {
    aUnixMs = LocalToUnixMs(year, month, day, hour, min, sec, 0);
    return true;
  }
  int offset = 0;
  if ((aText[pos] == 'Z' || aText[pos] == 'z') && pos + 1 == aText.size()) {
    offset = 0;
  } else if (aText[pos] == '+' || aText[pos] == '-') {
    int oh = 0, om = 0;
    if (pos + 6 != aText.size() || !Digits(aText, pos + 1, 2, oh) || aText[pos + 3] != ':' ||
        !Digits(aText, pos + 4, 2, om) || oh > 23 || om > 59)
      return false;
    // Minutes east of UTC: +02:00 gives 120, so 12:00+02:00 becomes 10:00 UTC below.
    offset = (oh * 60 + om) * (aText[pos] == '-' ? -1 : 1);
  } else {
    return false;
  }
  // An explicit offset bypasses the local zone entirely; a second of 60 never reaches here, since
  // seconds above 59 are refused.
  const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + min * 60 + sec;
  aUnixMs = (seconds - static_cast<std::int64_t>(offset) * 60) * 1000;
  return true;
}

} // namespace lork
