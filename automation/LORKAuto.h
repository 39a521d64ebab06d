#pragma once
// The automation server on the D-Bus session bus. Other programs call CreateObject on the
// factory (/org/lork/Client, interface org.lork.Client.Factory) and get the path of a new
// AutoLORK object (interface org.lork.Client.IAutoLORK): creating one makes the client
// connect within one maintenance tick; its Active property tells whether the client is
// connected. The interfaces come from org.lork.Client.IAutoLORK.xml beside this file.
//
// Threads: the server runs its own bus thread; the factory and every object live there, and
// all bus calls are served there, never on the GUI thread. The list of objects
// (TAutoObjects) is shared with the data module under its own lock. An object ends when its
// creator releases it, when its creator leaves the bus (a crashed client must not keep the
// process alive) or when the server stops.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QList>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "automation/AutoMessaging.h"
#include "automation/AutoObjects.h"

class QDBusServiceWatcher;

namespace lork {

// The bus name of the client started without "I:"; see AutomationBusName.
inline constexpr const char* AutoBusName = "org.lork.Client";
inline constexpr const char* AutoFactoryPath = "/org/lork/Client";
inline constexpr const char* AutoObjectPathPrefix = "/org/lork/Client/AutoLORK/";
inline constexpr const char* AutoFactoryInterface = "org.lork.Client.Factory";
inline constexpr const char* AutoInterface = "org.lork.Client.IAutoLORK";
// The error CreateObject answers when the client's data module does not come up in time
// or is already gone.
inline constexpr const char* AutoErrorNotReady = "org.lork.Client.Error.NotReady";

class TAutoFactory;

// One automation object. Properties and Release are reached through the adaptor generated
// from the interface file; every member succeeds.
class TAutoLORK : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_PROPERTY(bool Active READ Active WRITE SetActive)
  Q_PROPERTY(QString PhoneNumber READ PhoneNumber)
public:
  TAutoLORK(TAutoFactory& aFactory, TAutoObjects& aObjects, std::string aCreator, std::string aPath);
  // Takes the object out of AutoObjects (if it is still listed).
  ~TAutoLORK() override;

  // The client's Active at the moment of the call.
  bool Active() const;
  // Writes are accepted and change nothing: the client opens and closes on its own terms.
  void SetActive(bool) {}
  QString PhoneNumber() const { return QString(); }

  // After each open and close of the client. The events interface has no members, so
  // there is nothing to tell the client.
  void ConnectionChanged() {}

  // The unique bus name of the program that created the object.
  const std::string& Creator() const { return FCreator; }
  const std::string& Path() const { return FPath; }

public slots:
  // Ends the object when its creator calls; another caller's release is ignored, so one
  // program cannot take away another's object.
  void Release();

private:
  TAutoFactory& FFactory;
  TAutoObjects& FObjects;
  const std::string FCreator;
  const std::string FPath;
};

// The factory object, on the bus thread: makes objects, watches their creators and ends
// their objects when they leave the bus. The same object serves the messaging interface
// (TAutoMessaging), whose refusals it answers as D-Bus errors.
class TAutoFactory : public QObject, protected QDBusContext {
  Q_OBJECT
public:
  TAutoFactory(QDBusConnection aConnection, TAutoObjects& aObjects, TAutoMessaging& aMessaging,
               std::function<void()> aOnLastRelease);
  ~TAutoFactory() override;

  // Ends one object: off the bus and out of the list at once, freed later when it is the
  // caller. A release and the creator leaving count for the last-release rule; a shutdown
  // does not.
  void Destroy(TAutoLORK* aObject, TAutoEnd aHow, bool aLater);
  void DestroyAll();

public slots:
  QDBusObjectPath CreateObject();
  // org.lork.Client.Messaging
  qint64 SendSMS(const QString& aNumber, const QString& aText, const QVariantMap& aOptions);
  qint64 SendMMS(const QString& aTo, const QString& aCC, const QString& aBCC, const QString& aContent,
                 const QVariantMap& aOptions);
  QVariantMap GetMessage(qint64 aId);
  QList<QVariantMap> ListRecent(uint aLimit, const QVariantMap& aFilter);

private:
  void CreatorLeft(const QString& aName);
  // Runs one messaging call; a refusal becomes the call's error reply.
  template <typename R, typename F>
  R Answer(F&& aCall);

  QDBusConnection FConnection;
  TAutoObjects& FObjects;
  TAutoMessaging& FMessaging;
  std::function<void()> FOnLastRelease;
  QDBusServiceWatcher* FWatcher;
  std::map<std::string, TAutoLORK*> FLive; // by path
  unsigned long long FNextId = 1;
};

// The automation server: connection to the session bus, the factory and the bus name.
class TAutoServer {
public:
  explicit TAutoServer(std::string aBusName = AutoBusName);
  // Stops the server.
  ~TAutoServer();
  TAutoServer(const TAutoServer&) = delete;
  TAutoServer& operator=(const TAutoServer&) = delete;

  // Connects to the session bus on the bus thread, exports the factory and takes the bus
  // name. Raises Exception with the reason when any of it fails (no session bus, the name
  // owned by another process); the server is then stopped. Needs a QCoreApplication.
  void Start();
  // Destroys the objects that are left, gives the name back and ends the bus thread.
  void Stop();
  bool Started() const { return FFactory != nullptr; }

  // The list of objects, shared with the data module.
  TAutoObjects& AutoObjects() { return FObjects; }
  const TAutoObjects& AutoObjects() const { return FObjects; }
  // Destroys the objects that are left without counting it as their release (the data
  // module's teardown). Waits until the bus thread has done it.
  void DestroyObjects();

  const std::string& BusName() const { return FBusName; }
  // This server's own unique name on the bus (empty while stopped).
  std::string UniqueName() const { return FUniqueName; }

  // Called on the bus thread when the last object has gone by a release or by its
  // creator leaving the bus (the automation start ends the process then).
  std::function<void()> OnLastRelease;

private:
  void RunOnBusThread(const std::function<void()>& aWork);
  void StopOnBusThread();

  const std::string FBusName;
  const QString FConnectionName;
  TAutoMessaging FMessaging; // before the objects, whose data module it follows
  TAutoObjects FObjects;
  QThread FThread;
  QObject* FContext = nullptr; // lives on the bus thread: runs work there
  TAutoFactory* FFactory = nullptr;
  std::string FUniqueName;
};

} // namespace lork
