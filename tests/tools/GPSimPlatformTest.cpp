/*
 * Drives TGPSimPlatform, an in-process simulated platform, with requests built through TLORKXML
 * and checks both its answers and the callback documents it queues. The fixture copies each
 * request and answer through Data and SetData, so only what survives the text form is seen. It
 * counts calls of OnConnectCallback and lets a test make that hook fail. Tests call Hello before
 * other requests, since outside a session the simulator answers nak. TakeCallbacks then hands back
 * the queued accepted, receipt, error and receive documents in order.
 */
#include "tools/GPSimPlatform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lork/LORKValues.h"

using namespace lork;

namespace {

// "yymmddhhnnss" as the platform writes it.
TDateTime PlatformDate(const std::string& aText) {
  // Any other length gives 0, so a missing or malformed date fails the nearness check; std::stoi
  // throws on non-digit text.
  if (aText.size() != 12) return 0;
  auto two = [&](int i) { return std::stoi(aText.substr(i, 2)); };
  // Two-digit years are counted from 2000, and milliseconds are zero.
  return EncodeDate(2000 + two(0), two(2), two(4)) + EncodeTime(two(6), two(8), two(10), 0);
}

// Builds requests as the client does and passes every document through its XML text both
// ways, as the wire would.
class GPSimPlatformTest : public ::testing::Test {
protected:
  // Every test starts with a default simulator; a test needing options calls Reset again, which
  // replaces the simulator and all its state.
  GPSimPlatformTest() { Reset({}); }

  void Reset(TGPSimOptions aOptions) {
    // Empty credentials are replaced so that Hello's defaults match, which means a test cannot
    // configure an empty user or password here.
    if (aOptions.User.empty()) aOptions.User = "demo";
    if (aOptions.Password.empty()) aOptions.Password = "s3cret";
    Sim = std::make_unique<TGPSimPlatform>(aOptions);
    // The hook counts each attempt and answers CallbackReachable, which a test sets before Hello
    // to make the callback unreachable.
    Sim->OnConnectCallback = [this] {
      ++CallbackConnects;
      return CallbackReachable;
    };
  }

  // Handle writes its answer into the request object it is given, so the answer is rebuilt from
  // that object's text after the call.
  TLORKXML Call(const TLORKXML& aRequest) {
    TLORKXML request;
    request.SetData(aRequest.Data());
    Sim->Handle(request);
    TLORKXML answer;
    answer.SetData(request.Data());
    return answer;
  }

  TLORKXML Hello(const std::string& aUser = "demo", const std::string& aPassword = "s3cret") {
    TLORKXML x;
    x.SetCommand("hello");
    // Credentials are escaped as a client sends them, so names or passwords with special
    // characters arrive intact.
    x.SetValues("name", TLORKXML::EscapeValue(aUser));
    x.SetValues("password", TLORKXML::EscapeValue(aPassword));
    return Call(x);
  }

  TLORKXML Simple(const std::string& aCommand) {
    TLORKXML x;
    x.SetCommand(aCommand);
    return Call(x);
  }

  TLORKXML SendSMS(const std::string& aId, const std::string& aNumber, const std::string& aText, int aFlags = 0,
                   const std::string& aCoding = "text", const std::string& aAppAddr = "1234",
                   const std::string& aExpiration = "-") {
    TLORKXML x;
    x.SetCommand("send");
    x.SetTypeName("type");
    x.SetTypeValue("sms");
    x.SetValues("id", aId);
    x.SetValues("msisdn", aNumber);
    // Recipients longer than 15 characters are marked alias and others msisdn;
    // SendIsCheckedLikeAPlatform builds one by hand that breaks this rule.
    x.AttributesOf("msisdn")->SetValues("type", aNumber.size() > 15 ? "alias" : "msisdn");
    x.SetValues("appaddr", aAppAddr);
    x.SetValues("flags", IntToStr(aFlags));
    x.SetValues("expiration", aExpiration);
    x.SetValues("delivery", "-");
    x.SetValues("dcs", "241");
    // Add returns the index of the new line, which is used to attach the coding attribute to that
    // content line. An empty aCoding leaves the attribute off, and the simulator refuses the send.
    const int c = x.Add("content=" + TLORKXML::EscapeValue(aText));
    if (!aCoding.empty()) x.Attributes(c).SetValues("coding", aCoding);
    return Call(x);
  }

  TLORKXML Nick(const std::string& aAction, const std::string& aNumber, const std::vector<std::string>& aItems) {
    TLORKXML x;
    x.SetCommand("nick");
    x.SetTypeName("action");
    x.SetTypeValue(aAction);
    // Each nick request gets the next id, so a test can check that the answer repeats NickId.
    x.SetValues("id", IntToStr(++NickId));
    x.SetValues("msisdn", aNumber);
    for (const auto& line : aItems) x.Add(line);
    return Call(x);
  }

  TLORKXML Score(const std::string& aNumber, const std::string& aNick, const std::string& aBalance) {
    TLORKXML x;
    x.SetCommand("score");
    x.SetValues("id", "1");
    x.SetValues("msisdn", aNumber);
    x.SetValues("nick", aNick);
    // With an empty aBalance, no type and no score_balance are sent, and the request only reads
    // the scores.
    if (!aBalance.empty()) {
      x.SetValues("type", "sms");
      x.SetValues("score_balance", aBalance);
    }
    return Call(x);
  }

  std::vector<std::string> CallbackSummary() {
    std::vector<std::string> r;
    for (auto& cb : Sim->TakeCallbacks()) {
      TLORKXML wire;
      wire.SetData(cb.Data());
      // One string per callback in the form command/type/id/msisdn/err_code, with absent fields
      // left empty, e.g. accepted/sms/1001/601000000/0.
      r.push_back(wire.Command() + "/" + wire.TypeValue() + "/" + wire.Values("id") + "/" + wire.Values("msisdn") +
                  "/" + wire.Values("err_code"));
    }
    return r;
  }

  // Replaced by Reset; its hook captures this fixture.
  std::unique_ptr<TGPSimPlatform> Sim;
  int CallbackConnects = 0;
  bool CallbackReachable = true;
  // Last id sent by Nick; it starts at 0, so the first nick id is 1.
  int NickId = 0;
};

} // namespace

TEST_F(GPSimPlatformTest, LoginChecksUserAndPasswordAndHandsOutSessionIds) {
  TLORKXML bad = Hello("demo", "wrong");
  EXPECT_EQ(bad.Command(), "hello_rsp");
  EXPECT_EQ(bad.Values("err_code"), "1");
  // A refused login carries no session id.
  EXPECT_EQ(bad.Values("id"), "");
  EXPECT_EQ(Hello("Demo", "s3cret").Values("err_code"), "1"); // the user name is exact
  EXPECT_EQ(Hello("demo", "s3cret ").Values("err_code"), "1");
  // Wrong credentials are refused before the callback is ever tried.
  EXPECT_EQ(CallbackConnects, 0);
  EXPECT_FALSE(Sim->SessionOpen());

  TLORKXML ok = Hello();
  EXPECT_EQ(ok.Values("err_code"), "0");
  // The first session id is 1000; the next login gets 2000.
  EXPECT_EQ(ok.Values("id"), "1000");
  EXPECT_EQ(ok.Values("ver"), "1.0");
  EXPECT_EQ(CallbackConnects, 1);
  EXPECT_TRUE(Sim->SessionOpen());
  // each further login is a new session
  EXPECT_EQ(Hello().Values("id"), "2000");

  TLORKXML by = Simple("by");
  EXPECT_EQ(by.Command(), "by_rsp");
  EXPECT_EQ(by.Values("err_code"), "0");
  EXPECT_FALSE(Sim->SessionOpen());
  // a logout without a session is answered all the same, never with a re-login request
  EXPECT_EQ(Simple("by").Command(), "by_rsp");
}

TEST_F(GPSimPlatformTest, UnreachableCallbackFailsTheLoginWithCode5) {
  CallbackReachable = false;
  TLORKXML answer = Hello();
  // Both a false result and an exception from the hook give code 5 and leave no session open.
  EXPECT_EQ(answer.Values("err_code"), "5");
  EXPECT_EQ(answer.Values("id"), "");
  EXPECT_FALSE(Sim->SessionOpen());
  Sim->OnConnectCallback = []() -> bool { throw std::runtime_error("refused"); };
  EXPECT_EQ(Hello().Values("err_code"), "5");
}

TEST_F(GPSimPlatformTest, RequestsOutsideASessionGetNakCode2) {
  // Each of these is refused with nak code 2 before any login.
  for (const char* command : {"inquire_link", "send", "nick", "score", "display"}) {
    TLORKXML answer = Simple(command);
    EXPECT_EQ(answer.Command(), "nak") << command;
    EXPECT_EQ(answer.Values("err_code"), "2") << command;
  }
  Hello();
  EXPECT_EQ(Simple("inquire_link").Command(), "inq_rsp");
  TLORKXML unknown = Simple("dance");
  EXPECT_EQ(unknown.Command(), "nak");
  // Inside a session, an unknown command gets nak code 9 with a description that names the
  // command.
  EXPECT_EQ(unknown.Values("err_code"), "9");
  EXPECT_EQ(TLORKXML::UnescapeValue(unknown.Values("err_desc")), "Unknown command dance");
}

TEST_F(GPSimPlatformTest, SMSOutcomeFollowsTheLastDigit) {
  struct TCase {
    std::string Number;
    int Flags;
    std::string SendCode;
    std::vector<std::string> Callbacks;
  };
  // Each row pairs a number, whose last digit selects the simulated outcome, with the send code
  // and the callbacks expected. % stands for the request id. An alias recipient behaves like the
  // first row.
  const std::vector<TCase> cases = {
      {"601000000", 2, "0", {"accepted/sms/%/601000000/0", "receipt/sms/%/601000000/"}},
      {"601000003", 0, "0", {"accepted/sms/%/601000003/0"}},
      {"601000005", 2, "0", {"accepted/sms/%/601000005/0", "receipt/sms/%/601000005/"}},
      {"601000006", 2, "53", {}},
      {"601000007", 2, "0", {"accepted/sms/%/601000007/1"}},
      {"601000008", 2, "0", {}},
      {"601000009", 2, "0", {"accepted/sms/%/601000009/0", "error/sms/%//1"}},
      {"an.alias.of.a.player", 2, "0", {"accepted/sms/%/an.alias.of.a.player/0", "receipt/sms/%/an.alias.of.a.player/"}},
  };
  Hello();
  // Ids rise from 1001, so none repeats within the session; a repeated id would be refused with
  // code 3.
  int id = 1000;
  for (const auto& c : cases) {
    const std::string idText = IntToStr(++id);
    TLORKXML answer = SendSMS(idText, c.Number, "Hi", c.Flags);
    EXPECT_EQ(answer.Command(), "snd_rsp") << c.Number;
    EXPECT_EQ(answer.Values("err_code"), c.SendCode) << c.Number;
    std::vector<std::string> expected;
    // The single % is replaced by the id, so accepted/sms/%/601000000/0 becomes
    // accepted/sms/1001/601000000/0.
    for (std::string e : c.Callbacks) expected.push_back(e.replace(e.find('%'), 1, idText));
    // CallbackSummary takes the queued callbacks, so each case sees only its own.
    EXPECT_EQ(CallbackSummary(), expected) << c.Number;
  }
}

TEST_F(GPSimPlatformTest, ReceiptCarriesDatesOnlyWhenDelivered) {
  Hello();
  SendSMS("1001", "601000001", "Hi", 2);
  SendSMS("1002", "601000005", "Hi", 2);
  auto callbacks = Sim->TakeCallbacks();
  // Each send with flags 2 queues accepted and then receipt, which puts the receipts at indexes 1
  // and 3.
  ASSERT_EQ(callbacks.size(), 4u);
  const TDateTime now = Now();
  for (int i : {1, 3}) {
    TLORKXML r;
    r.SetData(callbacks[i].Data());
    ASSERT_EQ(r.Command(), "receipt");
    const TDateTime submitted = PlatformDate(r.Values("submit_Date"));
    // The submission time must lie within five seconds of now, that is 5/86400 of a day in
    // TDateTime units.
    EXPECT_NEAR(submitted, now, 5.0 / 86400) << r.Values("submit_Date");
    // Only the receipt for the number ending in 1 has a done date; the one for the number ending
    // in 5 carries it empty.
    if (i == 1) EXPECT_EQ(r.Values("done_date").size(), 12u);
    else EXPECT_EQ(r.Values("done_date"), "");
  }
}

TEST_F(GPSimPlatformTest, SendIsCheckedLikeAPlatform) {
  Hello();
  struct TCase {
    const char* Title;
    std::string Id, Number, Coding, AppAddr, Expiration;
    std::string Code;
  };
  // The last column is the expected err_code. "id used again" reuses 2007, which the row before it
  // had accepted. The alias row shows that a long recipient marked alias passes.
  const std::vector<TCase> cases = {
      {"no coding", "2001", "601000001", "", "1234", "-", "1"},
      {"bad coding", "2002", "601000001", "morse", "1234", "-", "1"},
      {"no id", "", "601000001", "text", "1234", "-", "1"},
      {"no short number", "2003", "601000001", "text", "", "-", "2"},
      {"number too long for a number", "2004", "6010000010000001", "text", "1234", "-", "0"}, // an alias
      {"bad expiration", "2005", "601000001", "text", "1234", "0312312359", "13"},
      {"impossible date", "2006", "601000001", "text", "1234", "0313312359580", "13"},
      {"good expiration", "2007", "601000001", "text", "1234", "0312312359585", "0"},
      {"id used again", "2007", "601000001", "text", "1234", "-", "3"},
      {"base64 content", "2008", "601000001", "base64", "1234", "-", "0"},
  };
  for (const auto& c : cases) {
    TLORKXML answer = SendSMS(c.Id, c.Number, "Hi", 0, c.Coding, c.AppAddr, c.Expiration);
    EXPECT_EQ(answer.Values("err_code"), c.Code) << c.Title;
  }
  // a recipient marked as a number but longer than 15 characters
  TLORKXML x;
  x.SetCommand("send");
  x.SetTypeName("type");
  x.SetTypeValue("sms");
  x.SetValues("id", "3001");
  x.SetValues("msisdn", "6010000010000001");
  x.AttributesOf("msisdn")->SetValues("type", "msisdn");
  x.SetValues("appaddr", "1234");
  x.SetValues("expiration", "-");
  x.Add("content=Hi");
  // Count() - 1 is the content line just added.
  x.Attributes(x.Count() - 1).SetValues("coding", "text");
  // A recipient marked msisdn but too long is refused with code 11 instead of being taken as an
  // alias.
  EXPECT_EQ(Call(x).Values("err_code"), "11");
}

TEST_F(GPSimPlatformTest, EchoSendsTheSameTextBack) {
  TGPSimOptions o;
  o.Echo = true;
  Reset(o);
  Hello();
  // Text with XML special characters and a backslash checks that escaping holds both in the
  // request and in the echoed receive.
  SendSMS("1001", "601000001", "Hello <world> & \"you\"\\", 0);
  SendSMS("1002", "601000002", EncodeBase64("\x01\x02\xFF"), 0, "base64");
  auto callbacks = Sim->TakeCallbacks();
  // Each send queues accepted and then its echo, so the echoes sit at indexes 1 and 3.
  ASSERT_EQ(callbacks.size(), 4u);
  TLORKXML echo;
  echo.SetData(callbacks[1].Data());
  EXPECT_EQ(echo.Command(), "receive");
  EXPECT_EQ(echo.TypeValue(), "sms");
  EXPECT_EQ(echo.Values("msisdn"), "601000001");
  EXPECT_EQ(echo.Values("appaddr"), "1234");
  EXPECT_EQ(echo.Values("dcs"), "241");
  EXPECT_EQ(echo.AttributesOf("content")->Values("coding"), "text");
  EXPECT_EQ(TLORKXML::UnescapeValue(echo.Values("content")), "Hello <world> & \"you\"\\");
  EXPECT_EQ(echo.Values("receive_date").size(), 12u);
  TLORKXML binary;
  binary.SetData(callbacks[3].Data());
  EXPECT_EQ(binary.AttributesOf("content")->Values("coding"), "base64");
  EXPECT_EQ(TLORKXML::UnescapeValue(binary.Values("content")), EncodeBase64("\x01\x02\xFF"));
  // Each echoed message gets its own id.
  EXPECT_NE(echo.Values("id"), binary.Values("id"));
}

TEST_F(GPSimPlatformTest, NakEveryNthRequestLosesTheSession) {
  TGPSimOptions o;
  o.NakEvery = 3;
  Reset(o);
  Hello();
  // With NakEvery 3 the login is not counted. This inquire_link is request 1, the first send is
  // request 2, and the second send, request 3, is lost.
  EXPECT_EQ(Simple("inquire_link").Command(), "inq_rsp");
  EXPECT_EQ(SendSMS("1001", "601000001", "a").Values("err_code"), "0");
  TLORKXML nak = SendSMS("1002", "601000001", "b");
  EXPECT_EQ(nak.Command(), "nak");
  EXPECT_EQ(nak.Values("err_code"), "2");
  EXPECT_FALSE(Sim->SessionOpen());
  // the lost request was not taken: after the re-login the same id goes through
  EXPECT_EQ(Hello().Values("id"), "2000");
  EXPECT_EQ(SendSMS("1002", "601000001", "b").Values("err_code"), "0");
  EXPECT_EQ(Simple("inquire_link").Command(), "inq_rsp");
  // The count went on from the lost request: the send after the re-login is request 4, and the two
  // inquires are requests 5 and 6. Request 6 is lost.
  EXPECT_EQ(Simple("inquire_link").Command(), "nak");
}

TEST_F(GPSimPlatformTest, NakCountGoesOnAcrossSessions) {
  // so that clients making one request per session meet the lost session too
  TGPSimOptions o;
  o.NakEvery = 2;
  Reset(o);
  Hello();
  // With NakEvery 2, hello and by are not counted, so the inquire after the second login is
  // request 2 and is lost.
  EXPECT_EQ(Simple("inquire_link").Command(), "inq_rsp");
  Simple("by");
  Hello();
  EXPECT_EQ(Simple("inquire_link").Command(), "nak");
  EXPECT_EQ(Simple("inquire_link").Command(), "nak"); // no session now: not counted
  Hello();
  // This is request 3, which is not a multiple of 2, so it is answered.
  EXPECT_EQ(Simple("inquire_link").Command(), "inq_rsp");
}

TEST_F(GPSimPlatformTest, NickTableAnswersWithTheProtocolCodes) {
  TGPSimOptions o;
  // At most two nicks per number, so the third add for 601 is refused.
  o.MaxNicks = 2;
  Reset(o);
  Hello();
  struct TCase {
    std::string Action, Number;
    std::vector<std::string> Items;
    std::string Code;
  };
  // Rows run in order on one table, and a nick is unique across numbers. The codes are 1 for an
  // unknown nick, an empty retrieve or an unknown action, 2 for a nick already held, and 3 for a
  // full number.
  const std::vector<TCase> cases = {
      {"retrieve", "601", {}, "1"},
      {"add", "601", {"nick=Tom"}, "0"},
      {"add", "601", {"nick=Jerry"}, "0"},
      {"add", "602", {"nick=Tom"}, "2"},
      {"add", "601", {"nick=Spike"}, "3"},
      {"delete", "602", {"nick=Tom"}, "1"},
      {"modify", "601", {"old_nick=Nobody", "new_nick=X"}, "1"},
      {"modify", "601", {"old_nick=Tom", "new_nick=Jerry"}, "2"},
      {"modify", "601", {"old_nick=Tom", "new_nick=Thomas"}, "0"},
      {"delete", "601", {"nick=Jerry"}, "0"},
      {"add", "602", {"nick=Jerry"}, "0"},
      {"jump", "601", {}, "1"},
  };
  for (const auto& c : cases) {
    TLORKXML answer = Nick(c.Action, c.Number, c.Items);
    EXPECT_EQ(answer.Command(), "nick_rsp") << c.Action << " " << c.Number;
    // The answer repeats the request's id.
    EXPECT_EQ(answer.Values("id"), IntToStr(NickId)) << c.Action;
    EXPECT_EQ(answer.Values("err_code"), c.Code) << c.Action << " " << c.Number;
  }
  Nick("add", "601", {"nick=T\\\\om"}); // a backslash in a nick survives the table
  TLORKXML list = Nick("retrieve", "601", {});
  EXPECT_EQ(list.Values("err_code"), "0");
  std::vector<std::string> nicks;
  // Nicks come back as repeated nick_list#nick lines, and Thomas keeps Tom's place ahead of the
  // later add.
  for (int i = 0; i < list.Count(); ++i)
    if (list.Names(i) == "nick_list#nick") nicks.push_back(TLORKXML::UnescapeValue(list.ValueFromIndex(i)));
  // The escaped pair of backslashes sent in the add comes back, after unescaping, as the single
  // backslash in T\om.
  EXPECT_EQ(nicks, (std::vector<std::string>{"Thomas", "T\\om"}));
}

TEST_F(GPSimPlatformTest, ScoresAddUpPerNickPlayerAndGame) {
  Hello();
  Nick("add", "601", {"nick=Tom"});
  Nick("add", "601", {"nick=Tim"});
  Nick("add", "602", {"nick=Jerry"});
  struct TCase {
    std::string Number, Nick, Balance;
    std::string Code, NickScore, Total, Game;
  };
  // score_nick is the nick's score, score_total the player's sum over all nicks, and score_game
  // the sum over all players. A signed balance changes the score, an unsigned one sets it, and an
  // empty one only reads. For example, +5 then -3 leaves Tom at 2; then 0 sets Tom to 0, so 601's
  // total falls from 12 to 10 and the game total from 19 to 17.
  const std::vector<TCase> cases = {
      {"601", "Nobody", "+5", "1", "", "", ""},
      {"602", "Tom", "", "1", "", "", ""},
      {"601", "Tom", "+5", "0", "5", "5", "5"},
      {"601", "Tom", "-3", "0", "2", "2", "2"},
      {"601", "Tim", "10", "0", "10", "12", "12"},
      {"602", "Jerry", "+7", "0", "7", "7", "19"},
      {"601", "Tom", "", "0", "2", "12", "19"},
      {"601", "Tom", "0", "0", "0", "10", "17"},
      {"601", "Tom", "x", "1", "", "", ""},
  };
  for (const auto& c : cases) {
    TLORKXML answer = Score(c.Number, c.Nick, c.Balance);
    const std::string where = c.Number + "/" + c.Nick + " " + c.Balance;
    EXPECT_EQ(answer.Command(), "sco_rsp") << where;
    EXPECT_EQ(answer.Values("err_code"), c.Code) << where;
    EXPECT_EQ(answer.Values("score_nick"), c.NickScore) << where;
    EXPECT_EQ(answer.Values("score_total"), c.Total) << where;
    EXPECT_EQ(answer.Values("score_game"), c.Game) << where;
  }
}

TEST_F(GPSimPlatformTest, DisplayAnswersTheConfiguredCredit) {
  TGPSimOptions o;
  o.Credit = 42;
  o.FreeEvents = 3;
  Reset(o);
  Hello();
  TLORKXML x;
  x.SetCommand("display");
  x.SetValues("id", "1");
  x.SetValues("msisdn", "601");
  TLORKXML answer = Call(x);
  EXPECT_EQ(answer.Command(), "dsp_rsp");
  EXPECT_EQ(answer.Values("credit"), "42");
  EXPECT_EQ(answer.Values("free"), "3");
  // display reports success in a field named error rather than err_code; an empty msisdn sets it
  // to 1.
  EXPECT_EQ(answer.Values("error"), "0");
  x.SetValues("msisdn", "");
  EXPECT_EQ(Call(x).Values("error"), "1");
}

TEST_F(GPSimPlatformTest, MMSGetsAMessageIdAndReceiptsPerRecipient) {
  Hello();
  TLORKXML x;
  x.SetCommand("send");
  x.SetTypeName("type");
  x.SetTypeValue("mms-xml");
  x.SetValues("id", "4294968297");
  x.Add("src=1234");
  x.Add("dst=601000001");
  x.Attributes(x.Count() - 1).SetValues("type", "to");
  x.Add("dst=someone@example.com");
  x.Attributes(x.Count() - 1).SetValues("type", "cc");
  x.Add("delivery=");
  x.Add("subject=Hello");
  TLORKXML answer = Call(x);
  EXPECT_EQ(answer.Command(), "snd_rsp");
  EXPECT_EQ(answer.Values("err_code"), "0");
  // The message id is MMS followed by the request id.
  EXPECT_EQ(answer.Values("message-id"), "MMS4294968297");
  // Each dst line gets its own receipt, whether typed to or cc, in order and with the same message
  // id.
  EXPECT_EQ(CallbackSummary(), (std::vector<std::string>{"receipt/mms/MMS4294968297/601000001/",
                                                         "receipt/mms/MMS4294968297/someone@example.com/"}));
  x.SetValues("id", "4294968298");
  x.Delete(x.IndexOfName("src"));
  // The request uses a fresh id, and without src it is refused with code 2.
  EXPECT_EQ(Call(x).Values("err_code"), "2");
}

TEST_F(GPSimPlatformTest, InboundMessagesGoOutOnceAfterTheFirstLogin) {
  TGPSimOptions o;
  o.MO = {{"601000001", "Hi platform"}, {"601000002", "Line1\r\nLine2"}};
  o.WAP = {{"601000003", "GET /news"}};
  Reset(o);
  EXPECT_FALSE(Sim->HasCallbacks());
  Hello("demo", "bad");
  // Nothing goes out before a successful login, and a failed login does not release the queued
  // messages.
  EXPECT_FALSE(Sim->HasCallbacks());
  Hello();
  auto callbacks = Sim->TakeCallbacks();
  // After the first good login all three go out: the MO messages in order, then the WAP one.
  ASSERT_EQ(callbacks.size(), 3u);
  TLORKXML second;
  second.SetData(callbacks[1].Data());
  EXPECT_EQ(second.Command(), "receive");
  // The CR LF inside the text survives escaping.
  EXPECT_EQ(TLORKXML::UnescapeValue(second.Values("content")), "Line1\r\nLine2");
  TLORKXML wap;
  wap.SetData(callbacks[2].Data());
  EXPECT_EQ(wap.TypeValue(), "wap");
  EXPECT_EQ(wap.Values("msisdn"), "601000003");
  EXPECT_EQ(TLORKXML::UnescapeValue(wap.Values("content")), "GET /news");
  Simple("by");
  Hello();
  // A later login does not send them again.
  EXPECT_FALSE(Sim->HasCallbacks());
}

TEST(GPSimSecret, ComparesWholeTexts) {
  // The two texts are equal only when they match in full, length included; two empty texts are
  // equal.
  EXPECT_TRUE(TGPSimPlatform::SameSecret("abc", "abc"));
  EXPECT_TRUE(TGPSimPlatform::SameSecret("", ""));
  EXPECT_FALSE(TGPSimPlatform::SameSecret("abc", "abd"));
  EXPECT_FALSE(TGPSimPlatform::SameSecret("abc", "ab"));
  EXPECT_FALSE(TGPSimPlatform::SameSecret("ab", "abc"));
  EXPECT_FALSE(TGPSimPlatform::SameSecret("", "a"));
}

TEST_F(GPSimPlatformTest, ScoreChangesAtTheEdgesOfTheNumberRangeStayInRange) {
  Hello();
  Nick("add", "601", {"nick=Tom"});
  struct TCase {
    std::string Balance, Code, NickScore;
  };
  // Balance changes that overflow are clamped, so the nick score stays from -2147483647 to
  // 2147483647. Repeating a change at a bound, or adding +1 at the top, leaves the score there.
  const std::vector<TCase> cases = {
      {"+9223372036854775807", "0", "2147483647"},
      {"+9223372036854775807", "0", "2147483647"},
      {"-9223372036854775808", "0", "-2147483647"},
      {"-9223372036854775808", "0", "-2147483647"},
      {"9223372036854775807", "0", "2147483647"},
      {"+1", "0", "2147483647"},
  };
  for (const auto& c : cases) {
    TLORKXML answer = Score("601", "Tom", c.Balance);
    EXPECT_EQ(answer.Values("err_code"), c.Code) << c.Balance;
    EXPECT_EQ(answer.Values("score_nick"), c.NickScore) << c.Balance;
  }
}
