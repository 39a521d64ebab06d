#pragma once
// The runtime layer every unit stands on: the general exception class, printf-style
// message formatting, date-time values and the millisecond tick counter.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lork {

using Byte = std::uint8_t;

// The general exception class: a message text, nothing else.
class Exception : public std::exception {
public:
  explicit Exception(std::string aMessage) : FMessage(std::move(aMessage)) {}
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string aMessage) { FMessage = std::move(aMessage); }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// Raised when a virtual operation that a descendant must supply is called on a class
// that does not supply it.
class EAbstractError : public Exception {
public:
  EAbstractError() : Exception("Abstract Error") {}
};

// A file could not be created, opened, read or written; the message names the file.
class EFileError : public Exception {
public:
  using Exception::Exception;
};

// Bad number or conversion text.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------------------
// Format: printf-style formatting of the message texts, type-safe.
// Supported: %d %i %u %x %X (hex is always upper case) %s %c %f %e %g %p %%, with
// the flags "-", "0", width, ".precision" and "*"; "%.20s" cuts a text to 20 bytes.
// A specifier whose argument is missing or of the wrong kind is written as it stands.
// ---------------------------------------------------------------------------------------
using TFormatArg = std::variant<long long, unsigned long long, double, std::string, const void*>;

std::string FormatV(std::string_view aFormat, const std::vector<TFormatArg>& aArgs);

namespace detail {
template <typename T>
TFormatArg ToFormatArg(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return static_cast<long long>(v);
  else if constexpr (std::is_same_v<T, char>)
    return static_cast<long long>(static_cast<unsigned char>(v));
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return static_cast<long long>(v);
  else if constexpr (std::is_integral_v<T>)
    return static_cast<unsigned long long>(v);
  else if constexpr (std::is_enum_v<T>)
    return static_cast<long long>(v);
  else if constexpr (std::is_floating_point_v<T>)
    return static_cast<double>(v);
  else if constexpr (std::is_convertible_v<T, std::string_view>)
    return std::string(std::string_view(v));
  else if constexpr (std::is_pointer_v<T>)
    return static_cast<const void*>(v);
  else
    static_assert(sizeof(T) == 0, "unsupported Format argument");
}
} // namespace detail

template <typename... Args>
std::string Format(std::string_view aFormat, const Args&... aArgs) {
  return FormatV(aFormat, std::vector<TFormatArg>{detail::ToFormatArg(aArgs)...});
}

// ---------------------------------------------------------------------------------------
// Date and time: days since 1899-12-30 in local time; the fraction is the time of day.
// 0 means "no date".
// ---------------------------------------------------------------------------------------
using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;

TDateTime EncodeDate(int aYear, int aMonth, int aDay);                    // EConvertError when invalid
TDateTime EncodeTime(int aHour, int aMin, int aSec, int aMSec);           // EConvertError when invalid
bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime& aResult);
bool TryEncodeTime(int aHour, int aMin, int aSec, int aMSec, TDateTime& aResult);
void DecodeDate(TDateTime aValue, int& aYear, int& aMonth, int& aDay);
void DecodeTime(TDateTime aValue, int& aHour, int& aMin, int& aSec, int& aMSec);
TDateTime Now();
TDateTime Date();

// Regional formats as strftime patterns; by default the user's LC_TIME ("%x", "%X").
// Tests set fixed patterns, e.g. "%d.%m.%Y" and "%H:%M:%S".
struct TFormatSettings {
  std::string ShortDateFormat = "%x";
  std::string LongTimeFormat = "%X";
};
// The regional formats in use. Loggers read them on their own threads, so a reader takes an
// immutable snapshot and a change replaces the whole record.
std::shared_ptr<const TFormatSettings> FormatSettings();
void SetFormatSettings(const TFormatSettings& aValue);

std::string FormatDateTimeStr(const std::string& aStrftimePattern, TDateTime aValue);
std::string DateToStr(TDateTime aValue);
std::string TimeToStr(TDateTime aValue);
// Short date, a blank and long time; the time is left out at exactly midnight.
std::string DateTimeToStr(TDateTime aValue);
// The same with the given formats: date and time from one record even while they change.
std::string DateTimeToStr(TDateTime aValue, const TFormatSettings& aFormats);

// The 32-bit millisecond tick counter (wraps after 49.7 days).
std::uint32_t GetTickCount();
void Sleep(std::uint32_t aMilliseconds);

// ---------------------------------------------------------------------------------------
// Small conversions shared by all units.
// ---------------------------------------------------------------------------------------
std::string IntToStr(long long aValue);
long long StrToInt(const std::string& aText);                 // EConvertError "'%s' is not a valid integer value"
long long StrToIntDef(const std::string& aText, long long aDefault);
bool TryStrToInt(const std::string& aText, long long& aValue); // decimal, "$"/"0x" hex, optional sign
std::string UpperCase(std::string_view aText);                // ASCII letters only
std::string LowerCase(std::string_view aText);
bool SameText(std::string_view a, std::string_view b);        // ASCII case-insensitive
int CompareText(std::string_view a, std::string_view b);
std::string SysErrorMessage(int aErrno);

} // namespace lork
