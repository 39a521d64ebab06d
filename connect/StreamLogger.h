#pragma once
// The stream logger: turns messages into log lines (time stamp, name and channel headers,
// line division and wrapping, or a hexadecimal dump) and writes each message to the stream
// its descendant supplies, in one piece. TFileLogger supplies a file.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <typeinfo>

#include "connect/LoggerBase.h"

namespace lork {

// A stream did not take the whole text of a message.
class EWriteError : public EFileError {
public:
  using EFileError::EFileError;
};

enum TLogFormatFlag : Byte {
  lfInsertName,
  lfInsertChannel,
  lfDivideNames,
  lfDivideChannels,
  lfDivideStream,
  lfHexadecimal,
  lfStamp,
  lfAutoCR,
};

// A set of format flags, one bit each (bit 0 = lfInsertName), one byte in all.
class TLogFormatFlags {
public:
  constexpr TLogFormatFlags() = default;
  constexpr TLogFormatFlags(std::initializer_list<TLogFormatFlag> aFlags) {
    for (TLogFormatFlag f : aFlags) Include(f);
  }
  static constexpr TLogFormatFlags FromBits(Byte aBits) {
    TLogFormatFlags r;
    r.FBits = aBits;
    return r;
  }
  constexpr Byte Bits() const { return FBits; }
  constexpr bool Contains(TLogFormatFlag aFlag) const { return (FBits >> aFlag) & 1u; }
  constexpr TLogFormatFlags& Include(TLogFormatFlag aFlag) {
    FBits = static_cast<Byte>(FBits | (1u << aFlag));
    return *this;
  }
  constexpr TLogFormatFlags& Exclude(TLogFormatFlag aFlag) {
    FBits = static_cast<Byte>(FBits & ~(1u << aFlag));
    return *this;
  }
  friend constexpr bool operator==(TLogFormatFlags, TLogFormatFlags) = default;
  friend constexpr TLogFormatFlags operator+(TLogFormatFlags a, TLogFormatFlags b) {
    return FromBits(static_cast<Byte>(a.FBits | b.FBits));
  }
  friend constexpr TLogFormatFlags operator-(TLogFormatFlags a, TLogFormatFlags b) {
    return FromBits(static_cast<Byte>(a.FBits & ~b.FBits));
  }

private:
  Byte FBits = 0;
};

// Where a stream logger's output goes.
class TLogStream {
public:
  virtual ~TLogStream() = default;
  // Makes the following writes append to what the stream already holds.
  virtual void SeekToEnd() = 0;
  // Writes all of aData or raises EWriteError.
  virtual void Write(std::string_view aData) = 0;
};

// I is the 1-based index of the character about to be written; the handler may also
// replace aText or move I (keeping it within 1 and the length of aText).
using TOnDivideStream = std::function<void(TComponent* Sender, const std::string& aLogName, Byte aChannel,
                                           std::string& aText, int& I, bool& aDivide)>;

class TStreamLogger : public TLogger {
public:
  static constexpr TLogFormatFlags DefaultLogFlags{lfInsertName, lfInsertChannel, lfDivideNames,
                                                   lfDivideChannels, lfHexadecimal};

  explicit TStreamLogger(TComponent* aOwner = nullptr);
  ~TStreamLogger() override;

  TLogStream* Stream() const { return FStream; }

  TLogFormatFlags LogFlags() const;
  void SetLogFlags(TLogFormatFlags aValue);
  int MaxLineLength() const;
  void SetMaxLineLength(int aValue); // 0 (or less) never wraps

  // What the formatter remembers between messages.
  Byte LastChannel() const;
  std::string LastName() const;
  std::int64_t Column() const;

  TOnDivideStream OnDivideStream;

protected:
  void DoOpen() override;
  void WriteText(const std::string& aText) override;
  void FormatText(const std::string& aLogName, Byte aChannel, const std::string& aText,
                  std::string& aResult) override;
  virtual bool DivideStream(const std::string& aLogName, Byte aChannel, std::string& aText, int& I);
  // Whether DivideStream can do anything; while it cannot, the formatter skips asking it for
  // every character. True with a handler, and for a logger of any class that has not
  // declared that it keeps this class's DivideStream (so an override is always asked).
  virtual bool HasDivideStream() const;
  // Declares that aClass does not override DivideStream, so that its loggers skip the
  // question per character while no handler is set. Its descendants declare for themselves.
  static void KeepsBaseDivideStream(const std::type_info& aClass);
  // The moment shown by the time stamp of a message.
  virtual TDateTime StampTime();

  // A descendant sets the stream it owns in DoOpen, before calling the inherited DoOpen,
  // and in DoClose clears it (SetStream(nullptr)) and releases it.
  void SetStream(TLogStream* aStream) { FStream = aStream; }

private:
  // The stamp text of StampTime(), converted once per second.
  const std::string& StampText();

  TLogStream* FStream = nullptr;
  TLogFormatFlags FLogFlags = DefaultLogFlags;
  int FMaxLineLength = 80;
  Byte FLastChannel = 0;
  std::string FLastName;
  // Wide, since a line that never wraps may grow without bound.
  std::int64_t FColumn = 0;
  std::string FStampText;
  long long FStampSecond = -1;
  bool FStampMidnight = false;
  std::shared_ptr<const TFormatSettings> FStampFormats; // a change of formats is a new record
  long long FClockSecond = -1;
  mutable int FKeepsBaseDivide = -1; // whether this object's class declared so; -1 not yet asked
  TDateTime FClockBase = 0;
};

} // namespace lork
