#include "automation/LORKAuto.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QMetaObject>
#include <dbus/dbus.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "automation/AutoConsts.h"
#include "desktop/QtText.h"
#include "lorkautoadaptor.h"
#include "lorkmessagingadaptor.h"
#include "support/SysUtils.h"

namespace lork {

namespace {

// libdbus stops reading a connection while the messages it has read and not yet freed pass
// a limit (63 MB, or a number of file descriptors), and starts again from whichever thread
// frees the last of them. QtDBus reads every connection on a thread of its own and cannot
// switch the reading back on from the thread that served the call (ours): after one call of
// 64 MB the connection would read nothing more, and every later call and every bus notice
// would be lost. So this connection has no such limit; the bus daemon bounds each message.
void NeverStopReading(const QDBusConnection& aBus) {
  auto* connection = static_cast<DBusConnection*>(aBus.internalPointer());
  if (!connection) return;
  dbus_connection_set_max_received_size(connection, LONG_MAX);
  dbus_connection_set_max_received_unix_fds(connection, LONG_MAX);
}

QString NextConnectionName() {
  static std::atomic<unsigned> counter{0};
  return QStringLiteral("lork-automation-%1").arg(++counter);
}

} // namespace

// --- TAutoLORK ------------------------------------------------------------------------------

TAutoLORK::TAutoLORK(TAutoFactory& aFactory, TAutoObjects& aObjects, std::string aCreator, std::string aPath)
    : FFactory(aFactory), FObjects(aObjects), FCreator(std::move(aCreator)), FPath(std::move(aPath)) {}

TAutoLORK::~TAutoLORK() { FObjects.Remove(this); }

bool TAutoLORK::Active() const { return FObjects.ClientActive(); }

void TAutoLORK::Release() {
  if (calledFromDBus() && BusBytes(message().service()) != FCreator) return;
  // Freed once the answer has gone: the call is still running on this object.
  FFactory.Destroy(this, TAutoEnd::Released, true);
}

// --- TAutoFactory ---------------------------------------------------------------------------

TAutoFactory::TAutoFactory(QDBusConnection aConnection, TAutoObjects& aObjects, TAutoMessaging& aMessaging,
                           std::function<void()> aOnLastRelease)
    : FConnection(std::move(aConnection)), FObjects(aObjects), FMessaging(aMessaging),
      FOnLastRelease(std::move(aOnLastRelease)),
      FWatcher(new QDBusServiceWatcher(QString(), FConnection, QDBusServiceWatcher::WatchForUnregistration, this)) {
  connect(FWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &TAutoFactory::CreatorLeft);
}

TAutoFactory::~TAutoFactory() { DestroyAll(); }

QDBusObjectPath TAutoFactory::CreateObject() {
  const std::string creator = calledFromDBus() ? BusBytes(message().service()) : std::string();
  const std::string path = AutoObjectPathPrefix + std::to_string(FNextId++);
  auto object = std::make_unique<TAutoLORK>(*this, FObjects, creator, path);
  new IAutoLORKAdaptor(object.get());
  if (!FObjects.Add(object.get())) {
    if (calledFromDBus()) sendErrorReply(AutoErrorNotReady, SAutoNotReady);
    return QDBusObjectPath();
  }
  if (!FConnection.registerObject(BusText(path), object.get(), QDBusConnection::ExportAdaptors)) {
    FObjects.Remove(object.get());
    if (calledFromDBus()) sendErrorReply(QDBusError::Failed, SAutoObjectExportFailed);
    return QDBusObjectPath();
  }
  TAutoLORK* o = object.release();
  bool firstOfCreator = true;
  for (const auto& [p, live] : FLive) firstOfCreator = firstOfCreator && live->Creator() != creator;
  FLive.emplace(path, o);
  if (!creator.empty() && firstOfCreator) {
    FWatcher->addWatchedService(BusText(creator));
    // The creator may have gone before the watch was in place; the bus answers this
    // question only after it has taken the watch, so nothing falls between the two.
    const auto registered = FConnection.interface()->isServiceRegistered(BusText(creator));
    if (registered.isValid() && !registered.value()) CreatorLeft(BusText(creator));
  }
  return QDBusObjectPath(BusText(path));
}

template <typename R, typename F>
R TAutoFactory::Answer(F&& aCall) {
  try {
    return aCall();
  } catch (const EAutoMessaging& e) {
    if (calledFromDBus()) sendErrorReply(QLatin1String(e.Name()), MessageText(e.Message()));
  } catch (const std::exception& e) {
    if (calledFromDBus()) sendErrorReply(QDBusError::Failed, MessageText(e.what()));
  }
  return R();
}

qint64 TAutoFactory::SendSMS(const QString& aNumber, const QString& aText, const QVariantMap& aOptions) {
  return Answer<qint64>([&] { return FMessaging.SendSMS(aNumber, aText, aOptions); });
}

qint64 TAutoFactory::SendMMS(const QString& aTo, const QString& aCC, const QString& aBCC, const QString& aContent,
                             const QVariantMap& aOptions) {
  return Answer<qint64>([&] { return FMessaging.SendMMS(aTo, aCC, aBCC, aContent, aOptions); });
}

QVariantMap TAutoFactory::GetMessage(qint64 aId) {
  return Answer<QVariantMap>([&] { return FMessaging.GetMessage(aId); });
}

QList<QVariantMap> TAutoFactory::ListRecent(uint aLimit, const QVariantMap& aFilter) {
  return Answer<QList<QVariantMap>>([&] { return FMessaging.ListRecent(aLimit, aFilter); });
}

void TAutoFactory::Destroy(TAutoLORK* aObject, TAutoEnd aHow, bool aLater) {
  const std::string creator = aObject->Creator();
  FConnection.unregisterObject(BusText(aObject->Path()));
  FLive.erase(aObject->Path());
  const bool last = FObjects.Remove(aObject, aHow);
  if (aLater)
    aObject->deleteLater();
  else
    delete aObject;
  bool creatorHasMore = false;
  for (const auto& [p, live] : FLive) creatorHasMore = creatorHasMore || live->Creator() == creator;
  if (!creatorHasMore && !creator.empty()) FWatcher->removeWatchedService(BusText(creator));
  if (aHow != TAutoEnd::Shutdown && last && FOnLastRelease) FOnLastRelease();
}

void TAutoFactory::DestroyAll() {
  while (!FLive.empty()) Destroy(FLive.begin()->second, TAutoEnd::Shutdown, false);
}

void TAutoFactory::CreatorLeft(const QString& aName) {
  const std::string name = BusBytes(aName);
  std::vector<TAutoLORK*> gone;
  for (const auto& [p, live] : FLive)
    if (live->Creator() == name) gone.push_back(live);
  for (TAutoLORK* o : gone) Destroy(o, TAutoEnd::CreatorLeft, false);
  FWatcher->removeWatchedService(aName);
}

// --- TAutoServer ----------------------------------------------------------------------------

TAutoServer::TAutoServer(std::string aBusName) : FBusName(std::move(aBusName)), FConnectionName(NextConnectionName()) {
  FThread.setObjectName(QStringLiteral("lork-automation"));
  FObjects.OnDataModule = [this](TLORKDMCore* aCore) { FMessaging.SetDataModule(aCore); };
}

TAutoServer::~TAutoServer() { Stop(); }

// Waits on a lock of its own rather than on Qt's blocking connection: the hand-over both
// ways is then one that ThreadSanitizer can see (Qt's own locks are not instrumented).
void TAutoServer::RunOnBusThread(const std::function<void()>& aWork) {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::unique_lock<std::mutex> guard(lock);
  QMetaObject::invokeMethod(
      FContext,
      [&] {
        { std::lock_guard<std::mutex> start(lock); }
        aWork();
        std::lock_guard<std::mutex> end(lock);
        done = true;
        finished.notify_one();
      },
      Qt::QueuedConnection);
  finished.wait(guard, [&] { return done; });
}

void TAutoServer::Start() {
  if (FFactory) return;
  FThread.start();
  FContext = new QObject;
  FContext->moveToThread(&FThread);
  std::string error;
  RunOnBusThread([this, &error] {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, FConnectionName);
    if (!bus.isConnected()) {
      error = Format(SAutoNoBus, BusBytes(bus.lastError().message()));
      QDBusConnection::disconnectFromBus(FConnectionName);
      return;
    }
    NeverStopReading(bus);
    qDBusRegisterMetaType<QList<QVariantMap>>();
    FMessaging.SetConnection(bus);
    FFactory = new TAutoFactory(bus, FObjects, FMessaging, [this] {
      if (OnLastRelease) OnLastRelease();
    });
    new FactoryAdaptor(FFactory);
    new MessagingAdaptor(FFactory);
    FUniqueName = BusBytes(bus.baseService());
    if (!bus.registerObject(BusText(AutoFactoryPath), FFactory, QDBusConnection::ExportAdaptors)) {
      error = SAutoExportFailed;
    } else {
      const auto reply = bus.interface()->registerService(BusText(FBusName), QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
      if (!reply.isValid())
        error = Format(SAutoNameFailed, FBusName, BusBytes(reply.error().message()));
      else if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        error = Format(SAutoNameTaken, FBusName);
    }
  });
  if (!error.empty()) {
    Stop();
    throw Exception(error);
  }
}

void TAutoServer::StopOnBusThread() {
  QDBusConnection bus(FConnectionName);
  if (FFactory) {
    bus.unregisterObject(BusText(AutoFactoryPath));
    delete FFactory;
    FFactory = nullptr;
    if (bus.isConnected()) bus.interface()->unregisterService(BusText(FBusName));
  }
  FMessaging.SetConnection(QDBusConnection(QString()));
  QDBusConnection::disconnectFromBus(FConnectionName);
  FUniqueName.clear();
  // Freed by the thread as it ends.
  FContext->deleteLater();
}

void TAutoServer::Stop() {
  if (!FThread.isRunning()) return;
  RunOnBusThread([this] { StopOnBusThread(); });
  FThread.quit();
  FThread.wait();
  FContext = nullptr;
}

void TAutoServer::DestroyObjects() {
  if (!FThread.isRunning()) return;
  RunOnBusThread([this] {
    if (FFactory) FFactory->DestroyAll();
  });
}

} // namespace lork
