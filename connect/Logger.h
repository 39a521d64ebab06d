#pragma once
// The abstract logger: the entry point Log, serialisation of concurrent callers, channel
// filtering and opening the medium for one message at a time (AutoOpen).
// TStreamLogger and TFileLogger (formatting and files) build on it.

#include <functional>
#include <mutex>
#include <string>

#include "connect/Connect.h"

using TAcceptChannelEvent =
    std::function<void(TComponent* Sender, const std::string& aLogName, Byte aChannel, bool& aAccept)>;

class TLogger : public TConnection {
public:
  explicit TLogger(TComponent* aOwner = nullptr);
  ~TLogger() override;

  // Logs one message; safe from any thread. An inactive logger without AutoOpen drops it.
  void Log(const std::string& aLogName, Byte aChannel, const std::string& aText);

  bool AutoOpen() const { return FAutoOpen; }
  void SetAutoOpen(bool aValue); // fails with "Connection is active" on an active logger

  TAcceptChannelEvent AcceptChannel;

protected:
  virtual void WriteText(const std::string& aText);
  virtual void FormatText(const std::string& aLogName, Byte aChannel, const std::string& aText,
                          std::string& aResult);

  std::recursive_mutex FLock;

private:
  bool FAutoOpen = false;
};
