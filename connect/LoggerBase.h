#pragma once
// The abstract logger: the entry point Log, serialisation of concurrent callers, channel
// filtering and opening the medium for one message at a time (AutoOpen).
// TStreamLogger (formatting) and TFileLogger (files) build on it; connect/Logger.h gives
// all three.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "connect/Connect.h"

namespace lork {

using TAcceptChannelEvent =
    std::function<void(TComponent* Sender, const std::string& aLogName, Byte aChannel, bool& aAccept)>;
using TLogErrorEvent = std::function<void(TComponent* Sender, const std::string& aMessage)>;

class TLogger : public TConnection {
public:
  explicit TLogger(TComponent* aOwner = nullptr);
  ~TLogger() override;

  // Logs one message; safe from any thread. An inactive logger without AutoOpen drops it.
  void Log(const std::string& aLogName, Byte aChannel, const std::string& aText);

  bool AutoOpen() const { return FAutoOpen; }
  void SetAutoOpen(bool aValue); // fails with "Connection is active" on an active logger

  // Opening and closing take the logger's lock, so a close from one thread never pulls the
  // medium away from a message another thread is writing.
  void SetActive(bool aValue) override;

  TAcceptChannelEvent AcceptChannel;
  // Told the message of every failure of Log (the medium would not open, or took not the
  // whole text) before the error passes to the caller: for an owner whose callers catch
  // and drop logging errors, as the protocol client does. Runs on the logging thread inside
  // the logger's lock; it must not log to this logger, and what it raises is dropped.
  TLogErrorEvent OnLogError;

protected:
  virtual void WriteText(const std::string& aText);
  virtual void FormatText(const std::string& aLogName, Byte aChannel, const std::string& aText,
                          std::string& aResult);

  // Serialises whole messages and every change of the logger's state; recursive because
  // the connection events of an AutoOpen logger run inside it.
  mutable std::recursive_mutex FLock;

private:
  void ReportError(const char* aMessage) noexcept;

  static constexpr std::size_t MaxKeptBuffer = 64 * 1024;

  std::atomic<bool> FAutoOpen{false};
  int FLogDepth = 0;
  std::string FFormatted;
};

} // namespace lork
