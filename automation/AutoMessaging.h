#pragma once
// Messaging through the running client on the bus (interface org.lork.Client.Messaging on
// the factory's object, described by org.lork.Client.Messaging.xml): programs queue SMS and
// MMS in the client's outbox, read messages of its journal, and hear of inbound messages and
// of every state a message takes. The session sends what is queued while it is connected,
// at its rate; a program never opens a session of its own.
//
// Threads: the calls run on the server's bus thread. The signals go out from the thread
// that wrote the journal (the session's worker, the callback server's thread, or the bus
// thread itself), in the order of the journal's commits. The data module's core comes and
// goes on its own thread; a call in progress keeps it until the call ends.

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/LORKDMCore.h"
#include "support/SysUtils.h"

namespace lork {

inline constexpr const char* AutoMessagingInterface = "org.lork.Client.Messaging";
inline constexpr const char* MsgErrorInvalidArgs = "org.lork.Client.Error.InvalidArgs";
inline constexpr const char* MsgErrorNoJournal = "org.lork.Client.Error.NoJournal";
inline constexpr const char* MsgErrorUnknownMessage = "org.lork.Client.Error.UnknownMessage";
inline constexpr const char* MsgErrorJournal = "org.lork.Client.Error.Journal";
inline constexpr const char* MsgErrorNotReady = "org.lork.Client.Error.NotReady";

inline constexpr int MsgMaxListLimit = 1000;
inline constexpr int MsgMaxValidityHours = 255;
inline constexpr std::size_t MsgMaxBillKey = 255;

// A refused call: the D-Bus error's name and its message.
class EAutoMessaging : public Exception {
public:
  EAutoMessaging(const char* aName, std::string aMessage) : Exception(std::move(aMessage)), FName(aName) {}
  const char* Name() const { return FName; }

private:
  const char* FName;
};

class TAutoMessaging {
public:
  TAutoMessaging() = default;
  ~TAutoMessaging() { SetDataModule(nullptr); }
  TAutoMessaging(const TAutoMessaging&) = delete;
  TAutoMessaging& operator=(const TAutoMessaging&) = delete;

  // The connection the signals go out on (the server's, once it is on the bus; a
  // disconnected one when it stops).
  void SetConnection(const QDBusConnection& aConnection);
  // The data module's core, or nullptr when it goes: calls are refused without one. Waits
  // for a call in progress.
  void SetDataModule(TLORKDMCore* aCore);

  // The members of the interface; EAutoMessaging when refused.
  qint64 SendSMS(const QString& aNumber, const QString& aText, const QVariantMap& aOptions);
  qint64 SendMMS(const QString& aTo, const QString& aCC, const QString& aBCC, const QString& aContent,
                 const QVariantMap& aOptions);
  QVariantMap GetMessage(qint64 aId);
  QList<QVariantMap> ListRecent(uint aLimit, const QVariantMap& aFilter);

private:
  // The outbox of the core, or the error why there is none. Under FCoreLock.
  TOutbox& Outbox();
  TJournal& Journal();
  std::int64_t Queue(const TJournalOutbound& aMessage);
  void Observe(const TSessionEvent& aEvent);
  void Emit(const char* aSignal, const QList<QVariant>& aArguments);

  std::mutex FCoreLock; // held by a call for its whole length
  TLORKDMCore* FCore = nullptr;
  TSessionEventHub::TToken FToken = 0; // only the data module's thread changes it
  std::mutex FConnectionLock;
  QDBusConnection FConnection{QString()};
};

} // namespace lork
