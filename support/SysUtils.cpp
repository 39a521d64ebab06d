/*
 * Printf-style formatting of typed argument lists, TDateTime encoding and decoding, shared date
 * and time format settings, integer parsing and ASCII case handling. FormatV walks the format
 * itself and hands each conversion, rebuilt as a plain C spec with a long long, unsigned long long
 * or double argument, to snprintf through CFormat, so an argument of a mismatched type never
 * reaches snprintf. TDateTime counts days from 30 December 1899 with the time of day as the
 * fraction, converted through std::chrono calendar types. Format settings are an immutable shared
 * snapshot behind a mutex that a writer swaps whole.
 */
#include "support/SysUtils.h"

#include "support/NumParse.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ctime>
#include <thread>

namespace lork {

namespace {

template <typename... T>
std::string CFormat(const std::string& spec, T... v) {
  char buf[128];
  // Most results fit the 128-byte stack buffer; a longer one is formatted again into a string
  // sized from the first call's count plus the terminator, which resize then drops. A negative
  // count gives an empty string.
  int n = std::snprintf(buf, sizeof buf, spec.c_str(), v...);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, n);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), spec.c_str(), v...);
  s.resize(n);
  return s;
}

std::string Pad(std::string s, bool left, int width, char fill) {
  // A string already as long as width, or a width of 0 or less such as the -1 meaning "no width",
  // comes back unchanged.
  if (width > 0 && static_cast<int>(s.size()) < width) {
    std::string pad(width - s.size(), fill);
    s = left ? s + pad : pad + s;
  }
  return s;
}

} // namespace

std::string FormatV(std::string_view f, const std::vector<TFormatArg>& args) {
  std::string out;
  out.reserve(f.size() + 16);
  size_t argi = 0;
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    size_t start = i++;
    if (i < f.size() && f[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool left = false, zero = false;
    // Only "-" and "0" are flags, in any order; any other character here, such as "+", ends the
    // spec as its conversion and is copied literally by the default case.
    while (i < f.size() && (f[i] == '-' || f[i] == '0')) {
      if (f[i] == '-') left = true; else zero = true;
      ++i;
    }
    int width = -1, prec = -1;
    auto readNum = [&](int& dst) {
      // A "*" takes the next argument when it is an integer; an argument of another type is still
      // consumed but leaves dst unchanged.
      if (i < f.size() && f[i] == '*') {
        ++i;
        if (argi < args.size()) {
          if (auto p = std::get_if<long long>(&args[argi])) dst = static_cast<int>(*p);
          else if (auto q = std::get_if<unsigned long long>(&args[argi])) dst = static_cast<int>(*q);
          ++argi;
        }
        return;
      }
      if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        dst = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') dst = dst * 10 + (f[i++] - '0');
      }
    };
    readNum(width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      prec = 0;
      readNum(prec);
    }
    while (i < f.size() && (f[i] == 'l' || f[i] == 'h' || f[i] == 'z')) ++i; // length modifiers are ignored
    // A spec cut off by the format's end is copied as it stands: "50%" gives "50%".
    if (i >= f.size()) {
      out.append(f.substr(start));
      break;
    }
    char conv = f[i++];
    // With no argument left the spec is copied literally: "%d of %d" with one argument 1 gives "1
    // of %d".
    if (argi >= args.size()) {
      out.append(f.substr(start, i - start));
      continue;
    }
    const TFormatArg& a = args[argi++];
    std::string text;
    bool numeric = true;
    auto asSigned = [&](long long& v) {
      if (auto p = std::get_if<long long>(&a)) { v = *p; return true; }
      if (auto q = std::get_if<unsigned long long>(&a)) { v = static_cast<long long>(*q); return true; }
      return false;
    };
    auto asUnsigned = [&](unsigned long long& v) {
      if (auto p = std::get_if<long long>(&a)) { v = static_cast<unsigned long long>(*p); return true; }
      if (auto q = std::get_if<unsigned long long>(&a)) { v = *q; return true; }
      return false;
    };
    // Built by appending: g++ 12 sees a false overlap (-Wrestrict) in "." + std::string.
    std::string precSpec;
    if (prec >= 0) {
      precSpec = '.';
      precSpec += std::to_string(prec);
    }
    auto spec = [&](std::string_view aPrec, std::string_view aConv) {
      std::string r(1, '%');
      r += aPrec;
      r += aConv;
      return r;
    };
    switch (conv) {
    case 'd': case 'i': {
      long long v;
      // An unsigned argument keeps its unsigned value under %d, so values above LLONG_MAX print as
      // positive numbers.
      if (auto q = std::get_if<unsigned long long>(&a)) text = CFormat(spec(precSpec, "llu"), *q);
      else if (asSigned(v)) text = CFormat(spec(precSpec, "lld"), v);
      else { out.append(f.substr(start, i - start)); continue; }
      break;
    }
    case 'u': {
      unsigned long long v;
      if (asUnsigned(v)) {
        // A negative value within 32 bits is shown as its 32-bit pattern, as a C int would be: -1
        // under %u gives 4294967295.
        if (auto p = std::get_if<long long>(&a); p && *p < 0 && *p >= INT32_MIN) v = static_cast<std::uint32_t>(*p);
        text = CFormat(spec(precSpec, "llu"), v);
      } else { out.append(f.substr(start, i - start)); continue; }
      break;
    }
    case 'x': case 'X': {
      unsigned long long v;
      if (asUnsigned(v)) {
        // Both %x and %X give uppercase digits, and -1 gives "FFFFFFFF" rather than sixteen
        // digits.
        if (auto p = std::get_if<long long>(&a); p && *p < 0 && *p >= INT32_MIN) v = static_cast<std::uint32_t>(*p);
        text = CFormat(spec(precSpec, "llX"), v);
      } else { out.append(f.substr(start, i - start)); continue; }
      break;
    }
    case 'c': {
      long long v;
      // An integer gives the byte of its low 8 bits; a string gives its first character, nothing
      // when it is empty.
      if (asSigned(v)) text = std::string(1, static_cast<char>(v));
      else if (auto s = std::get_if<std::string>(&a)) text = s->substr(0, 1);
      numeric = false;
      break;
    }
    case 's': {
      numeric = false;
      if (auto s = std::get_if<std::string>(&a)) text = *s;
      else if (auto p = std::get_if<long long>(&a)) text = std::to_string(*p);
      else if (auto q = std::get_if<unsigned long long>(&a)) text = std::to_string(*q);
      else if (auto d = std::get_if<double>(&a)) text = CFormat("%g", *d);
      // A precision truncates: "%.3s" of "abcdef" gives "abc".
      if (prec >= 0 && static_cast<int>(text.size()) > prec) text.resize(prec);
      break;
    }
    case 'f': case 'e': case 'g': case 'E': case 'G': case 'n': case 'm': {
      double d;
      if (auto p = std::get_if<double>(&a)) d = *p;
      else if (long long v; asSigned(v)) d = static_cast<double>(v);
      else { out.append(f.substr(start, i - start)); continue; }
      // "n" and "m" print as fixed-point like "f"; "e" and "E" both give an uppercase exponent.
      char cc = (conv == 'n' || conv == 'm') ? 'f' : conv;
      if (conv == 'e' || conv == 'E') cc = 'E';
      // Without a precision "g" and "G" keep snprintf's default, the others get two decimals: "%f"
      // of 3.14159 gives "3.14".
      text = CFormat(spec(prec >= 0 ? std::string_view(precSpec) : (conv == 'g' || conv == 'G' ? "" : ".2"), std::string_view(&cc, 1)), d);
      break;
    }
    case 'p': {
      // At least eight uppercase hexadecimal digits of the address; an argument that is not a
      // pointer gives empty text.
      if (auto p = std::get_if<const void*>(&a)) text = CFormat("%08llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(*p)));
      break;
    }
    default:
      out.append(f.substr(start, i - start));
      // An unknown conversion is copied literally and gives its argument back, so the next spec
      // still receives it.
      --argi;
      continue;
    }
    if (zero && numeric && !left && !text.empty() && (text[0] == '-' || text[0] == '+')) {
      // zeros go between the sign and the digits: "-0042", not "00-42"
      out += text[0];
      // The sign already fills one column, so the digits are padded to width - 1.
      out += Pad(text.substr(1), false, width - 1, '0');
      continue;
    }
    // Text longer than width is never shortened; zero fill applies only to numeric conversions
    // without "-".
    out += Pad(std::move(text), left, width, (zero && numeric && !left) ? '0' : ' ');
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Date and time
// ---------------------------------------------------------------------------------------
namespace {
namespace chr = std::chrono;
// Day 0 of TDateTime.
constexpr chr::sys_days DateEpoch{chr::year{1899} / 12 / 30};
constexpr chr::sys_days FirstDate{chr::year{1} / 1 / 1};
constexpr chr::sys_days LastDate{chr::year::max() / 12 / 31}; // the calendar types' last day
} // namespace

bool TryEncodeDate(int y, int m, int d, TDateTime& r) {
  // A rough range check first; date.ok() then rejects days past the month's end, such as 30
  // February or 31 April.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  const chr::year_month_day date{chr::year{y}, chr::month{static_cast<unsigned>(m)}, chr::day{static_cast<unsigned>(d)}};
  if (!date.ok()) return false;
  // Days counted from DateEpoch: 1 January 1900 gives 2.0.
  r = static_cast<double>((chr::sys_days{date} - DateEpoch).count());
  return true;
}

bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& r) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  r = (h * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime r;
  if (!TryEncodeDate(y, m, d, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int h, int n, int s, int ms) {
  TDateTime r;
  if (!TryEncodeTime(h, n, s, ms, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

namespace {
// Whole milliseconds of the value, rounded, split into days and milliseconds of the day.
void SplitDateTime(TDateTime v, long long& days, long long& msOfDay) {
  // Rounding to whole milliseconds before splitting makes a value a fraction of a millisecond
  // short of midnight count as midnight of the next day, not as 23:59:59.999.
  long long ms = std::llround(v * MSecsPerDay);
  days = ms / 86400000LL;
  msOfDay = ms % 86400000LL;
  if (msOfDay < 0) { // negative values: the fraction is the time of day in absolute terms
    msOfDay = -msOfDay;
  }
}
} // namespace

void DecodeDate(TDateTime v, int& y, int& m, int& d) {
  long long days, msOfDay;
  SplitDateTime(v, days, msOfDay);
  // Nothing before year 1; past the calendar types' last year, their last day.
  if (days < (FirstDate - DateEpoch).count()) { y = m = d = 0; return; }
  // Values past LastDate are clamped to it rather than overflowing the calendar type.
  const chr::sys_days day = days > (LastDate - DateEpoch).count() ? LastDate : DateEpoch + chr::days{days};
  const chr::year_month_day date{day};
  y = static_cast<int>(date.year());
  m = static_cast<int>(static_cast<unsigned>(date.month()));
  d = static_cast<int>(static_cast<unsigned>(date.day()));
}

void DecodeTime(TDateTime v, int& h, int& n, int& s, int& ms) {
  long long days, msOfDay;
  SplitDateTime(v, days, msOfDay);
  h = static_cast<int>(msOfDay / 3600000);
  n = static_cast<int>(msOfDay / 60000 % 60);
  s = static_cast<int>(msOfDay / 1000 % 60);
  ms = static_cast<int>(msOfDay % 1000);
}

TDateTime Now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  // The milliseconds come from the same clock reading as t, so seconds and milliseconds belong
  // together.
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  // The reentrant form in the process's local time zone.
  localtime_r(&t, &tm);
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) + EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// floor drops the fraction, leaving midnight of today.
TDateTime Date() { return std::floor(Now()); }

namespace {
struct TFormatSettingsHolder {
  std::mutex Lock;
  // Never null: it starts with default settings and is only ever replaced by a new snapshot.
  std::shared_ptr<const TFormatSettings> Current = std::make_shared<const TFormatSettings>();
};
TFormatSettingsHolder& FormatSettingsHolder() {
  static TFormatSettingsHolder holder;
  return holder;
}
} // namespace

std::shared_ptr<const TFormatSettings> FormatSettings() {
  TFormatSettingsHolder& h = FormatSettingsHolder();
  std::lock_guard<std::mutex> guard(h.Lock);
  // The caller gets its own reference, so its snapshot stays valid and unchanged while
  // SetFormatSettings replaces Current.
  return h.Current;
}

void SetFormatSettings(const TFormatSettings& aValue) {
  // The snapshot is built before the lock is taken, so the lock covers only the pointer swap.
  auto next = std::make_shared<const TFormatSettings>(aValue);
  TFormatSettingsHolder& h = FormatSettingsHolder();
  std::lock_guard<std::mutex> guard(h.Lock);
  h.Current = std::move(next);
}

std::string FormatDateTimeStr(const std::string& pattern, TDateTime v) {
  std::tm tm{};
  int y, m, d, h, n, s, ms;
  DecodeDate(v, y, m, d);
  DecodeTime(v, h, n, s, ms);
  tm.tm_year = y - 1900; tm.tm_mon = m - 1; tm.tm_mday = d;
  tm.tm_hour = h; tm.tm_min = n; tm.tm_sec = s;
  tm.tm_isdst = -1;
  if (y > 0) {
    const chr::year_month_day date{chr::year{y}, chr::month{static_cast<unsigned>(m)}, chr::day{static_cast<unsigned>(d)}};
    // strftime reads tm_wday and tm_yday for weekday names and day-of-year fields, so they are
    // computed here; for a value before year 1 (y is 0) they stay 0.
    tm.tm_wday = static_cast<int>(chr::weekday{chr::sys_days{date}}.c_encoding());
    tm.tm_yday = static_cast<int>((chr::sys_days{date} - chr::sys_days{chr::year{y} / 1 / 1}).count());
  }
  char buf[256];
  // strftime returns 0 when the result with its terminator exceeds 256 bytes, which gives an empty
  // string.
  size_t len = std::strftime(buf, sizeof buf, pattern.c_str(), &tm);
  return std::string(buf, len);
}

std::string DateToStr(TDateTime v) { return FormatDateTimeStr(FormatSettings()->ShortDateFormat, v); }
std::string TimeToStr(TDateTime v) { return FormatDateTimeStr(FormatSettings()->LongTimeFormat, v); }

std::string DateTimeToStr(TDateTime v) { return DateTimeToStr(v, *FormatSettings()); }

std::string DateTimeToStr(TDateTime v, const TFormatSettings& aFormats) {
  long long days, msOfDay;
  SplitDateTime(v, days, msOfDay);
  std::string text = FormatDateTimeStr(aFormats.ShortDateFormat, v);
  // A value exactly at midnight prints the date alone.
  if (msOfDay != 0) {
    text += ' ';
    text += FormatDateTimeStr(aFormats.LongTimeFormat, v);
  }
  return text;
}

std::uint32_t GetTickCount() {
  using namespace std::chrono;
  // Milliseconds of the monotonic clock cut to 32 bits, so the count wraps about every 49.7 days;
  // unsigned differences of two readings still hold across one wrap.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---------------------------------------------------------------------------------------
std::string IntToStr(long long v) { return std::to_string(v); }

bool TryStrToInt(const std::string& text, long long& value) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) { neg = text[i] == '-'; ++i; }
  int base = 10;
  if (i < n && text[i] == '$') { base = 16; ++i; }
  else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) { base = 16; i += 2; }
  std::uint64_t acc = 0;
  if (!ParseDigits(std::string_view(text).substr(i, n - i), base, acc)) return false;
  if (base == 10) {
    // 9223372036854775808 is the magnitude of LLONG_MIN, so "-9223372036854775808" is accepted
    // while the same digits without a sign are not.
    if (neg ? acc > 9223372036854775808ULL : acc > 9223372036854775807ULL) return false;
    value = neg ? static_cast<long long>(0 - acc) : static_cast<long long>(acc);
  } else {
    value = static_cast<long long>(acc); // hexadecimal text is a bit pattern
    // Both "$FFFFFFFFFFFFFFFF" and "-$1" give -1.
    if (neg) value = static_cast<long long>(0 - acc); // no signed overflow for the top bit
  }
  return true;
}

long long StrToInt(const std::string& text) {
  long long v;
  if (!TryStrToInt(text, v)) throw EConvertError(Format("'%s' is not a valid integer value", text));
  return v;
}

long long StrToIntDef(const std::string& text, long long def) {
  long long v;
  return TryStrToInt(text, v) ? v : def;
}

std::string UpperCase(std::string_view t) {
  std::string r(t);
  // Only ASCII letters change; other bytes stay as they are.
  for (char& c : r) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string LowerCase(std::string_view t) {
  std::string r(t);
  for (char& c : r) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // ASCII folding on unsigned bytes, so bytes above 127 sort after all ASCII; a proper prefix
    // sorts first, as "ab" before "ABC".
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The length test first lets strings of different length fail without a comparison.
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

std::string SysErrorMessage(int e) {
  char buf[256];
  // GNU strerror_r returns the text (possibly a static one)
  const char* s = strerror_r(e, buf, sizeof buf);
  return s ? std::string(s) : std::string();
}

} // namespace lork
