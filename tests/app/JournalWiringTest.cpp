// The journal written by the session: inbound messages through the real callback path are
// committed before the answer, the operator's sends move through their states as the
// platform's answer and notices come, a notice for an unknown id and a journal that fails
// never cost the platform its 200.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/Journal.h"
#include "app/JournalObserver.h"
#include "app/LORKSession.h"
#include "common/FileSizeLimit.h"
#include "common/WaitFor.h"
#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "net/HTTPClient.h"
#include "support/IniFile.h"
#include "support/TempDir.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"

using namespace lork;

namespace {

// Every document built here starts with this XML declaration and uses CRLF line ends, the form the
// callbacks take in these tests.
const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Joins the declaration, the opening tag aRoot and each line with CRLF, then always closes with
// </message>, so aRoot must open a message element; an empty aLines gives just the opening and
// closing tags.
std::string Doc(const std::string& aRoot, const std::vector<std::string>& aLines) {
  std::string r = Head + aRoot + "\r\n";
  for (const auto& l : aLines) r += l + "\r\n";
  return r + "</message>";
}

// A receive callback for an SMS from aNumber to application address 1234, the APP_ADDR that
// Connect writes into the INI, so the journal row's AppAddr reads 1234.
std::string ReceiveDoc(const std::string& aId, const std::string& aNumber, const std::string& aText) {
  return Doc("<message command=\"receive\" type=\"sms\">",
             {"<id>" + aId + "</id>", "<msisdn>" + aNumber + "</msisdn>", "<appaddr>1234</appaddr>",
              "<content coding=\"text\">" + aText + "</content>", "<receive_date>240507120000</receive_date>"});
}

class JournalWiringTest : public ::testing::Test {
protected:
  // Stops the session before the core and the server go away, since the session was built on
  // *Core; the subscription is dropped while the core still exists, and a Token of 0 means none
  // was made.
  void TearDown() override {
    if (Session) Session->Stop();
    if (Core && Token) Core->Events().Unsubscribe(Token);
    Session.reset();
    Core.reset();
    Server.reset();
  }

  // Starts the simulated platform and its HTTP server with the credentials Connect writes into the
  // INI; everything the server logs is appended to Traffic under Lock, since the tests read
  // Traffic as well.
  void StartPlatform() {
    Sim.User = "demo";
    Sim.Password = "pw";
    Platform = std::make_unique<TGPSimPlatform>(Sim);
    TGPSimServerOptions o;
    o.CallbackHost = "127.0.0.1";
    // The callback port is read through a lambda at each use, not fixed now, because StartPlatform
    // runs before Connect has the client listening, and CallbackPort gives 0 until then.
    o.CallbackPortSource = [this] { return CallbackPort(); };
    o.CallbackPath = "/xa";
    o.Timeout = 3000;
    Server = std::make_unique<TGPSimServer>(*Platform, o, [this](const std::string& aText) {
      std::lock_guard<std::mutex> g(Lock);
      Traffic += aText;
    });
    Server->Start();
  }

  // The port of the first listening address, or 0 when the callback server listens on none.
  int CallbackPort() const {
    const auto listening = Client.CallbackServer()->ListeningAddresses();
    return listening.empty() ? 0 : listening[0].Port;
  }

  // The core with its journal (aJournalFile; the folder's own when empty), an observer of
  // the log lines and journal failures, the session, and the open.
  void Connect(const std::string& aJournalFile = std::string()) {
    // The platform is started once per test, so a test can set Sim before its first Connect, as
    // EachLoginBeginsASessionOfTheJournal does with NakEvery.
    if (!Platform) StartPlatform();
    JournalFile = aJournalFile.empty() ? Dir.File("journal.db") : aJournalFile;
    // XA_IP_GP_XA ends in port 0, so the real callback port is found only through CallbackPort,
    // which both Callback and the server use.
    Ini.SetText("[LORK-Client]\r\nGPHTTPConnectionTimeout=3000\r\nHTTPReadTimeout=3000\r\nJournalFile=" +
                JournalFile + "\r\n[LORK]\r\nUser=demo\r\nPassword=pw\r\nAPP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" +
                IntToStr(Server->Port()) + "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:0\r\nXA_PATH=/xa\r\n");
    Core = std::make_unique<TLORKDMCore>(Client, Logger, HTTPLogger, Ini);
    // Each log line is kept under Lock, since the same lines are read by LinesWith from the test
    // thread.
    Core->OnLogLine = [this](Byte, const std::string& aText) {
      std::lock_guard<std::mutex> g(Lock);
      Lines.push_back(aText);
    };
    // The hooks are set before OpenJournal so that a journal that cannot be opened is already
    // seen: AJournalThatCannotBeMadeIsShownOnceAndTheSessionGoesOn expects exactly one
    // TEvJournalFailure from it.
    Token = Core->Events().Subscribe([this](const TSessionEvent& aEvent) {
      if (const auto* f = std::get_if<TEvJournalFailure>(&aEvent)) {
        std::lock_guard<std::mutex> g(Lock);
        Failures.push_back(f->Message);
      }
    });
    // The journal is opened before the session exists, so the login that the session performs can
    // already be recorded as a journal session.
    Core->OpenJournal();
    Session = std::make_unique<TLORKSession>(*Core, std::chrono::milliseconds(20));
    // The connect runs on the session through Post, whose future carries the action's boolean
    // result.
    ASSERT_TRUE(Session->Post([](TLORKActions& a) { return a.Connect(); }).get());
  }

  // A callback as the platform sends it; the status of its answer.
  int Callback(const std::string& aBody) {
    // A fresh HTTP client per call; a failed post is swallowed, so the status is whatever
    // ResponseCode holds afterwards, and the tests compare it with 200.
    THTTPClient http;
    http.Request().SetContentType("text/xml");
    try {
      http.Post("http://127.0.0.1:" + IntToStr(CallbackPort()) + "/xa", aBody);
    } catch (const std::exception&) {
    }
    return http.ResponseCode();
  }

  // Reads through a second, read-only TJournal on the same file, so a row is seen only once the
  // session's writer has committed it; the rows come newest first, as
  // AFullDiskCostsNoAnswerAndIsShownOnce shows.
  std::vector<TJournalRow> Rows() {
    TJournalOptions o;
    o.Mode = TJournalOptions::Read;
    TJournal reader(JournalFile, o);
    return reader.Query({});
  }
  std::vector<std::string> Failed() {
    std::lock_guard<std::mutex> g(Lock);
    return Failures;
  }
  // Counts the lines containing aPart, each line once however often the part appears in it.
  int LinesWith(const std::string& aPart) {
    std::lock_guard<std::mutex> g(Lock);
    int n = 0;
    for (const std::string& l : Lines) n += l.find(aPart) != std::string::npos;
    return n;
  }

  TTempDir Dir;
  TGPSimOptions Sim;
  std::string JournalFile;
  std::unique_ptr<TGPSimPlatform> Platform;
  std::unique_ptr<TGPSimServer> Server;
  TMemIniFile Ini;
  TFileLogger HTTPLogger;
  TFileLogger Logger;
  TLORKClient Client;
  std::unique_ptr<TLORKDMCore> Core;
  std::unique_ptr<TLORKSession> Session;
  TSessionEventHub::TToken Token = 0;
  std::mutex Lock;
  std::vector<std::string> Lines;
  std::vector<std::string> Failures;
  std::string Traffic; // what the platform logged
};

// Counts non-overlapping occurrences: the search resumes after each match, so "aaaa" holds "aa"
// twice, not three times.
int CountOf(const std::string& aText, const std::string& aPart) {
  int n = 0;
  for (std::size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + aPart.size())) ++n;
  return n;
}

TEST_F(JournalWiringTest, AnInboundMessageIsCommittedWhenItsCallbackIsAnswered) {
  Connect();
  // Five callbacks with ids 700 to 704 and numbers 601000120 to 601000124; each is checked right
  // after its 200, so the newest row must be the one just answered.
  for (int i = 0; i < 5; ++i) {
    const std::string id = std::to_string(700 + i);
    ASSERT_EQ(Callback(ReceiveDoc(id, "60100012" + std::to_string(i), "hello " + id)), 200) << id;
    // read at once, by another connection to the file: no wait
    const std::vector<TJournalRow> rows = Rows();
    ASSERT_FALSE(rows.empty()) << id;
    EXPECT_EQ(rows[0].PlatformId, id);
    EXPECT_EQ(rows[0].Direction, TJournalDirection::Inbound);
    EXPECT_EQ(rows[0].State, TJournalState::Received);
    EXPECT_EQ(rows[0].Content, "hello " + id);
    EXPECT_EQ(rows[0].Number, "60100012" + std::to_string(i));
    EXPECT_EQ(rows[0].AppAddr, "1234");
    EXPECT_TRUE(rows[0].Session.has_value()) << "the login's session";
  }
  EXPECT_TRUE(Failed().empty());
}

// The simulator's outcome by the recipient's last digit; each send with a delivery report.
TEST_F(JournalWiringTest, AnOperatorsSendMovesThroughItsStatesAsTheAnswerAndTheNoticesCome) {
  struct TCase {
    const char* Number;
    TJournalState Final;
    std::vector<TJournalState> Changes; // applied, oldest first, besides "sent"
  };
  using S = TJournalState;
  // The applied changes differ by outcome: a refused send never reaches Accepted, and 601000128,
  // which ends as Sent, gets no change after Sending.
  const std::array<TCase, 5> cases{{
      {"601000120", S::Delivered, {S::Sending, S::Accepted, S::Delivered}},
      {"601000125", S::Failed, {S::Sending, S::Accepted, S::Failed}},
      {"601000126", S::Refused, {S::Sending, S::Refused}},
      {"601000127", S::Failed, {S::Sending, S::Failed}},
      {"601000128", S::Sent, {S::Sending}},
  }};
  Connect();
  for (const TCase& c : cases) {
    TTransmitFields f;
    f.Number = c.Number;
    f.Message = std::string("to ") + c.Number;
    f.DeliveryReport = true;
    f.VPHours = 2;
    f.DCSIndex = 1;
    // Only the refused case makes Transmit report failure; every other case returns true whatever
    // its later outcome.
    const bool refused = c.Final == S::Refused;
    EXPECT_EQ(Session->Post([f](TLORKActions& a) { return a.Transmit(f); }).get(), !refused) << c.Number;
    std::int64_t message = 0;
    TJournalState state = S::Queued;
    // Polls the journal until this number's row reaches its final state; message and state keep
    // the values of the last matching row, and each number is sent only once, so there is one such
    // row.
    const bool settled = WaitFor([&] {
      for (const TJournalRow& r : Rows())
        if (r.Number == c.Number) {
          message = r.Id;
          state = r.State;
        }
      return state == c.Final;
    });
    EXPECT_TRUE(settled) << c.Number << " is " << JournalName(state);
    TJournalOptions o;
    o.Mode = TJournalOptions::Read;
    TJournal reader(JournalFile, o);
    const std::optional<TJournalDetails> d = reader.Details(message);
    ASSERT_TRUE(d.has_value()) << c.Number;
    // The platform's notices may come before its answer: the message's id is on record before
    // the request leaves, so they move it on at once and the answer's "sent" is then kept
    // (not applied). Either way it is on record once, and the notices are the message's own.
    std::vector<S> applied;
    // Sent changes are counted apart from the applied ones because, when the notices beat the
    // answer, the Sent change is on record without being applied.
    int sent = 0;
    for (const TJournalChange& ch : d->Changes) {
      if (ch.State == S::Sent)
        ++sent;
      else if (ch.Applied)
        applied.push_back(ch.State);
    }
    EXPECT_EQ(applied, c.Changes) << c.Number;
    // A refused send has no Sent change and no Sent time; every other one has exactly one Sent
    // change.
    EXPECT_EQ(sent, refused ? 0 : 1) << c.Number;
    if (!refused) {
      EXPECT_NE(d->Message.Sent, 0) << c.Number;
    }
    EXPECT_EQ(d->Message.Content, f.Message);
    EXPECT_TRUE(d->Message.Report);
    EXPECT_EQ(d->Message.MessageClass, 1);
    EXPECT_EQ(d->Message.ValidityHours, 2);
    if (refused) {
      // A refused send keeps the code 53 the simulator answers with instead of an id of ours;
      // every other send records the id its request carried.
      EXPECT_EQ(d->Message.Code, 53) << c.Number;
    } else {
      EXPECT_FALSE(d->Message.OurId.empty()) << c.Number;
    }
  }
  // No notice reached an id the journal did not know, so no row is an orphan.
  for (const TJournalRow& r : Rows()) EXPECT_FALSE(r.Orphan) << r.Number << " " << JournalName(r.State);
  EXPECT_TRUE(Failed().empty());
}

TEST_F(JournalWiringTest, ASendWithoutASessionIsQueuedAndASendMMSAsDelivered) {
  Connect();
  // An MMS through the open session; with the same number that ends as Delivered in the previous
  // test, the row goes to Delivered and gets the platform's message id.
  ASSERT_TRUE(Session->Post([](TLORKActions& a) { return a.SendMMS("601000120", "", "", "<mms/>"); }).get());
  ASSERT_TRUE(WaitFor([&] {
    const auto rows = Rows();
    return !rows.empty() && rows[0].Kind == TJournalKind::MMS && rows[0].State == TJournalState::Delivered;
  }));
  EXPECT_FALSE(Rows()[0].PlatformId.empty()) << "the MMS's message id";

  // The result of Disconnect is not checked; the lambda returns true so that get only waits for it
  // to finish.
  Session->Post([](TLORKActions& a) {
    a.Disconnect();
    return true;
  }).get();
  TTransmitFields f;
  f.Number = "601000120";
  f.Message = "nobody listens";
  bool queued = false;
  // With no session Transmit still returns true: the message goes to the outbox, Queued reports
  // it, and its row stays Queued with one queue line and no failure line.
  EXPECT_TRUE(Session->Post([f, &queued](TLORKActions& a) {
    const bool ok = a.Transmit(f);
    queued = a.Queued();
    return ok;
  }).get());
  EXPECT_TRUE(queued);
  const std::vector<TJournalRow> rows = Rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].Content, "nobody listens");
  EXPECT_EQ(rows[0].State, TJournalState::Queued) << "never sent, so kept for the next session";
  EXPECT_EQ(LinesWith("Queued: will be sent when connected"), 1);
  EXPECT_EQ(LinesWith("Failed"), 0);
  EXPECT_EQ(Core->Outbox()->Length(), 1);
}

// An MMS sent while the client is closed waits in the outbox like an SMS, with its
// content and billing, and the next session sends it once and records its message id.
TEST_F(JournalWiringTest, AnMMSWithoutASessionIsQueuedAndSentByTheNextSession) {
  Connect();
  Session->Post([](TLORKActions& a) {
    a.Disconnect();
    return true;
  }).get();
  bool queued = false;
  // Queued is read in the same posted action, right after the send it describes.
  EXPECT_TRUE(Session->Post([&queued](TLORKActions& a) {
    const bool ok = a.SendMMS("601000121", "EB1", "BK1", "<subject>later</subject>");
    queued = a.Queued();
    return ok;
  }).get());
  EXPECT_TRUE(queued);
  std::vector<TJournalRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Kind, TJournalKind::MMS);
  EXPECT_EQ(rows[0].State, TJournalState::Queued);
  EXPECT_EQ(LinesWith("Queued: will be sent when connected"), 1);
  EXPECT_EQ(LinesWith("Failed"), 0);
  // A later send that goes out says nothing of a queue.
  ASSERT_TRUE(Session->Post([](TLORKActions& a) { return a.Connect(); }).get());
  EXPECT_TRUE(Session->Post([&queued](TLORKActions& a) {
    const bool ok = a.SendMMS("601000122", "", "", "<subject>now</subject>");
    queued = a.Queued();
    return ok;
  }).get());
  EXPECT_FALSE(queued);
  // Waits until both rows, the queued MMS and the new one, are Delivered; the queued one can only
  // go out after the reconnect.
  ASSERT_TRUE(WaitFor([&] {
    for (const TJournalRow& r : Rows())
      if (r.State != TJournalState::Delivered) return false;
    return true;
  })) << "the queued MMS is sent after the open";
  rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const TJournalRow& r : rows) EXPECT_FALSE(r.PlatformId.empty()) << r.Number;
  std::lock_guard<std::mutex> g(Lock);
  // The queued MMS's content and its billing value each reach the platform exactly once, so the
  // next session sent it once and not twice.
  EXPECT_EQ(CountOf(Traffic, "<subject>later</subject>"), 1);
  EXPECT_EQ(CountOf(Traffic, ">BK1<"), 1) << Traffic;
}

// What waits in the outbox goes out once the session is open again, oldest first, with the
// usual lines; a message whose outcome is unknown stays as it is.
TEST_F(JournalWiringTest, TheSessionDrainsTheOutboxAfterAnOpenAndNeverResendsAnUnknownOne) {
  Connect();
  Session->Post([](TLORKActions& a) {
    a.Disconnect();
    return true;
  }).get();
  // A message sent before without an answer.
  TJournalOutbound lost;
  lost.Number = "601000128";
  lost.Content = "maybe delivered";
  // Adds a sent message straight to the journal and marks it Unknown, as if its answer never came;
  // it is not in the outbox, and the drain must leave it alone.
  const std::int64_t unknown = Core->Journal()->Journal().AddOutbound(lost);
  Core->Journal()->Journal().Unknown(unknown, "no answer");
  for (const std::string text : {"first waiting", "second waiting"}) {
    TTransmitFields f;
    f.Number = "601000128";
    f.Message = text;
    ASSERT_TRUE(Session->Post([f](TLORKActions& a) { return a.Transmit(f); }).get()) << text;
  }
  // Only the two transmits wait in the outbox; the Unknown row is not among them.
  ASSERT_EQ(Core->Outbox()->Length(), 2);

  ASSERT_TRUE(Session->Post([](TLORKActions& a) { return a.Connect(); }).get());
  // Done once no row is Queued or Sending, that is once the drain has settled both waiting
  // messages.
  ASSERT_TRUE(WaitFor([&] {
    for (const TJournalRow& r : Rows())
      if (r.State == TJournalState::Queued || r.State == TJournalState::Sending) return false;
    return true;
  }));
  std::string traffic;
  {
    std::lock_guard<std::mutex> g(Lock);
    traffic = Traffic;
  }
  struct TCase {
    std::string Text;
    int Times;     // at the platform
    int SendLines; // the operator's attempt, then the drain's send
  };
  // Each waiting message reaches the platform once and logs two Send lines; the Unknown one never
  // leaves and logs none.
  const std::array<TCase, 3> cases = {{{"first waiting", 1, 2}, {"second waiting", 1, 2}, {"maybe delivered", 0, 0}}};
  for (const TCase& c : cases) {
    EXPECT_EQ(CountOf(traffic, c.Text), c.Times) << c.Text;
    EXPECT_EQ(LinesWith("Send \"601000128\" \"" + c.Text + "\""), c.SendLines) << c.Text;
  }
  // The older waiting message reaches the platform first.
  EXPECT_LT(traffic.find("first waiting"), traffic.find("second waiting"));
  for (const TJournalRow& r : Rows()) {
    EXPECT_FALSE(r.Orphan) << "a notice found its message: " << r.OurId;
    if (r.Content == "maybe delivered") {
      EXPECT_EQ(r.State, TJournalState::Unknown);
    } else {
      EXPECT_NE(r.State, TJournalState::Queued) << r.Content;
      // The id the claim recorded is the one its request carried.
      const std::size_t content = traffic.find(r.Content);
      // The nearest <id> before the content belongs to the request carrying it; comparing
      // OurId.size() + 9 characters covers the 4 of <id>, the id and the 5 of </id>, for example
      // 13 characters for a four-digit id.
      const std::size_t id = traffic.rfind("<id>", content);
      ASSERT_NE(id, std::string::npos) << r.Content;
      EXPECT_EQ(traffic.substr(id, r.OurId.size() + 9), "<id>" + r.OurId + "</id>") << r.Content;
    }
  }
  // Further ticks send nothing more.
  const std::uint64_t ticks = Session->Ticks();
  ASSERT_TRUE(WaitFor([&] { return Session->Ticks() > ticks + 3; }));
  std::lock_guard<std::mutex> g(Lock);
  EXPECT_EQ(CountOf(Traffic, "waiting"), 2);
  EXPECT_EQ(CountOf(Traffic, "maybe delivered"), 0);
}

TEST_F(JournalWiringTest, ANoticeForAnIdNeverSentIsKeptAndAnswered) {
  Connect();
  // Three notices, accepted, receipt and error, each for an id the client never sent.
  const std::array<std::string, 3> notices{
      Doc("<message command=\"accepted\">", {"<id>99999</id>", "<msisdn>601000123</msisdn>", "<err_code>0</err_code>"}),
      Doc("<message command=\"receipt\" type=\"sms\">",
          {"<id>99998</id>", "<msisdn>601000123</msisdn>", "<submit_date>2405071200</submit_date>",
           "<done_date>2405071201</done_date>"}),
      Doc("<message command=\"error\" type=\"sms\">", {"<id>99997</id>", "<err_code>1</err_code>"}),
  };
  for (const std::string& n : notices) EXPECT_EQ(Callback(n), 200) << n;
  int orphans = 0;
  for (const TJournalRow& r : Rows()) orphans += r.Orphan;
  // Each notice is kept as an orphan row instead of being dropped, and still answered with 200.
  EXPECT_EQ(orphans, 3);
  // 99999 appears only in the first notice, so exactly one log line carries it.
  EXPECT_EQ(LinesWith("99999"), 1);
  EXPECT_TRUE(Failed().empty());
}

TEST_F(JournalWiringTest, AJournalThatCannotBeMadeIsShownOnceAndTheSessionGoesOn) {
  // A plain file named blocker stands where the journal's folder would be, so the journal file
  // under it cannot be made.
  TTempDir::Write(Dir.File("blocker"), "a file, not a folder");
  Connect(Dir.File("blocker") + "/journal.db");
  // No journal exists, yet each callback is answered and logged as usual, and the failure is
  // raised once, naming the blocked path.
  EXPECT_EQ(Core->Journal(), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Callback(ReceiveDoc(std::to_string(800 + i), "601000123", "hi")), 200);
  EXPECT_EQ(LinesWith("601000123"), 3) << "logged as always";
  const std::vector<std::string> failures = Failed();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find(Dir.File("blocker")), std::string::npos) << failures[0];
}

TEST_F(JournalWiringTest, AFullDiskCostsNoAnswerAndIsShownOnce) {
  Connect();
  ASSERT_EQ(Callback(ReceiveDoc("900", "601000123", "before")), 200);
  {
    // While full is in scope, the test relies on writes past 1 MiB (1048576 bytes) failing; each
    // 1500 KiB body (1536000 bytes) is over that, so all three journal writes fail.
    TFileSizeLimit full(1024 * 1024);
    ASSERT_TRUE(full.Active());
    const std::string big(1500 * 1024, 'z');
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Callback(ReceiveDoc(std::to_string(901 + i), "601000124", big)), 200) << i;
  }
  EXPECT_EQ(LinesWith("601000124"), 3) << "logged as always";
  const std::vector<std::string> failures = Failed();
  ASSERT_EQ(failures.size(), 1u) << "shown once, not per callback";
  EXPECT_NE(failures[0].find(JournalFile), std::string::npos) << failures[0];
  // Once the limit is gone the journal writes again; the three failed messages are not among the
  // rows, which hold only "before" and "after", newest first.
  ASSERT_EQ(Callback(ReceiveDoc("904", "601000125", "after")), 200);
  const std::vector<TJournalRow> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Content, "after");
  EXPECT_EQ(rows[1].Content, "before");
}

TEST_F(JournalWiringTest, TheJournalOffWritesNothingAndShowsNothing) {
  // NUL as the journal file turns the journal off: no journal object, no failure events, and no
  // file in the temporary folder after a callback and a send.
  Connect("NUL");
  EXPECT_EQ(Core->Journal(), nullptr);
  EXPECT_EQ(Callback(ReceiveDoc("1", "601000123", "hi")), 200);
  TTransmitFields f;
  f.Number = "601000120";
  f.Message = "x";
  EXPECT_TRUE(Session->Post([f](TLORKActions& a) { return a.Transmit(f); }).get());
  EXPECT_TRUE(Failed().empty());
  EXPECT_FALSE(std::filesystem::exists(Dir.File("NUL")));
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

// Each login begins a session of the journal, the re-login after the platform lost the
// session among them: a notice after it is matched on the new session's ids.
TEST_F(JournalWiringTest, EachLoginBeginsASessionOfTheJournal) {
  Sim.NakEvery = 2; // the second send finds the session lost
  Connect();
  // Session ids grow with each login: the first login gives one above 0, and the re-login forced
  // by the second send a larger one.
  const std::int64_t first = Core->Journal()->Session();
  EXPECT_GT(first, 0);
  for (int i = 0; i < 2; ++i) {
    TTransmitFields f;
    f.Number = "60100012" + std::to_string(i);
    f.Message = "send " + std::to_string(i);
    f.DeliveryReport = true;
    EXPECT_TRUE(Session->Post([f](TLORKActions& a) { return a.Transmit(f); }).get()) << i;
  }
  const std::int64_t second = Core->Journal()->Session();
  EXPECT_GT(second, first) << "the re-login began a session";
  // Rows come newest first, so rows[0] is the second send, matched in the re-login's session, and
  // rows[1] the first send, matched in the first session.
  EXPECT_TRUE(WaitFor([&] {
    const auto rows = Rows();
    return rows.size() == 2 && rows[0].State == TJournalState::Delivered && rows[0].Session == second &&
           rows[1].State == TJournalState::Delivered && rows[1].Session == first;
  })) << "each matched in its own session";
}

} // namespace
