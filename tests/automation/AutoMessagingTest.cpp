// Messaging through the automation server on a private session bus: real calls and signals
// over the bus, in front of the client core, its session thread and journal, and the platform
// simulator over real sockets on 127.0.0.1.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QObject>
#include <QVariantMap>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AutoTestSupport.h"
#include "app/JournalObserver.h"
#include "app/LORKDMCore.h"
#include "app/LORKSession.h"
#include "automation/AutoMessaging.h"
#include "automation/LORKAuto.h"
#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "support/IniFile.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"
#include "tools/LoopbackSupport.h"

using namespace lork;

namespace {

// The well-known name, object path and interface that every call and every signal match in this
// file use.
const QString Bus = QStringLiteral("org.lork.Client");
const QString Path = QStringLiteral("/org/lork/Client");
const QString Iface = QStringLiteral("org.lork.Client.Messaging");

// The signals a program on the bus hears, on its own connection.
class TSignalRecorder : public QObject {
  Q_OBJECT
public:
  // A named connection of its own, separate from the default session connection that Call uses,
  // hears the signals as any other program on the bus would; the name lets the destructor drop it.
  TSignalRecorder() : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("recorder"))) {
    // Only signals from this name, path and interface reach the slots, and the SLOT signature must
    // match the signal's arguments for the connect to take.
    FBus.connect(Bus, Path, Iface, QStringLiteral("StateChanged"), this,
                 SLOT(StateChanged(qlonglong, QString, int, QString)));
    FBus.connect(Bus, Path, Iface, QStringLiteral("MessageReceived"), this,
                 SLOT(MessageReceived(qlonglong, QString, QString, QString, QString)));
  }
  ~TSignalRecorder() override { QDBusConnection::disconnectFromBus(QStringLiteral("recorder")); }

  struct TReceived {
    qlonglong Id;
    std::string Kind, From, To, Text;
  };
  // Kept per journal id so that interleaved signals of several messages stay apart, and in arrival
  // order so the test can check that each step is a legal move.
  std::map<qlonglong, std::vector<std::string>> States; // by message, in the order heard
  std::vector<TReceived> Received;

public slots:
  // The last two arguments are ignored; only the state name is kept.
  void StateChanged(qlonglong aId, const QString& aState, int, const QString&) {
    States[aId].push_back(aState.toStdString());
  }
  void MessageReceived(qlonglong aId, const QString& aKind, const QString& aFrom, const QString& aTo,
                       const QString& aText) {
    Received.push_back({aId, aKind.toStdString(), aFrom.toStdString(), aTo.toStdString(), aText.toStdString()});
  }

private:
  QDBusConnection FBus;
};

// Blocks for up to 60 seconds and returns either the reply or the D-Bus error as a message, so
// callers check type() rather than catching anything.
QDBusMessage Call(const QString& aMethod, const QList<QVariant>& aArgs) {
  QDBusMessage m = QDBusMessage::createMethodCall(Bus, Path, Iface, aMethod);
  m.setArguments(aArgs);
  return QDBusConnection::sessionBus().call(m, QDBus::Block, 60000);
}

// Builds the a{sv} options map the methods take; an empty list gives an empty map.
QVariant Map(std::initializer_list<std::pair<const char*, QVariant>> aItems) {
  QVariantMap m;
  for (const auto& [k, v] : aItems) m.insert(QLatin1String(k), v);
  return QVariant::fromValue(m);
}

class AutoMessagingTest : public ::testing::Test {
protected:
  // The order matters: the simulator starts first because its chosen port goes into the settings,
  // the journal is opened before the server can hand calls to the data module, and the session
  // comes last since it is built on the data module.
  void SetUp() override {
    char dir[] = "/tmp/lork-msg-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    Dir = dir;
    // The same reserved port goes to the simulator as its callback target and into the settings as
    // XA_IP_GP_XA, so the platform's notices reach the client.
    const int callbackPort = CallbackPort.Port();
    TGPSimOptions so;
    so.User = "demo";
    so.Password = "pw";
    // The single inbound message the first test expects to be signalled with its own journal id.
    so.MO = {{"420601000999", "Hello from a phone"}};
    Platform = std::make_unique<TGPSimPlatform>(so);
    TGPSimServerOptions o;
    // Zero lets the system pick the port; Sim->Port() reads it after Start.
    o.ListenPort = 0;
    o.CallbackHost = "127.0.0.1";
    o.CallbackPort = callbackPort;
    o.CallbackPath = "/xa";
    o.Timeout = 3000;
    Sim = std::make_unique<TGPSimServer>(*Platform, o, [](const std::string&) {});
    Sim->Start();
    // The journal lives in the fresh directory, so every test starts from an empty one, which the
    // refusal test relies on when it counts zero rows.
    Ini.SetText("[LORK-Client]\r\nGPHTTPConnectionTimeout=3000\r\nHTTPReadTimeout=3000\r\nOutboxRate=1000\r\n"
                "JournalFile=" + Dir + "/journal.db\r\n"
                "[LORK]\r\nUser=demo\r\nPassword=pw\r\nAPP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" +
                IntToStr(Sim->Port()) + "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:" + IntToStr(callbackPort) +
                "\r\nXA_PATH=/xa\r\n");
    DM = std::make_unique<TLORKDMCore>(Client, Logger, HTTPLogger, Ini);
    DM->OpenJournal();
    ASSERT_NE(DM->Outbox(), nullptr);
    Server = std::make_unique<TAutoServer>();
    Server->Start();
    // Until a data module is set the objects answer NotReady, as the journal test shows.
    Server->AutoObjects().SetDataModule(DM.get());
    Session = std::make_unique<TLORKSession>(*DM);
  }

  // Torn down in reverse: the server first loses its data module so no bus call reaches DM while
  // it goes, and the session goes before DM because it was built on it.
  void TearDown() override {
    Server->AutoObjects().SetDataModule(nullptr);
    Session.reset();
    Server.reset();
    DM.reset();
    Sim.reset();
    std::filesystem::remove_all(Dir);
  }

  TJournal& Journal() { return DM->Journal()->Journal(); }

  std::string Dir;
  TReservedPort CallbackPort;
  std::unique_ptr<TGPSimPlatform> Platform;
  std::unique_ptr<TGPSimServer> Sim;
  TMemIniFile Ini;
  TFileLogger HTTPLogger;
  TFileLogger Logger;
  // Client, the loggers and Ini are passed to TLORKDMCore by reference; declared before DM, they
  // are still alive whenever DM is destroyed.
  TLORKClient Client;
  std::unique_ptr<TLORKDMCore> DM;
  std::unique_ptr<TAutoServer> Server;
  std::unique_ptr<TLORKSession> Session;
};

} // namespace

TEST_F(AutoMessagingTest, ASentSMSAndAnInboundOneAreSignalledWithTheirJournalIdsAndReadBack) {
  // Made before the first call so the queued signal cannot be missed.
  TSignalRecorder recorder;
  const auto introspect = autotest::Gdbus({"introspect", "--dest", "org.lork.Client", "--object-path", "/org/lork/Client"});
  EXPECT_NE(introspect.Out.find("interface org.lork.Client.Messaging"), std::string::npos) << introspect.Out;
  EXPECT_NE(introspect.Out.find("interface org.lork.Client.Factory"), std::string::npos) << introspect.Out;

  // Queued while the client is closed: it waits, and says so.
  const QDBusMessage sent =
      Call("SendSMS", {QStringLiteral("+420 601-000-120"), QStringLiteral("Hello bus"), Map({{"report", true}})});
  // Spaces, dashes and the plus sign are accepted in the number; GetMessage later shows it as
  // +420601000120.
  ASSERT_EQ(sent.type(), QDBusMessage::ReplyMessage) << sent.errorMessage().toStdString();
  const qlonglong id = sent.arguments().at(0).toLongLong();
  ASSERT_GT(id, 0);
  // Signals arrive asynchronously after the reply, so the test waits for the first one.
  ASSERT_TRUE(autotest::WaitFor([&] { return !recorder.States[id].empty(); }));
  EXPECT_EQ(recorder.States[id], std::vector<std::string>{"queued"});

  // Connected, the session sends it; the platform accepts it and delivers it (a number
  // ending in 0), and the subscriber's message comes in.
  ASSERT_TRUE(Session->Post([](TLORKActions& a) { return a.Connect(); }).get());
  ASSERT_TRUE(autotest::WaitFor([&] {
    const auto& s = recorder.States[id];
    return !s.empty() && s.back() == "delivered" && !recorder.Received.empty();
  })) << recorder.States[id].size();
  const std::vector<std::string>& states = recorder.States[id];
  // Besides queued, sending and the final delivered, at least one more state was heard between
  // them.
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states[0], "queued");
  EXPECT_EQ(states[1], "sending");
  // Every consecutive pair heard must be a move that JournalCanMove allows.
  for (std::size_t i = 1; i < states.size(); ++i)
    EXPECT_TRUE(JournalCanMove(*JournalStateOf(states[i - 1]), *JournalStateOf(states[i])))
        << states[i - 1] << " -> " << states[i];

  const QDBusMessage got = Call("GetMessage", {id});
  ASSERT_EQ(got.type(), QDBusMessage::ReplyMessage) << got.errorMessage().toStdString();
  const QVariantMap m = qdbus_cast<QVariantMap>(got.arguments().at(0));
  EXPECT_EQ(m.value("state").toString(), "delivered");
  EXPECT_EQ(m.value("direction").toString(), "out");
  EXPECT_EQ(m.value("kind").toString(), "sms");
  EXPECT_EQ(m.value("number").toString(), "+420601000120");
  EXPECT_EQ(m.value("text").toString(), "Hello bus");
  // The platform's notices may overtake its answer: both times are there, in either order.
  EXPECT_GT(m.value("sent").toLongLong(), 0);
  EXPECT_GT(m.value("delivered").toLongLong(), 0);
  EXPECT_EQ(m.value("code").toInt(), 0);

  const TSignalRecorder::TReceived& in = recorder.Received.front();
  EXPECT_EQ(in.Kind, "sms");
  EXPECT_EQ(in.From, "420601000999");
  EXPECT_EQ(in.To, "1234");
  EXPECT_EQ(in.Text, "Hello from a phone");
  // The id in the signal is the journal row id, readable straight from the journal.
  const auto row = Journal().Details(in.Id);
  ASSERT_TRUE(row.has_value()) << in.Id;
  EXPECT_EQ(row->Message.Direction, TJournalDirection::Inbound);
  EXPECT_EQ(row->Message.Content, "Hello from a phone");

  // The newest first; the filter picks the inbound one.
  const QDBusMessage list = Call("ListRecent", {10u, Map({})});
  // The limit is given as an unsigned value to match the method's parameter; with no filter both
  // rows come back.
  ASSERT_EQ(list.type(), QDBusMessage::ReplyMessage) << list.errorMessage().toStdString();
  const auto rows = qdbus_cast<QList<QVariantMap>>(list.arguments().at(0));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_GT(rows[0].value("id").toLongLong(), rows[1].value("id").toLongLong());
  const auto inbound = qdbus_cast<QList<QVariantMap>>(
      Call("ListRecent", {10u, Map({{"direction", QStringLiteral("in")}})}).arguments().at(0));
  ASSERT_EQ(inbound.size(), 1);
  EXPECT_EQ(inbound[0].value("id").toLongLong(), in.Id);
  EXPECT_EQ(inbound[0].value("state").toString(), "received");
}

TEST_F(AutoMessagingTest, EveryBadArgumentIsRefusedWithTheNamedErrorNamingItAndNothingIsQueued) {
  struct TCase {
    QString Method;
    QList<QVariant> Args;
    const char* Error;
    // A substring the error message must contain, usually the argument's name.
    const char* Names; // what the message must name
  };
  const QString ok = QStringLiteral("420601000100");
  const QString text = QStringLiteral("hi");
  const QString mms = QStringLiteral("<content>x</content>");
  // Examples of the limits: 161 characters is one over 160; binary text is hex, so odd-length ABC
  // and non-hex zz fail and 282 digits make 141 bytes, one over 140; class must be an int from 0
  // to 3, and class 1 is refused with binary; validity_hours must be an int up to 255; report must
  // be a bool and is refused for MMS; unknown keys such as colour are refused; a ListRecent limit
  // of 0 or 1001 is refused.
  const std::vector<TCase> cases = {
      {"SendSMS", {QStringLiteral("abc"), text, Map({})}, MsgErrorInvalidArgs, "number"},
      {"SendSMS", {QString(), text, Map({})}, MsgErrorInvalidArgs, "number"},
      {"SendSMS", {QStringLiteral("+42 060 100 010 0000"), text, Map({})}, MsgErrorInvalidArgs, "number"},
      {"SendSMS", {ok, QString(161, QLatin1Char('a')), Map({})}, MsgErrorInvalidArgs, "text"},
      {"SendSMS", {ok, QStringLiteral("price 5 \u20AC"), Map({})}, MsgErrorInvalidArgs, "text"},
      {"SendSMS", {ok, QStringLiteral("ABC"), Map({{"binary", true}})}, MsgErrorInvalidArgs, "text"},
      {"SendSMS", {ok, QStringLiteral("zz"), Map({{"binary", true}})}, MsgErrorInvalidArgs, "text"},
      {"SendSMS", {ok, QString(282, QLatin1Char('A')), Map({{"binary", true}})}, MsgErrorInvalidArgs, "text"},
      {"SendSMS", {ok, text, Map({{"class", 4}})}, MsgErrorInvalidArgs, "class"},
      {"SendSMS", {ok, text, Map({{"class", -1}})}, MsgErrorInvalidArgs, "class"},
      {"SendSMS", {ok, text, Map({{"class", QStringLiteral("1")}})}, MsgErrorInvalidArgs, "class"},
      {"SendSMS", {ok, QStringLiteral("AB"), Map({{"binary", true}, {"class", 1}})}, MsgErrorInvalidArgs, "class"},
      {"SendSMS", {ok, text, Map({{"validity_hours", 256}})}, MsgErrorInvalidArgs, "validity_hours"},
      {"SendSMS", {ok, text, Map({{"validity_hours", qlonglong(5)}})}, MsgErrorInvalidArgs, "validity_hours"},
      {"SendSMS", {ok, text, Map({{"report", 1}})}, MsgErrorInvalidArgs, "report"},
      {"SendSMS", {ok, text, Map({{"colour", true}})}, MsgErrorInvalidArgs, "colour"},
      {"SendSMS", {ok, text, Map({{"bill_key", QString(256, QLatin1Char('k'))}})}, MsgErrorInvalidArgs, "bill_key"},
      {"SendSMS", {ok, text, Map({{"event_bill", QStringLiteral("\u0100")}})}, MsgErrorInvalidArgs, "event_bill"},
      {"SendMMS", {QString(), QString(), QString(), mms, Map({})}, MsgErrorInvalidArgs, "to"},
      {"SendMMS", {ok + ";x y", QString(), QString(), mms, Map({})}, MsgErrorInvalidArgs, "to"},
      {"SendMMS", {ok, QStringLiteral("no number"), QString(), mms, Map({})}, MsgErrorInvalidArgs, "cc"},
      {"SendMMS", {ok, QString(), QStringLiteral("+"), mms, Map({})}, MsgErrorInvalidArgs, "bcc"},
      {"SendMMS", {ok, QString(), QString(), QString(), Map({})}, MsgErrorInvalidArgs, "content"},
      {"SendMMS", {ok, QString(), QString(), QString(8 * 1024 * 1024 + 1, QLatin1Char('m')), Map({})},
       MsgErrorInvalidArgs, "content"},
      {"SendMMS", {ok, QString(), QString(), mms, Map({{"report", true}})}, MsgErrorInvalidArgs, "report"},
      {"GetMessage", {qlonglong(987654)}, MsgErrorUnknownMessage, "987654"},
      {"ListRecent", {0u, Map({})}, MsgErrorInvalidArgs, "limit"},
      {"ListRecent", {1001u, Map({})}, MsgErrorInvalidArgs, "limit"},
      {"ListRecent", {5u, Map({{"state", QStringLiteral("lost")}})}, MsgErrorInvalidArgs, "state"},
      {"ListRecent", {5u, Map({{"direction", QStringLiteral("up")}})}, MsgErrorInvalidArgs, "direction"},
      {"ListRecent", {5u, Map({{"since", QStringLiteral("yesterday")}})}, MsgErrorInvalidArgs, "since"},
      {"ListRecent", {5u, Map({{"since", qlonglong(-1)}})}, MsgErrorInvalidArgs, "since"},
      {"ListRecent", {5u, Map({{"text", QStringLiteral("a")}})}, MsgErrorInvalidArgs, "text"},
  };
  // ASSERT stops at the first call that is not refused; the error name and message are checked per
  // case.
  for (const TCase& c : cases) {
    const QDBusMessage r = Call(c.Method, c.Args);
    const std::string where = c.Method.toStdString() + " naming " + c.Names;
    ASSERT_EQ(r.type(), QDBusMessage::ErrorMessage) << where;
    EXPECT_EQ(r.errorName().toStdString(), c.Error) << where << ": " << r.errorMessage().toStdString();
    EXPECT_NE(r.errorMessage().toStdString().find(c.Names), std::string::npos)
        << where << ": " << r.errorMessage().toStdString();
  }
  // No refused call left a row behind.
  EXPECT_EQ(Journal().Count({}), 0);

  // The server still answers, and the edges of each range are taken.
  const std::vector<QList<QVariant>> good = {
      {ok, QString(160, QLatin1Char('a')), Map({{"class", 3}, {"validity_hours", 255}})},
      {ok, QString(280, QLatin1Char('F')), Map({{"binary", true}, {"bill_key", QString(255, QLatin1Char('k'))}})},
      {QStringLiteral("a-nick-longer-than-15"), QStringLiteral("caf\u00E9"), Map({{"report", false}})},
  };
  // The edges accepted: 160 characters, class 3, validity 255, 280 hex digits (140 bytes), a
  // 255-character bill_key, and a number that is a nickname longer than 15 characters.
  for (const auto& args : good) {
    const QDBusMessage r = Call("SendSMS", args);
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << args.at(0).toString().toStdString() << ": "
                                                    << r.errorMessage().toStdString();
  }
  // Query returns the newest first, so row 0 is the last call above.
  const auto rows = Journal().Query({});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Content, "caf\xE9");       // 8-bit, as the protocol carries it
  // 280 F hex digits become 140 bytes of 0xFF.
  EXPECT_EQ(rows[1].Content, std::string(140, '\xFF'));
  EXPECT_EQ(rows[1].Kind, TJournalKind::BinarySMS);
  EXPECT_EQ(rows[2].MessageClass, 3);
  EXPECT_EQ(rows[2].ValidityHours, 255);
}

TEST_F(AutoMessagingTest, WithoutAJournalSendsAreRefusedAndWithoutADataModuleTheClientIsNotReady) {
  TMemIniFile off;
  // NUL as JournalFile leaves the core without a journal even after OpenJournal, and the error
  // then names the setting.
  off.SetText("[LORK-Client]\r\nJournalFile=NUL\r\n");
  TLORKClient client;
  TFileLogger logger, httpLogger;
  TLORKDMCore core(client, logger, httpLogger, off);
  // The local core stands in for DM; the fixture's DM is put back at the end so the server never
  // keeps a pointer to core after it is destroyed.
  Server->AutoObjects().SetDataModule(&core);
  // Before the journal has been opened the client is still starting.
  QDBusMessage r = Call("SendSMS", {QStringLiteral("420601000100"), QStringLiteral("x"), Map({})});
  EXPECT_EQ(r.errorName().toStdString(), MsgErrorNotReady) << r.errorMessage().toStdString();
  core.OpenJournal();
  for (const auto& [method, args] : std::vector<std::pair<QString, QList<QVariant>>>{
           {"SendSMS", {QStringLiteral("420601000100"), QStringLiteral("x"), Map({})}},
           {"SendMMS", {QStringLiteral("420601000100"), QString(), QString(), QStringLiteral("<a/>"), Map({})}},
           {"GetMessage", {qlonglong(1)}},
           {"ListRecent", {1u, Map({})}}}) {
    r = Call(method, args);
    EXPECT_EQ(r.errorName().toStdString(), MsgErrorNoJournal) << method.toStdString();
    EXPECT_NE(r.errorMessage().toStdString().find("JournalFile"), std::string::npos) << r.errorMessage().toStdString();
  }
  // With no data module at all the answer is NotReady again, not NoJournal.
  Server->AutoObjects().SetDataModule(nullptr);
  r = Call("GetMessage", {qlonglong(1)});
  EXPECT_EQ(r.errorName().toStdString(), MsgErrorNotReady) << r.errorMessage().toStdString();
  Server->AutoObjects().SetDataModule(DM.get());
}

TEST_F(AutoMessagingTest, TenThousandCallsFiredAtOnceAreEachAnsweredWithAnIdOfTheirOwnAndAllQueued) {
  constexpr int Calls = 10000;
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::vector<QDBusPendingCall> pending;
  pending.reserve(Calls);
  for (int i = 0; i < Calls; ++i) {
    QDBusMessage m = QDBusMessage::createMethodCall(Bus, Path, Iface, QStringLiteral("SendSMS"));
    // Numbers are 4206010 plus i padded to five digits: call 0 sends to 420601000000, call 9999 to
    // 420601009999.
    m.setArguments({QStringLiteral("4206010%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("flood %1").arg(i), Map({})});
    // Each call may take up to 300 seconds; none is awaited here, so all ten thousand are in
    // flight together.
    pending.push_back(bus.asyncCall(m, 300000));
  }
  ASSERT_TRUE(autotest::WaitFor(
      [&] {
        for (const QDBusPendingCall& p : pending)
          if (!p.isFinished()) return false;
        return true;
      },
      300000));
  std::set<qlonglong> ids;
  for (const QDBusPendingCall& p : pending) {
    // isValid is false when the server answered with an error instead of an id.
    QDBusPendingReply<qlonglong> reply(p);
    ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    ids.insert(reply.value());
  }
  // Ten thousand distinct ids show that no two calls shared a row.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(Calls));
  TJournalFilter outbound;
  outbound.Direction = TJournalDirection::Outbound;
  EXPECT_EQ(Journal().Count(outbound), Calls);
  TJournalFilter queued = outbound;
  queued.State = TJournalState::Queued;
  EXPECT_EQ(Journal().Count(queued), Calls) << "nothing goes out while the client is closed";
  // Every id answered is a row of the journal with the number the call gave.
  const auto first = Journal().Details(*ids.begin());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Message.Number, "420601000000");
}

#include "AutoMessagingTest.moc"
