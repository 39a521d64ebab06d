#include "connect/StreamLogger.h"

#include <climits>

#include "connect/ConnectConsts.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr std::string_view LineBreak = "\r\n";

} // namespace

TStreamLogger::TStreamLogger(TComponent* aOwner) : TLogger(aOwner) {}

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

void TStreamLogger::SetStream(std::unique_ptr<TLogStream> aStream) { FStream = std::move(aStream); }

void TStreamLogger::DoOpen() {
  if (Designing()) return;
  if (FStream) FStream->SeekToEnd();
}

void TStreamLogger::WriteText(const std::string& aText) {
  if (aText.empty()) return;
  if (!FStream) throw EWriteError(SWriteError);
  FStream->Write(aText);
}

TDateTime TStreamLogger::StampTime() { return Now(); }

bool TStreamLogger::DivideStream(const std::string& aLogName, Byte aChannel, std::string& aText, int& I) {
  bool divide = false;
  if (OnDivideStream) OnDivideStream(this, aLogName, aChannel, aText, I, divide);
  return divide;
}

void TStreamLogger::FormatText(const std::string& aLogName, Byte aChannel, const std::string& aText,
                               std::string& aResult) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const TLogFormatFlags flags = FLogFlags;
  const bool insertName = flags.Contains(lfInsertName);
  const bool insertChannel = flags.Contains(lfInsertChannel);
  const bool divideNames = flags.Contains(lfDivideNames);
  const bool divideChannels = flags.Contains(lfDivideChannels);
  const bool divideStream = flags.Contains(lfDivideStream);
  const bool hexadecimal = flags.Contains(lfHexadecimal);
  const bool stamp = flags.Contains(lfStamp);
  const std::int64_t maxLineLength = FMaxLineLength;

  // The divide handler may rewrite the text, so only then is it copied.
  std::string divided;
  if (divideStream) divided = aText;
  const std::string& text = *(divideStream ? &divided : &aText);

  const char tag[4] = {HexDigits[aChannel >> 4], HexDigits[aChannel & 15], ')', ' '};
  const std::string_view channelTag(tag, hexadecimal ? 3 : 4);
  std::string stampText; // one stamp for all lines of a message, made when first needed

  aResult.clear();
  aResult.reserve(text.size() * (hexadecimal ? 3 : 1) + 64);
  auto count = [&](std::string_view s) {
    aResult.append(s);
    FColumn += static_cast<std::int64_t>(s.size());
  };

  bool sameName = aLogName == FLastName;
  bool sameChannel = aChannel == FLastChannel;
  std::size_t pos = 0; // 0-based position of the character I
  while (pos < text.size()) {
    bool wasAtStart = FColumn == 0;
    bool divide = false;
    if (!sameName && divideNames) {
      divide = true;
    } else if (!sameChannel && divideChannels) {
      divide = true;
    } else if (divideStream && pos < static_cast<std::size_t>(INT_MAX)) {
      int I = static_cast<int>(pos) + 1;
      divide = DivideStream(aLogName, aChannel, divided, I);
      if (I < 1) I = 1; // a handler that breaks the index contract must not read outside the text
      pos = static_cast<std::size_t>(I) - 1;
      if (pos >= text.size()) break;
    }
    if (divide) {
      FColumn = 0;
      wasAtStart = false;
    }
    const bool atStart = FColumn == 0;
    if (atStart) {
      if (!wasAtStart) aResult.append(LineBreak);
      if (stamp) {
        if (stampText.empty()) stampText = DateTimeToStr(StampTime()) + ")";
        count(stampText);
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
      ++FColumn;
    }
    ++pos;
    if (maxLineLength > 0 && FColumn >= maxLineLength) {
      FColumn = 0;
      if (pos < text.size()) aResult.append(LineBreak);
    }
  }
  if (flags.Contains(lfAutoCR)) {
    aResult.append(LineBreak);
    FColumn = 0;
  }
  FLastChannel = aChannel;
  if (FLastName != aLogName) FLastName = aLogName;
}
