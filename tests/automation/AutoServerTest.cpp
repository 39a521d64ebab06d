// The automation server on a private session bus, driven by real clients (gdbus and the
// holder program), in front of the client core and the platform simulator over real
// sockets on 127.0.0.1. The test thread plays the GUI thread: it runs the maintenance tick.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "AutoTestSupport.h"
#include "app/LORKDMCore.h"
#include "automation/AutoRegistration.h"
#include "automation/LORKAuto.h"
#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "support/IniFile.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"
#include "tools/LoopbackSupport.h"

using namespace lork;
using autotest::GetProperty;
using autotest::Gdbus;
using autotest::SetProperty;
using autotest::THolder;


namespace {

const std::string Bus = "org.lork.Client";

class AutoServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    const int callbackPort = CallbackPort.Port();
    autotest::StartSimulator(callbackPort, Platform, Sim);
    Ini.SetText("[LORK-Client]\r\nGPHTTPConnectionTimeout=3000\r\nHTTPReadTimeout=3000\r\n"
                "[LORK]\r\nUser=demo\r\nPassword=pw\r\nAPP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" +
                IntToStr(Sim->Port()) + "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:" + IntToStr(callbackPort) +
                "\r\nXA_PATH=/xa\r\n");
    DM = std::make_unique<TLORKDMCore>(Client, Logger, HTTPLogger, Ini);
    Server = std::make_unique<TAutoServer>();
    Server->OnLastRelease = [this] { ++LastReleases; };
    Server->Start();
    Server->AutoObjects().SetDataModule(DM.get());
    DM->Events().Subscribe([this](const TSessionEvent& aEvent) {
      if (std::holds_alternative<TEvConnected>(aEvent) || std::holds_alternative<TEvDisconnected>(aEvent))
        ++ConnectionChanges;
    });
  }

  void TearDown() override {
    // As the program goes down: the data module leaves, then its objects, then the server.
    Server->AutoObjects().SetDataModule(nullptr);
    Server->DestroyObjects();
    Server.reset();
    DM.reset();
    Sim.reset();
  }

  TAutoObjects& Objects() { return Server->AutoObjects(); }
  std::string Active(const std::string& aPath) { return GetProperty(Bus, aPath, "Active").Out; }

  TReservedPort CallbackPort; // the client listens there; the simulator is told it first
  std::unique_ptr<TGPSimPlatform> Platform;
  std::unique_ptr<TGPSimServer> Sim;
  TMemIniFile Ini;
  TFileLogger HTTPLogger;
  TFileLogger Logger;
  TLORKClient Client;
  std::unique_ptr<TLORKDMCore> DM;
  std::unique_ptr<TAutoServer> Server;
  std::atomic<int> LastReleases{0};
  int ConnectionChanges = 0;
};

const std::string False = "(<false>,)\n";
const std::string True = "(<true>,)\n";

} // namespace

TEST_F(AutoServerTest, TheFactoryAndTheObjectsServeTheInterfacesOfTheInterfaceFile) {
  const auto factory = Gdbus({"introspect", "--dest", Bus, "--object-path", AutoFactoryPath});
  ASSERT_EQ(factory.ExitCode, 0) << factory.Err;
  EXPECT_NE(factory.Out.find("interface org.lork.Client.Factory"), std::string::npos) << factory.Out;
  EXPECT_NE(factory.Out.find("CreateObject(out o object)"), std::string::npos) << factory.Out;

  THolder holder;
  const std::string path = holder.Create();
  ASSERT_EQ(path.rfind(AutoObjectPathPrefix, 0), 0u) << path;
  const auto object = Gdbus({"introspect", "--dest", Bus, "--object-path", path});
  ASSERT_EQ(object.ExitCode, 0) << object.Err;
  for (const char* part : {"interface org.lork.Client.IAutoLORK", "Release();", "readwrite b Active",
                           "readonly s PhoneNumber"})
    EXPECT_NE(object.Out.find(part), std::string::npos) << part << "\n" << object.Out;
  // The events interface is described but no object carries it.
  EXPECT_EQ(object.Out.find("IAutoLORKEvents"), std::string::npos) << object.Out;

  // What registration writes out is the file of the sources, byte for byte.
  QFile source(QStringLiteral(LORK_AUTO_XML_PATH));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  EXPECT_EQ(source.readAll().toStdString(), AutoInterfaceXml());
  EXPECT_NE(AutoInterfaceXml().find("<interface name=\"org.lork.Client.IAutoLORKEvents\">\n  </interface>"),
            std::string::npos);
}

TEST_F(AutoServerTest, CreationWhileClosedOpensTheClientWithinOneTickAndActiveFollowsTheClient) {
  THolder holder;
  const std::string path = holder.Create();
  ASSERT_EQ(path.rfind(AutoObjectPathPrefix, 0), 0u) << path;
  EXPECT_EQ(Objects().Paths(), std::vector<std::string>{path});
  EXPECT_EQ(DM->PendingConnects(), 1);
  EXPECT_EQ(Active(path), False);

  DM->Tick();
  EXPECT_TRUE(Client.Active());
  EXPECT_EQ(DM->PendingConnects(), 0);
  EXPECT_EQ(Active(path), True);

  Client.Close();
  EXPECT_EQ(Active(path), False);
  // Each open and close told the objects, and they are still there.
  EXPECT_EQ(ConnectionChanges, 2);
  EXPECT_EQ(Objects().Count(), 1);
}

TEST_F(AutoServerTest, WritingActiveSucceedsAndChangesNothing) {
  THolder holder;
  const std::string path = holder.Create();
  DM->Tick(); // serves the creation's connect
  ASSERT_TRUE(Client.Active());

  struct TCase {
    const char* Value;
    bool Open;
  };
  for (const TCase c : {TCase{"<false>", true}, TCase{"<true>", false}, TCase{"<false>", false}}) {
    if (Client.Active() != c.Open) Client.SetActive(c.Open);
    const auto set = SetProperty(Bus, path, "Active", c.Value);
    EXPECT_EQ(set.ExitCode, 0) << c.Value << " " << set.Err;
    for (int i = 0; i < 3; ++i) DM->Tick();
    EXPECT_EQ(Client.Active(), c.Open) << c.Value;
    EXPECT_EQ(Active(path), c.Open ? True : False) << c.Value;
  }
}

TEST_F(AutoServerTest, PhoneNumberIsEmptyAndCannotBeWritten) {
  THolder holder;
  const std::string path = holder.Create();
  DM->Tick();
  const auto get = GetProperty(Bus, path, "PhoneNumber");
  EXPECT_EQ(get.ExitCode, 0) << get.Err;
  EXPECT_EQ(get.Out, "(<''>,)\n");
  EXPECT_NE(SetProperty(Bus, path, "PhoneNumber", "<'601000000'>").ExitCode, 0);
  EXPECT_EQ(GetProperty(Bus, path, "PhoneNumber").Out, "(<''>,)\n");
}

TEST_F(AutoServerTest, TwoClientsGetTwoObjectsAndReleasingOneLeavesTheOther) {
  THolder first, second;
  const std::string a = first.Create();
  const std::string b = second.Create();
  ASSERT_EQ(a.rfind(AutoObjectPathPrefix, 0), 0u) << a;
  ASSERT_EQ(b.rfind(AutoObjectPathPrefix, 0), 0u) << b;
  EXPECT_NE(a, b);
  EXPECT_EQ(Objects().Paths(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(DM->PendingConnects(), 2);

  // Only the creator's release counts: another program's is answered and ignored.
  EXPECT_EQ(second.Release(a), "ok");
  const auto stranger = Gdbus({"call", "--dest", Bus, "--object-path", a, "--method", "org.lork.Client.IAutoLORK.Release"});
  EXPECT_EQ(stranger.ExitCode, 0) << stranger.Err;
  EXPECT_EQ(Objects().Paths(), (std::vector<std::string>{a, b}));

  EXPECT_EQ(first.Release(a), "ok");
  EXPECT_EQ(Objects().Paths(), std::vector<std::string>{b});
  EXPECT_EQ(LastReleases, 0);
  EXPECT_NE(GetProperty(Bus, a, "Active").ExitCode, 0) << "the released object still answers";
  EXPECT_EQ(Active(b), False);

  EXPECT_EQ(second.Release(b), "ok");
  EXPECT_EQ(Objects().Count(), 0);
  EXPECT_EQ(LastReleases, 1);
}

TEST_F(AutoServerTest, AClientThatDiesReleasesItsObjects) {
  THolder survivor, victim;
  const std::string kept = survivor.Create();
  const std::string lost1 = victim.Create();
  const std::string lost2 = victim.Create();
  ASSERT_EQ(Objects().Count(), 3);

  victim.Kill();
  EXPECT_TRUE(autotest::WaitFor([&] { return Objects().Count() == 1; })) << Objects().Count();
  EXPECT_EQ(Objects().Paths(), std::vector<std::string>{kept});
  EXPECT_NE(GetProperty(Bus, lost1, "Active").ExitCode, 0);
  EXPECT_NE(GetProperty(Bus, lost2, "Active").ExitCode, 0);
  EXPECT_EQ(LastReleases, 0);

  survivor.Kill();
  EXPECT_TRUE(autotest::WaitFor([&] { return LastReleases == 1; }));
  EXPECT_EQ(Objects().Count(), 0);
}

TEST_F(AutoServerTest, AOneShotCallerStillMakesTheClientConnect) {
  // gdbus leaves the bus as soon as it has the answer, and its object goes with it; the
  // connect it asked for is served all the same.
  const auto created = Gdbus({"call", "--dest", Bus, "--object-path", AutoFactoryPath, "--method",
                              "org.lork.Client.Factory.CreateObject"});
  ASSERT_EQ(created.ExitCode, 0) << created.Err;
  EXPECT_EQ(created.Out.rfind("(objectpath '/org/lork/Client/AutoLORK/", 0), 0u) << created.Out;
  EXPECT_TRUE(autotest::WaitFor([&] { return LastReleases == 1; }));
  EXPECT_EQ(Objects().Count(), 0);
  DM->Tick();
  EXPECT_TRUE(Client.Active());
}

TEST_F(AutoServerTest, AReleasedObjectTakesItsPendingConnectAlong) {
  struct TCase {
    const char* Name;
    int Released; // made and released by their creator before any tick
    int Kept;     // made afterwards and kept
  };
  for (const TCase c : {TCase{"one released", 1, 0}, TCase{"three hundred released", 300, 0},
                        TCase{"two released, one kept", 2, 1}}) {
    THolder holder;
    for (int i = 0; i < c.Released; ++i) {
      const std::string path = holder.Create();
      ASSERT_EQ(holder.Release(path), "ok") << c.Name << " " << path;
    }
    for (int i = 0; i < c.Kept; ++i) holder.Create();
    EXPECT_EQ(DM->PendingConnects(), c.Kept) << c.Name;
    for (int i = 0; i < 5; ++i) DM->Tick();
    EXPECT_EQ(Client.Active(), c.Kept > 0) << c.Name;
    // The operator disconnects: no tick undoes it.
    Client.Close();
    for (int i = 0; i < 5; ++i) DM->Tick();
    EXPECT_FALSE(Client.Active()) << c.Name;
  }
}

TEST_F(AutoServerTest, OneShotCallersThatLeftLeaveOneConnectBetweenThem) {
  for (int i = 0; i < 4; ++i) {
    const auto created = Gdbus({"call", "--dest", Bus, "--object-path", AutoFactoryPath, "--method",
                                "org.lork.Client.Factory.CreateObject"});
    ASSERT_EQ(created.ExitCode, 0) << created.Err;
  }
  EXPECT_TRUE(autotest::WaitFor([&] { return LastReleases == 4; })) << LastReleases;
  EXPECT_EQ(DM->PendingConnects(), 1);
  DM->Tick();
  EXPECT_TRUE(Client.Active());
  Client.Close();
  for (int i = 0; i < 5; ++i) DM->Tick();
  EXPECT_FALSE(Client.Active());
}

TEST_F(AutoServerTest, CreationWaitsForTheDataModuleAndIsRefusedOnceItIsGone) {
  TAutoServer early("org.lork.Client.Early");
  early.Start();
  THolder holder;
  holder.Send("create org.lork.Client.Early");
  // No answer while there is no data module ...
  EXPECT_EQ(holder.ReadLine(300), "");
  EXPECT_EQ(early.AutoObjects().Count(), 0);
  // ... and the object as soon as it comes.
  early.AutoObjects().SetDataModule(DM.get());
  const std::string path = holder.ReadLine();
  EXPECT_EQ(path.rfind(AutoObjectPathPrefix, 0), 0u) << path;
  EXPECT_EQ(early.AutoObjects().Count(), 1);
  EXPECT_EQ(DM->PendingConnects(), 1);

  early.AutoObjects().SetDataModule(nullptr);
  EXPECT_EQ(holder.Create("org.lork.Client.Early"), std::string("error ") + AutoErrorNotReady);
  early.DestroyObjects();
  EXPECT_EQ(early.AutoObjects().Count(), 0);
}

TEST_F(AutoServerTest, ASecondServerCannotTakeTheNameAndTheFirstKeepsServing) {
  TAutoServer second;
  try {
    second.Start();
    FAIL() << "the name was taken twice";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The bus name org.lork.Client is owned by another program");
  }
  EXPECT_FALSE(second.Started());
  THolder holder;
  EXPECT_EQ(holder.Create().rfind(AutoObjectPathPrefix, 0), 0u);
}

TEST_F(AutoServerTest, ObjectsAreServedWhileTheTickOpensAndClosesTheClient) {
  // Creations and property reads on the bus thread against opens, closes and notices on
  // this thread (a race here is ThreadSanitizer's to find).
  THolder holder;
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(holder.Create());
    DM->Tick();
    EXPECT_EQ(Active(paths.back()), True) << i;
    Client.Close();
  }
  EXPECT_EQ(Objects().Paths(), paths);
  for (const auto& p : paths) EXPECT_EQ(holder.Release(p), "ok");
  EXPECT_EQ(Objects().Count(), 0);
  EXPECT_EQ(LastReleases, 1);
}

TEST_F(AutoServerTest, ShuttingDownDestroysTheObjectsThatAreLeftWithoutCountingARelease) {
  THolder holder;
  const std::string path = holder.Create();
  Server->AutoObjects().SetDataModule(nullptr);
  Server->DestroyObjects();
  EXPECT_EQ(Objects().Count(), 0);
  EXPECT_EQ(LastReleases, 0);
  EXPECT_NE(GetProperty(Bus, path, "Active").ExitCode, 0);
  // The holder's later release finds nothing, and nothing breaks.
  EXPECT_NE(holder.Release(path), "ok");
}

TEST_F(AutoServerTest, AHugeCallLeavesTheServerAnsweringAndFreeingTheObjectsOfClientsThatLeave) {
  // 64 MB is past what libdbus lets a connection hold before it stops reading, until the
  // message is freed. The server's connection must read on all the same, also when the
  // message is freed on the server's bus thread: a creation holds that thread (waiting for
  // the data module) while the huge call arrives, so that the bus thread frees it last.
  const QByteArray huge(64 * 1024 * 1024, 'x');
  const std::string name = "org.lork.Client.Huge";
  const QString bus = QString::fromStdString(name);
  const QString factory = QString::fromLatin1(AutoFactoryPath);
  struct TCase {
    const char* Name;
    QString Interface;
    QString Member;
    QVariantList Arguments;
    const char* Error;
  };
  const TCase cases[] = {
      {"an interface the factory does not have", QStringLiteral("org.example.Other"), QStringLiteral("Take"),
       {huge}, "org.freedesktop.DBus.Error.UnknownInterface"},
      {"CreateObject with an argument it does not take", QString::fromLatin1(AutoFactoryInterface),
       QStringLiteral("CreateObject"), {huge}, "org.freedesktop.DBus.Error.UnknownMethod"},
      {"a property write to the factory", QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
       {QString::fromLatin1(AutoFactoryInterface), QStringLiteral("Huge"),
        QVariant::fromValue(QDBusVariant(QString::fromLatin1(huge)))},
       "org.freedesktop.DBus.Error.UnknownProperty"},
  };
  const QString sender = QStringLiteral("lork-test-huge-sender");
  QDBusConnection big = QDBusConnection::connectToBus(QDBusConnection::SessionBus, sender);
  ASSERT_TRUE(big.isConnected());
  for (const TCase& c : cases) {
    TAutoServer server(name);
    server.Start();
    {
      THolder holder;
      holder.Send("create " + name); // holds the bus thread until the data module comes
      auto call = QDBusMessage::createMethodCall(bus, factory, c.Interface, c.Member);
      call.setArguments(c.Arguments);
      QDBusPendingCall pending = big.asyncCall(call, 60000);
      // Answered by the bus library on its own thread, after it has read the huge call and
      // handed it to the server's bus thread.
      const QDBusMessage nobody = big.call(
          QDBusMessage::createMethodCall(bus, QStringLiteral("/nowhere"), QStringLiteral("org.example.Other"),
                                         QStringLiteral("Ping")),
          QDBus::Block, 20000);
      EXPECT_EQ(nobody.type(), QDBusMessage::ErrorMessage) << c.Name << " " << nobody.errorName().toStdString();
      server.AutoObjects().SetDataModule(DM.get());
      const std::string path = holder.ReadLine();
      ASSERT_EQ(path.rfind(AutoObjectPathPrefix, 0), 0u) << c.Name << " " << path;
      pending.waitForFinished();
      EXPECT_EQ(pending.reply().errorName().toStdString(), c.Error)
          << c.Name << ": " << pending.reply().errorMessage().toStdString();

      // Ordinary calls after it, from the same client and from others, answer at once.
      auto get = QDBusMessage::createMethodCall(bus, QString::fromStdString(path),
                                                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
      get << QString::fromLatin1(AutoInterface) << QStringLiteral("PhoneNumber");
      const QDBusMessage phone = big.call(get, QDBus::Block, 5000);
      EXPECT_EQ(phone.type(), QDBusMessage::ReplyMessage) << c.Name << ": " << phone.errorName().toStdString();
      const std::string second = holder.Create(name);
      EXPECT_EQ(second.rfind(AutoObjectPathPrefix, 0), 0u) << c.Name << " " << second;
      EXPECT_EQ(server.AutoObjects().Count(), 2) << c.Name;
    } // the holder leaves the bus: its objects must go with it
    EXPECT_TRUE(autotest::WaitFor([&] { return server.AutoObjects().Count() == 0; }))
        << c.Name << ": " << server.AutoObjects().Count();
    server.AutoObjects().SetDataModule(nullptr);
    server.DestroyObjects();
  }
  QDBusConnection::disconnectFromBus(sender);
}
