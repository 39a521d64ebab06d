#pragma once
// The open/close base of every component with an open and a closed state (the protocol
// client, the loggers, the telephony line), and the connection that traces its traffic
// through a logger on lettered channels.

#include <atomic>
#include <functional>
#include <istream>
#include <string>

#include "support/Component.h"
#include "support/SysUtils.h"

namespace lork {

class TLogger;
class TConnection;

// Failures of the connection framework; base of the communication errors.
class EConnectError : public Exception {
public:
  using Exception::Exception;
};

// Communication errors of a connection; the protocol client's errors derive from it.
class EComError : public EConnectError {
public:
  using EConnectError::EConnectError;
};

[[noreturn]] void RaiseConnectError(const std::string& aMsg);

using TConnectionNotifyEvent = std::function<void(TConnection* DataSet)>;
using TFormatLogEvent = std::function<void(TComponent* Sender, Byte aChannel, std::string& aText)>;

class TConnection : public TComponent {
public:
  explicit TConnection(TComponent* aOwner = nullptr);
  ~TConnection() override;

  bool Active() const { return FActive; }
  // Virtual so that a descendant's guard (a logger's lock) holds on every path: Open, Close,
  // Loaded and the close at destruction, also when called through this base.
  virtual void SetActive(bool aValue);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  void CheckInactive() const; // "Connection is active"
  void CheckActive() const;   // "Connection is inactive"

  bool StreamedActive() const { return FStreamedActive; }

  TConnectionNotifyEvent BeforeOpen;
  TConnectionNotifyEvent BeforeClose;
  TConnectionNotifyEvent AfterOpen;
  TConnectionNotifyEvent AfterClose;

protected:
  // The open and close hooks. DoClose must tolerate a DoOpen that failed at any point.
  virtual void DoOpen();
  virtual void DoClose();
  virtual void DoBeforeOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterOpen();
  virtual void DoAfterClose();
  void Loaded() override;

  // Sets the stored flag without running any step (descendants that release their
  // medium outside the normal close order use it).
  void SetActiveFlag(bool aValue) { FActive = aValue; }

  // Destruction: puts the component into the destroying state and closes it without the
  // close events. Every class that overrides DoClose calls it from its own destructor,
  // since the hook of a destroyed descendant can no longer run from a base destructor.
  void CloseOnDestroy() noexcept;

private:
  // Atomic because a logger tests it before taking its lock while another thread opens and
  // closes it inside the lock.
  std::atomic<bool> FActive{false};
  bool FStreamedActive = false;
};

class TLogConnection : public TConnection {
public:
  explicit TLogConnection(TComponent* aOwner = nullptr);

  TLogger* Logger() const { return FLogger; }
  void SetLogger(TLogger* aLogger) { FLogger = aLogger; }
  const std::string& LogName() const { return FLogName; }
  void SetLogName(const std::string& aName) { FLogName = aName; }

  TFormatLogEvent OnFormatLog;

  void Log(Byte aChannel, std::string aText);
  // Logs the whole content of the stream as one message; the stream's position is kept.
  void LogStream(Byte aChannel, std::istream& aStream);

protected:
  virtual void DoFormatLog(Byte aChannel, std::string& aText);

private:
  TLogger* FLogger = nullptr;
  std::string FLogName;
};

} // namespace lork
