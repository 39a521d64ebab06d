#include "connect/StreamLogger.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <mutex>
#include <typeindex>
#include <vector>

#include "connect/ConnectConsts.h"
#include "connect/FileLogger.h"

namespace lork {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr std::string_view LineBreak = "\r\n";

} // namespace

TStreamLogger::TStreamLogger(TComponent* aOwner) : TLogger(aOwner) {}

namespace {
struct TPlainDivideClasses {
  std::mutex Lock;
  std::vector<std::type_index> Classes{typeid(TStreamLogger), typeid(TFileLogger)};
};
TPlainDivideClasses& PlainDivideClasses() {
  static TPlainDivideClasses classes;
  return classes;
}
} // namespace

void TStreamLogger::KeepsBaseDivideStream(const std::type_info& aClass) {
  TPlainDivideClasses& c = PlainDivideClasses();
  std::lock_guard<std::mutex> guard(c.Lock);
  if (std::find(c.Classes.begin(), c.Classes.end(), std::type_index(aClass)) == c.Classes.end())
    c.Classes.emplace_back(aClass);
}

bool TStreamLogger::HasDivideStream() const {
  if (OnDivideStream) return true;
  // Asked from FormatText under the logger's lock, never while the object is being built,
  // so its class is final here and the answer can be kept.
  if (FKeepsBaseDivide < 0) {
    TPlainDivideClasses& c = PlainDivideClasses();
    std::lock_guard<std::mutex> guard(c.Lock);
    FKeepsBaseDivide = std::find(c.Classes.begin(), c.Classes.end(), std::type_index(typeid(*this))) != c.Classes.end();
  }
  return FKeepsBaseDivide == 0;
}

TStreamLogger::~TStreamLogger() = default;

TLogFormatFlags TStreamLogger::LogFlags() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FLogFlags;
}

void TStreamLogger::SetLogFlags(TLogFormatFlags aValue) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FLogFlags = aValue;
}

int TStreamLogger::MaxLineLength() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FMaxLineLength;
}

void TStreamLogger::SetMaxLineLength(int aValue) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FMaxLineLength = aValue;
}

Byte TStreamLogger::LastChannel() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FLastChannel;
}

std::string TStreamLogger::LastName() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FLastName;
}

std::int64_t TStreamLogger::Column() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FColumn;
}

void TStreamLogger::DoOpen() {
  if (Designing()) return;
  if (FStream) FStream->SeekToEnd();
}

void TStreamLogger::WriteText(const std::string& aText) {
  if (aText.empty()) return;
  if (!FStream) throw EWriteError(SWriteError);
  FStream->Write(aText);
}

TDateTime TStreamLogger::StampTime() {
  // The local time of the clock's current second is converted once; the milliseconds are
  // added to it. The conversion is the costly part of a stamp.
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto second = floor<seconds>(now);
  const long long secondCount = second.time_since_epoch().count();
  if (secondCount != FClockSecond) {
    const std::time_t t = system_clock::to_time_t(second);
    std::tm local{};
    localtime_r(&t, &local);
    FClockBase = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
                 EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0);
    FClockSecond = secondCount;
  }
  const auto ms = duration_cast<milliseconds>(now - second).count();
  return FClockBase + static_cast<double>(ms) / MSecsPerDay;
}

bool TStreamLogger::DivideStream(const std::string& aLogName, Byte aChannel, std::string& aText, int& I) {
  bool divide = false;
  if (OnDivideStream) OnDivideStream(this, aLogName, aChannel, aText, I, divide);
  return divide;
}

const std::string& TStreamLogger::StampText() {
  const TDateTime time = StampTime();
  // The text changes only with the second (and at exactly midnight, where the time part is
  // left out), so one conversion serves all messages of a second.
  const bool cacheable = std::isfinite(time) && time > 0 && time < 3e6;
  long long ms = 0;
  if (cacheable) ms = std::llround(time * MSecsPerDay);
  const long long second = ms / 1000;
  const bool midnight = ms % 86400000 == 0;
  std::shared_ptr<const TFormatSettings> formats = FormatSettings();
  if (!cacheable || second != FStampSecond || midnight != FStampMidnight || formats != FStampFormats) {
    FStampText = DateTimeToStr(time, *formats) + ")";
    FStampSecond = cacheable ? second : -1;
    FStampMidnight = midnight;
    FStampFormats = std::move(formats);
  }
  return FStampText;
}

void TStreamLogger::FormatText(const std::string& aLogName, Byte aChannel, const std::string& aText,
                               std::string& aResult) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const TLogFormatFlags flags = FLogFlags;
  const bool insertName = flags.Contains(lfInsertName);
  const bool insertChannel = flags.Contains(lfInsertChannel);
  const bool divideNames = flags.Contains(lfDivideNames);
  const bool divideChannels = flags.Contains(lfDivideChannels);
  // Without a handler DivideStream always says no and changes nothing: then it is not asked.
  const bool divideStream = flags.Contains(lfDivideStream) && HasDivideStream();
  const bool hexadecimal = flags.Contains(lfHexadecimal);
  const bool stamp = flags.Contains(lfStamp);
  const std::int64_t maxLineLength = FMaxLineLength;
  const std::int64_t width = hexadecimal ? 3 : 1; // columns per character

  // The divide handler may rewrite the text, so only then is it copied.
  std::string divided;
  if (divideStream) divided = aText;
  const std::string& text = *(divideStream ? &divided : &aText);

  const char tag[4] = {HexDigits[aChannel >> 4], HexDigits[aChannel & 15], ')', ' '};
  const std::string_view channelTag(tag, hexadecimal ? 3 : 4);
  const std::string* stampText = nullptr; // one stamp for all lines of a message

  aResult.clear();
  aResult.reserve(text.size() * static_cast<std::size_t>(width) + 64);
  std::int64_t column = FColumn; // kept in FColumn whenever overridable code may look
  auto count = [&](std::string_view s) {
    aResult.append(s);
    column += static_cast<std::int64_t>(s.size());
  };
  auto appendCharacters = [&](std::size_t aFrom, std::size_t aCount) {
    if (hexadecimal) {
      const std::size_t at = aResult.size();
      aResult.resize(at + 3 * aCount);
      char* out = aResult.data() + at;
      for (std::size_t k = aFrom; k < aFrom + aCount; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        *out++ = HexDigits[c >> 4];
        *out++ = HexDigits[c & 15];
        *out++ = ' ';
      }
    } else {
      aResult.append(text, aFrom, aCount);
    }
    column += static_cast<std::int64_t>(aCount) * width;
  };

  bool sameName = aLogName == FLastName;
  bool sameChannel = aChannel == FLastChannel;
  std::size_t pos = 0; // 0-based position of the character I
  auto wrap = [&] {
    if (maxLineLength > 0 && column >= maxLineLength) {
      column = 0;
      if (pos < text.size()) aResult.append(LineBreak);
    }
  };
  while (pos < text.size()) {
    bool wasAtStart = column == 0;
    bool divide = false;
    if (!sameName && divideNames) {
      divide = true;
    } else if (!sameChannel && divideChannels) {
      divide = true;
    } else if (divideStream && pos < static_cast<std::size_t>(INT_MAX)) {
      FColumn = column;
      int I = static_cast<int>(pos) + 1;
      divide = DivideStream(aLogName, aChannel, divided, I);
      if (I < 1) I = 1; // a handler that breaks the index contract must not read outside the text
      pos = static_cast<std::size_t>(I) - 1;
      if (pos >= text.size()) break;
    }
    if (divide) {
      column = 0;
      wasAtStart = false;
    }
    const bool atStart = column == 0;
    if (atStart) {
      if (!wasAtStart) aResult.append(LineBreak);
      if (stamp) {
        if (!stampText) {
          FColumn = column;
          stampText = &StampText();
        }
        count(*stampText);
      }
    }
    if ((!sameName || atStart) && insertName) {
      count(aLogName);
      count("-");
      if (insertChannel) count(channelTag);
    } else if ((!sameChannel || atStart) && insertChannel) {
      count(channelTag);
    }
    FLastChannel = aChannel;
    sameChannel = true;
    if (!sameName) {
      FLastName = aLogName;
      sameName = true;
    }
    const auto c = static_cast<unsigned char>(text[pos]);
    if (hexadecimal) {
      const char hex[3] = {HexDigits[c >> 4], HexDigits[c & 15], ' '};
      count(std::string_view(hex, 3));
    } else {
      aResult.push_back(static_cast<char>(c));
      ++column;
    }
    ++pos;
    wrap();
    // Without a divide handler nothing can happen before the line wraps: the characters up
    // to there go in one piece, with the same result as one at a time.
    if (!divideStream && column > 0 && pos < text.size()) {
      std::size_t run = text.size() - pos;
      if (maxLineLength > 0) {
        const auto fit = static_cast<std::size_t>((maxLineLength - column + width - 1) / width);
        if (fit < run) run = fit;
      }
      appendCharacters(pos, run);
      pos += run;
      wrap();
    }
  }
  FColumn = column;
  if (flags.Contains(lfAutoCR)) {
    aResult.append(LineBreak);
    FColumn = 0;
  }
  FLastChannel = aChannel;
  if (FLastName != aLogName) FLastName = aLogName;
}

} // namespace lork
