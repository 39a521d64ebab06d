// The outbound commands against an in-process platform on loopback: the exact request
// documents, the id counters, the error tables and the results read back.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ClientProbe.h"
#include "FakePlatform.h"
#include "lork/LORKClient.h"
#include "lork/LORKRequests.h"
#include "lork/LORKXML.h"
#include "support/StringList.h"

using namespace lork;

namespace {

// The prolog every request body starts with; Msg and the scripted nick answer in
// RetrieveNicksReadsTheNickListInOrder build on it, so a change here changes every expected body.
const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// A document as this client writes it: the root's start tag, then each line with CR LF.
std::string Msg(const std::string& aRoot, const std::vector<std::string>& aLines) {
  // The root start tag is passed whole because it carries the command and the type or action
  // attributes. The closing tag gets no CR LF after it, unlike every line before it.
  std::string r = Head + aRoot + "\r\n";
  for (const auto& l : aLines) r += l + "\r\n";
  return r + "</message>";
}

// Builds the platform's answer with the fake's own document writer, so answers keep to one layout
// while request bodies are spelled out by Msg.
std::string Answer(const std::string& aCommand, const std::vector<std::pair<std::string, std::string>>& aItems) {
  return TFakePlatform::Doc(aCommand, aItems);
}

// Records how a call ended. Raised stays false and Code stays 0 when the call returns normally,
// which lets table cases compare a success and a refusal the same way.
struct TFailure {
  bool Raised = false;
  bool Protocol = false; // an ELORKError
  int Code = 0;
  std::string Message;
};

// Runs the call and turns its exception into a TFailure. ELORKError is caught first, so protocol
// errors keep their code and Protocol is true. Any other Exception keeps only its message, with
// Code 0 and Protocol false. Exceptions of other types are not caught and fail the test.
TFailure FailureOf(const std::function<void()>& aCall) {
  TFailure f;
  try {
    aCall();
  } catch (const ELORKError& e) {
    f = {true, true, e.ErrorCode(), e.Message()};
  } catch (const Exception& e) {
    f = {true, false, 0, e.Message()};
  }
  return f;
}

class CommandsTest : public ::testing::Test {
protected:
  // Every test starts from an open session on a freshly started platform. The ids asserted below,
  // such as 1001 for the first SMS, depend on this setup.
  void SetUp() override {
    Platform.Start();
    Platform.AttachClient(Client);
    TStringList p = Platform.ClientParams();
    // APP_ADDR 1234 is the fallback appaddr of an SMS and the plmn sender of an MMS with no sender
    // given.
    p.SetValues("APP_ADDR", "1234");
    Client.SetParams(p);
    Client.SetHTTPReadTimeout(10000);
    Client.SetGPHTTPConnectionTimeout(10000);
    Client.Open();
    // ASSERT stops the test here, because none of the later steps mean anything without an active
    // session.
    ASSERT_TRUE(Client.Active());
    // Taken after Open, so Sent() leaves out whatever requests Open made and counts only the
    // test's own.
    Before = Platform.RequestCount();
  }
  void TearDown() override { Client.Close(); }

  // The body of the last request the platform received.
  std::string LastBody() {
    auto r = Platform.Requests();
    // An empty string when nothing has been received, so a body check fails by comparison and not
    // by reading past an empty list.
    return r.empty() ? std::string() : r.back().Body;
  }
  int Sent() { return Platform.RequestCount() - Before; }

  std::int64_t SMS(const std::string& aText, bool aBinary = false) {
    // Recipient 601000001 and appaddr 1234, with no dates, no esm, no dcs and no billing. Only the
    // text and the binary choice vary.
    return Client.SendSMS("601000001", "1234", false, 0, 0, 0, 0, 0, "", "", "", aBinary, aText);
  }

  TFakePlatform Platform;
  TLORKClient Client;
  int Before = 0;
};

// ---------------------------------------------------------------------------------------
// SendSMS
// ---------------------------------------------------------------------------------------
TEST_F(CommandsTest, SendSMSWorkedExampleByteForByte) {
  // Session id 1000 from the login: the first SMS id is 1001.
  const std::int64_t id = Client.SendSMS("601000001", "1234", false, 2, 0, 0, 0, 241, "", "", "", false, "Hi");
  // The first SMS id follows the login's session id 1000, so it is 1000 + 1.
  EXPECT_EQ(id, 1001);
  // dcs 241 appears because it is not zero. esm 0 and the empty billing fields produce no element,
  // and dates of 0 are written as "-".
  EXPECT_EQ(LastBody(), Msg("<message command=\"send\" type=\"sms\">",
                            {"<id>1001</id>", "<msisdn type=\"msisdn\">601000001</msisdn>", "<appaddr>1234</appaddr>",
                             "<flags>2</flags>", "<expiration>-</expiration>", "<delivery>-</delivery>",
                             "<dcs>241</dcs>", "<content coding=\"text\">Hi</content>"}));
  auto r = Platform.Requests().back();
  EXPECT_EQ(r.Method, "POST");
  EXPECT_EQ(r.URI, "/gp");

  // The platform's refusal with code 53 arrives as an ELORKError whose message comes from the
  // client's send table, not from the answer.
  Platform.Script(Answer("snd_rsp", {{"id", "1002"}, {"err_code", "53"}}));
  TFailure f = FailureOf([&] { Client.SendSMS("601000001", "1234", false, 2, 0, 0, 0, 241, "", "", "", false, "Hi"); });
  EXPECT_TRUE(f.Protocol);
  EXPECT_EQ(f.Code, 53);
  EXPECT_EQ(f.Message, "User has no credit");
}

// One SendSMS call with every argument, the APP_ADDR setting in force and the exact body expected.
struct TSMSCase {
  const char* Title;
  std::string Msisdn, AppAddr;
  bool MMS;
  int Flags;
  // A TDateTime of 0 means no date and is written as "-".
  TDateTime Delivery, Expiration;
  Byte ESM, DCS;
  std::string BillMsisdn, EvBillId, BillKey;
  bool Binary;
  std::string Text;
  std::string AppAddrSetting; // "APP_ADDR" for the case
  std::string Root;
  std::vector<std::string> Lines; // "%ID%" stands for the id the call returned
  int Refused = 0;                // the platform's err_code when it refuses the message
};

// The cases run in turn on one session, so each takes the next SMS or MMS id. The expected id is
// read from the counter just before each call, not hard-coded.
TEST_F(CommandsTest, SendSMSBuildsItemsInWireOrder) {
  // Both dates of the MMS case use this moment, and the test expects "0312312359585" for it.
  const TDateTime when = EncodeDate(2003, 12, 31) + EncodeTime(23, 59, 58, 5);
  const std::string sms = "<message command=\"send\" type=\"sms\">";
  const std::array<TSMSCase, 9> cases{{
      {"line feed makes the text binary", "601000001", "1234", false, 0, 0, 0, 0, 0, "", "", "", false,
       "Hi\nthere", "1234", sms,
       {"<id>%ID%</id>", "<msisdn type=\"msisdn\">601000001</msisdn>", "<appaddr>1234</appaddr>", "<flags>0</flags>",
        "<expiration>-</expiration>", "<delivery>-</delivery>", "<content coding=\"base64\">SGkKdGhlcmU=</content>"}},
      {"binary asked for", "601000001", "1234", false, 0, 0, 0, 0, 245, "", "", "", true, "Hi", "1234", sms,
       {"<id>%ID%</id>", "<msisdn type=\"msisdn\">601000001</msisdn>", "<appaddr>1234</appaddr>", "<flags>0</flags>",
        "<expiration>-</expiration>", "<delivery>-</delivery>", "<dcs>245</dcs>",
        "<content coding=\"base64\">SGk=</content>"}},
      {"alias, billing and esm", "1234567890123450", "99", false, 1, 0, 0, 64, 0, "123456789012345", "E\\1",
       "K<1>", false, "x", "1234", sms,
       {"<id>%ID%</id>", "<msisdn type=\"alias\">1234567890123450</msisdn>", "<appaddr>99</appaddr>",
        "<flags>1</flags>", "<expiration>-</expiration>", "<delivery>-</delivery>", "<billkey>K&lt;1&gt;</billkey>",
        "<evbill-id>E\\1</evbill-id>", "<billmsisdn type=\"open\">123456789012345</billmsisdn>", "<esm>64</esm>",
        "<content coding=\"text\">x</content>"}},
      {"billing number of 16 is an alias", "123456789012345", "1", false, 0, 0, 0, 0, 0, "1234567890123456", "", "",
       false, "x", "1234", sms,
       {"<id>%ID%</id>", "<msisdn type=\"msisdn\">123456789012345</msisdn>", "<appaddr>1</appaddr>",
        "<flags>0</flags>", "<expiration>-</expiration>", "<delivery>-</delivery>",
        "<billmsisdn type=\"alias\">1234567890123456</billmsisdn>", "<content coding=\"text\">x</content>"}},
      {"empty appaddr takes the setting", "601", "", false, 0, 0, 0, 0, 0, "", "", "", false, "x", "5555", sms,
       {"<id>%ID%</id>", "<msisdn type=\"msisdn\">601</msisdn>", "<appaddr>5555</appaddr>", "<flags>0</flags>",
        "<expiration>-</expiration>", "<delivery>-</delivery>", "<content coding=\"text\">x</content>"}},
      {"no appaddr at all", "601", "", false, 0, 0, 0, 0, 0, "", "", "", false, "x", "", sms,
       {"<id>%ID%</id>", "<msisdn type=\"msisdn\">601</msisdn>", "<flags>0</flags>", "<expiration>-</expiration>",
        "<delivery>-</delivery>", "<content coding=\"text\">x</content>"},
       2},
      {"binary MMS and dates", "601", "1", true, 3, when, when, 0, 0, "", "", "", false, "x", "1234",
       "<message command=\"send\" type=\"mms\">",
       {"<id>%ID%</id>", "<msisdn type=\"msisdn\">601</msisdn>", "<appaddr>1</appaddr>", "<flags>3</flags>",
        "<expiration>0312312359585</expiration>", "<delivery>0312312359585</delivery>",
        "<content coding=\"text\">x</content>"}},
      {"markup and backslash reach the wire as written", "601", "1", false, 0, 0, 0, 0, 0, "", "", "", false,
       "a<b>&\"c\\d", "1234", sms,
       {"<id>%ID%</id>", "<msisdn type=\"msisdn\">601</msisdn>", "<appaddr>1</appaddr>", "<flags>0</flags>",
        "<expiration>-</expiration>", "<delivery>-</delivery>",
        "<content coding=\"text\">a&lt;b&gt;&amp;&quot;c\\d</content>"}},
      {"empty text still sends its content", "601", "1", false, 0, 0, 0, 0, 0, "", "", "", false, "", "1234", sms,
       {"<id>%ID%</id>", "<msisdn type=\"msisdn\">601</msisdn>", "<appaddr>1</appaddr>", "<flags>0</flags>",
        "<expiration>-</expiration>", "<delivery>-</delivery>", "<content coding=\"text\"></content>"}},
  }};
  // The element order in each Lines list is the order the client must write. For example, billkey
  // comes before evbill-id, then billmsisdn, then esm, and content is always last.
  for (const auto& c : cases) {
    // Set per case because the "empty appaddr" and "no appaddr" cases depend on the setting. Once
    // the setting is empty, the appaddr element is left out entirely.
    Client.SetParamValue("APP_ADDR", c.AppAddrSetting);
    const std::int64_t expectedId = TLORKClientProbe::GetId(Client, c.MMS ? idcMMS : idcSMS) + 1;
    // Starts at the expected value, so a refused case, which throws before assigning, still passes
    // the id check. Its expected id is also the one written in the body.
    std::int64_t id = expectedId;
    const TFailure f = FailureOf([&] {
      id = Client.SendSMS(c.Msisdn, c.AppAddr, c.MMS, c.Flags, c.Delivery, c.Expiration, c.ESM, c.DCS, c.BillMsisdn,
                          c.EvBillId, c.BillKey, c.Binary, c.Text);
    });
    // Only the "no appaddr at all" case is refused, and the platform refuses it with err_code 2.
    // Its body is still checked, so the request was sent without an appaddr element.
    EXPECT_EQ(f.Code, c.Refused) << c.Title << ": " << f.Message;
    EXPECT_EQ(f.Raised, c.Refused != 0) << c.Title;
    EXPECT_EQ(id, expectedId) << c.Title;
    std::vector<std::string> lines = c.Lines;
    // Puts the real id in place of the "%ID%" placeholder in the first line.
    lines[0] = "<id>" + IdToStr(id) + "</id>";
    EXPECT_EQ(LastBody(), Msg(c.Root, lines)) << c.Title;
  }
}

TEST_F(CommandsTest, SMSAndMMSIdsFollowTheSessionId) {
  EXPECT_EQ(SMS("a"), 1001);
  EXPECT_EQ(SMS("b"), 1002);
  // An MMS draws from its own counter. 4294968297 is 2^32 + 1001, and the SMS counter is left
  // alone, as the 1003 below shows.
  EXPECT_EQ(Client.SendSMS("601", "1", true, 0, 0, 0, 0, 0, "", "", "", false, "c"), 4294968297LL);
  std::string messageId;
  // SendMMS shares the MMS counter with SendSMS when it sends an MMS, so this call gets the next
  // value, 4294968298.
  EXPECT_EQ(Client.SendMMS("", "601", "", "", "", "", "", "", messageId), 4294968298LL);
  EXPECT_EQ(SMS("d"), 1003);
}

struct TSendErrorCase {
  // Leaving err_code out must behave like err_code 0.
  std::string ErrCode; // empty: no "err_code" element
  bool Raised;
  int Code;
  std::string Message;
};

TEST_F(CommandsTest, SendAnswersAreCheckedAgainstTheSendTable) {
  // The values "0", empty and "abc" all count as success. Codes missing from the table give
  // "Unknown error N". The codes 404 and 418 map to HTTP-style texts, with 418 falling back to
  // "Unknown Response Code".
  const std::array<TSendErrorCase, 10> cases{{
      {"0", false, 0, ""},
      {"", false, 0, ""},
      {"abc", false, 0, ""},
      {"1", true, 1, "Bad number of parameters"},
      {"59", true, 59, "Credit too low to bill all MMS"},
      {"80", true, 80, "PREPAID user has credit lower than BILL_THRESHOLD in DB.APPLICATIONS"},
      {"61", true, 61, "Unknown error 61"},
      {"399", true, 399, "Unknown error 399"},
      {"404", true, 404, "404 Not Found"},
      {"418", true, 418, "418 Unknown Response Code"},
  }};
  for (const auto& c : cases) {
    // Id 1 does not match the request's id, yet no case fails on it, so send answers are not
    // checked for the id. Nick answers are.
    std::vector<std::pair<std::string, std::string>> items{{"id", "1"}};
    if (!c.ErrCode.empty()) items.emplace_back("err_code", c.ErrCode);
    Platform.Script(Answer("snd_rsp", items));
    TFailure f = FailureOf([&] { SMS("x"); });
    EXPECT_EQ(f.Raised, c.Raised) << c.ErrCode;
    EXPECT_EQ(f.Code, c.Code) << c.ErrCode;
    EXPECT_EQ(f.Message, c.Message) << c.ErrCode;
    if (f.Raised) {
      EXPECT_TRUE(f.Protocol) << c.ErrCode;
    }

    // The same table for the MMS described in XML.
    Platform.Script(Answer("snd_rsp", items));
    std::string messageId;
    f = FailureOf([&] { Client.SendMMS("", "601", "", "", "", "", "", "", messageId); });
    EXPECT_EQ(f.Code, c.Code) << c.ErrCode;
    EXPECT_EQ(f.Message, c.Message) << c.ErrCode;
  }
}

TEST_F(CommandsTest, AWrongAnswerCommandFailsAndNamesIt) {
  // The command name is checked before err_code, and a mismatch is reported with code -1.
  Platform.Script(Answer("nick_rsp", {{"err_code", "0"}}));
  TFailure f = FailureOf([&] { SMS("x"); });
  EXPECT_EQ(f.Code, -1);
  EXPECT_EQ(f.Message, "Expected command \"snd_rsp\" but received \"nick_rsp\".");
}

TEST_F(CommandsTest, SendSMSRefusesWhatCannotBeSentBeforeTakingAnId) {
  // The refusals must happen before an id is drawn and before anything is sent. The counter check
  // and Sent() below prove both.
  const std::int64_t last = TLORKClientProbe::GetId(Client, idcSMS);
  TFailure f = FailureOf([&] { Client.SendSMS("", "1", false, 0, 0, 0, 0, 0, "", "", "", false, "x"); });
  EXPECT_TRUE(f.Protocol);
  EXPECT_EQ(f.Code, -1);
  EXPECT_EQ(f.Message, "Recipient is missing");
  // 256 characters is one past the limit of 255. The next call shows that 255 passes and is sent
  // as written.
  f = FailureOf([&] { Client.SendSMS("601", "1", false, 0, 0, 0, 0, 0, "", "", std::string(256, 'k'), false, "x"); });
  EXPECT_EQ(f.Message, "Bill key is longer than 255 characters");
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcSMS), last);
  EXPECT_EQ(Sent(), 0);

  // 255 characters are fine.
  Client.SendSMS("601", "1", false, 0, 0, 0, 0, 0, "", "", std::string(255, 'k'), false, "x");
  EXPECT_NE(LastBody().find("<billkey>" + std::string(255, 'k') + "</billkey>"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Failures consume their id
// ---------------------------------------------------------------------------------------
TEST_F(CommandsTest, AFailedRequestConsumesItsId) {
  // The answer refuses id 1001, yet the next SMS gets 1002, so the id is spent even though the
  // send failed.
  Platform.Script(Answer("snd_rsp", {{"err_code", "3"}}));
  EXPECT_TRUE(FailureOf([&] { SMS("x"); }).Raised);
  EXPECT_EQ(SMS("y"), 1002);

  // An HTTP 500 with an empty body fails AddNick after it has drawn nick id 1, so the retry gets
  // 2.
  Platform.Script(TFakeAnswer{500, "", "text/plain", {}, false});
  EXPECT_TRUE(FailureOf([&] { Client.AddNick("601", "Tom"); }).Raised);
  EXPECT_EQ(Client.AddNick("601", "Tom"), 2);
}

TEST_F(CommandsTest, AClosedSessionSendsNothingAndStillConsumesTheId) {
  // With the session closed, every command fails with "Connection is inactive" as a plain
  // Exception and sends nothing. Each one still advances its counter.
  Client.Close();
  const int before = Platform.RequestCount();
  // Output variables for the calls. They are never read, because every call throws.
  int total, game, nickScore, freeCredit, credit;
  std::string messageId;
  TStringList nicks;
  const std::array<std::pair<const char*, std::function<void()>>, 8> calls{{
      {"SendSMS", [&] { SMS("x"); }},
      {"SendMMS", [&] { Client.SendMMS("", "601", "", "", "", "", "", "", messageId); }},
      {"AddNick", [&] { Client.AddNick("601", "a"); }},
      {"DeleteNick", [&] { Client.DeleteNick("601", "a"); }},
      {"RetrieveNicks", [&] { Client.RetrieveNicks("601", &nicks); }},
      {"ModifyNick", [&] { Client.ModifyNick("601", "a", "b"); }},
      {"ChangeScore", [&] { Client.ChangeScore("601", "a", total, game, nickScore, 1, true, "sms"); }},
      {"DisplayCredits", [&] { Client.DisplayCredits("601", "", freeCredit, credit); }},
  }};
  for (const auto& [name, call] : calls) {
    TFailure f = FailureOf(call);
    EXPECT_TRUE(f.Raised) << name;
    EXPECT_FALSE(f.Protocol) << name;
    EXPECT_EQ(f.Message, "Connection is inactive") << name;
  }
  // No request reaches the platform from any of the eight calls.
  EXPECT_EQ(Platform.RequestCount(), before);
  // One call each moved SMS 1000 to 1001, MMS to 4294968297, score and display 0 to 1. The four
  // nick calls (add, delete, retrieve, modify) moved nick 0 to 4.
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcSMS), 1001);
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcMMS), 4294968297LL);
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcNick), 4);
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcScore), 1);
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcDisplay), 1);
}

// ---------------------------------------------------------------------------------------
// SendMMS
// ---------------------------------------------------------------------------------------
TEST_F(CommandsTest, SendMMSJoinsRecipientsAndSplicesTheDescription) {
  // The answer's id 1 is not the request's id and still does not fail. The client reads message-id
  // back from it.
  Platform.Script(Answer("snd_rsp", {{"id", "1"}, {"message-id", "MID-7"}, {"err_code", "0"}}));
  std::string messageId;
  const std::int64_t id =
      Client.SendMMS("", " a@b.cz ;601000001;;", "", "602", "key", "ev", "601000009",
                     "<subject>Hi</subject><part type=\"text\">A&amp;B</part>", messageId);
  EXPECT_EQ(id, 4294968297LL);
  EXPECT_EQ(messageId, "MID-7");
  // The sender is empty, so src falls back to APP_ADDR 1234 as plmn. delivery is always present,
  // even when empty. The description is spliced after the billing items exactly as given, so
  // A&amp;B is not escaped a second time.
  EXPECT_EQ(LastBody(), Msg("<message command=\"send\" type=\"mms-xml\">",
                            {"<id>4294968297</id>", "<src type=\"from\" domain=\"plmn\">1234</src>",
                             "<dst type=\"to\" domain=\"smtp\">a@b.cz</dst>",
                             "<dst type=\"to\" domain=\"plmn\">601000001</dst>",
                             "<dst type=\"bcc\" domain=\"plmn\">602</dst>", "<delivery></delivery>",
                             "<billkey>key</billkey>", "<evbill-id>ev</evbill-id>",
                             "<billmsisdn type=\"open\">601000009</billmsisdn>", "<subject>Hi</subject>",
                             "<part type=\"text\">A&amp;B</part>"}));
}

TEST_F(CommandsTest, SendMMSWithAGivenSenderAndNoContent) {
  Platform.Script(Answer("snd_rsp", {{"id", "1"}, {"err_code", "0"}}));
  // A message id left over from earlier must be cleared when the answer has no message-id.
  std::string messageId = "stale";
  Client.SendMMS("me@x.org", "601", "c1@x.org;c2@x.org", "", "", "", "", "", messageId);
  EXPECT_EQ(messageId, "");
  EXPECT_EQ(LastBody(), Msg("<message command=\"send\" type=\"mms-xml\">",
                            {"<id>4294968297</id>", "<src type=\"from\" domain=\"smtp\">me@x.org</src>",
                             "<dst type=\"to\" domain=\"plmn\">601</dst>",
                             "<dst type=\"cc\" domain=\"smtp\">c1@x.org</dst>",
                             "<dst type=\"cc\" domain=\"smtp\">c2@x.org</dst>", "<delivery></delivery>"}));
}

TEST_F(CommandsTest, SendMMSWithUnreadableContentSendsNothingAndConsumesTheId) {
  std::string messageId;
  // The description is parsed before anything is sent, and an unclosed part fails with a protocol
  // error of code -1.
  TFailure f = FailureOf([&] { Client.SendMMS("", "601", "", "", "", "", "", "<part>open", messageId); });
  EXPECT_TRUE(f.Protocol);
  EXPECT_EQ(f.Code, -1);
  EXPECT_EQ(f.Message.rfind("Bad XML format near \"", 0), 0u) << f.Message;
  EXPECT_EQ(Sent(), 0);
  // The failed call still used MMS id 4294968297, so this one gets the next value.
  EXPECT_EQ(Client.SendMMS("", "601", "", "", "", "", "", "", messageId), 4294968298LL);
}

// ---------------------------------------------------------------------------------------
// Nicks
// ---------------------------------------------------------------------------------------
TEST_F(CommandsTest, NickRequestsCarryTheirActionAndItems) {
  struct TCase {
    const char* Action;
    std::function<std::int64_t()> Call;
    std::vector<std::string> Items; // after "id"
  };
  // Filled by the first retrieve. It is checked at the end, after the delete has run.
  TStringList nicks;
  // In an order the platform accepts: each nick exists when it is changed or deleted.
  const std::array<TCase, 5> cases{{
      {"add", [&] { return Client.AddNick("601000001", "T\\o<m"); },
       {"<msisdn>601000001</msisdn>", "<nick>T\\o&lt;m</nick>"}},
      {"modify", [&] { return Client.ModifyNick("601000001", "T\\o<m", "New & Co"); },
       {"<msisdn>601000001</msisdn>", "<old_nick>T\\o&lt;m</old_nick>", "<new_nick>New &amp; Co</new_nick>"}},
      {"retrieve", [&] { return Client.RetrieveNicks("601000001", &nicks); }, {"<msisdn>601000001</msisdn>"}},
      {"retrieve", [&] { return Client.RetrieveNicks("601000001", nullptr); }, {"<msisdn>601000001</msisdn>"}},
      {"delete", [&] { return Client.DeleteNick("601000001", "New & Co"); },
       {"<msisdn>601000001</msisdn>", "<nick>New &amp; Co</nick>"}},
  }};
  // Nick ids start at 0 after the login. The first nick request gets 1, and each later case gets
  // one more.
  std::int64_t expected = 0;
  for (const auto& c : cases) {
    const std::int64_t id = c.Call();
    EXPECT_EQ(id, ++expected) << c.Action;
    std::vector<std::string> lines{"<id>" + IdToStr(id) + "</id>"};
    lines.insert(lines.end(), c.Items.begin(), c.Items.end());
    // Every value is escaped for markup except the backslash, which stays as written. The action
    // goes in the root's action attribute.
    EXPECT_EQ(LastBody(), Msg(std::string("<message command=\"nick\" action=\"") + c.Action + "\">", lines))
        << c.Action;
  }
  // The first retrieve ran after the modify, when "New & Co" was the only nick. Text() ends each
  // entry with CR LF, and the nullptr retrieve leaves the list untouched.
  EXPECT_EQ(nicks.Text(), "New & Co\r\n");
}

TEST_F(CommandsTest, NickAnswersAreCheckedForIdAndNickTable) {
  struct TCase {
    // Case 7's empty Id means the answer has no id element at all.
    std::string Id; // "%ID%": the request's id
    std::string ErrCode;
    int Code;
    std::string Message; // "%ID%" replaced as well
  };
  const std::array<TCase, 7> cases{{
      {"%ID%", "0", 0, ""},
      {"%ID%", "1", 1, "Player msidsn/nick does not exist"},
      {"%ID%", "2", 2, "Nick name already used"},
      {"%ID%", "3", 3, "More nicks for xapp forbidden"},
      {"%ID%", "4", 4, "Unknown error 4"},
      {"999", "0", -1, "Expected id \"%ID%\" but received \"999\"."},
      {"", "1", -1, "Expected id \"%ID%\" but received \"\"."},
  }};
  for (const auto& c : cases) {
    const std::string id = IdToStr(TLORKClientProbe::GetId(Client, idcNick) + 1);
    auto fill = [&](std::string s) {
      // Only the first "%ID%" is replaced, and each template holds at most one.
      if (auto p = s.find("%ID%"); p != std::string::npos) s.replace(p, 4, id);
      return s;
    };
    std::vector<std::pair<std::string, std::string>> items;
    if (!c.Id.empty()) items.emplace_back("id", fill(c.Id));
    items.emplace_back("err_code", c.ErrCode);
    Platform.Script(Answer("nick_rsp", items));
    TFailure f = FailureOf([&] { Client.AddNick("601", "Tom"); });
    EXPECT_EQ(f.Code, c.Code) << c.Id << " " << c.ErrCode;
    EXPECT_EQ(f.Message, fill(c.Message)) << c.Id << " " << c.ErrCode;
  }
}

TEST_F(CommandsTest, RetrieveNicksReadsTheNickListInOrder) {
  // The handler copies the request's id into the answer, so the id check passes for every call.
  Platform.SetOnAnswer([](const TFakeRequest& q) {
    return TFakeAnswer{200,
                       Head + "<message command=\"nick_rsp\">\r\n<id>" + q.Id +
                           "</id>\r\n<nick_list>\r\n<nick>Tom</nick>\r\n<nick>J&amp;er\\ry</nick>\r\n"
                           "<other>x</other>\r\n</nick_list>\r\n<nick>outside</nick>\r\n<err_code>0</err_code>\r\n"
                           "</message>",
                       "text/xml", {}, false};
  });
  TStringList nicks;
  nicks.Add("stale");
  // Only nick elements inside nick_list are read, in order and unescaped. The other element and
  // the nick outside the list are skipped, and "stale" is cleared first.
  Client.RetrieveNicks("601", &nicks);
  ASSERT_EQ(nicks.Count(), 2);
  EXPECT_EQ(nicks[0], "Tom");
  EXPECT_EQ(nicks[1], "J&er\\ry");
  // With no list to fill, the answer is still read and checked without error.
  EXPECT_NO_THROW(Client.RetrieveNicks("601", nullptr));
}

// ---------------------------------------------------------------------------------------
// Score
// ---------------------------------------------------------------------------------------
TEST_F(CommandsTest, ChangeScoreSendsTheBalanceOnlyWhenItChangesSomething) {
  struct TCase {
    int Score;
    bool Relative;
    std::string Balance; // empty: neither "type" nor "score_balance"
    // With one nick, the platform reports the total and game scores equal to the nick's score.
    int After;           // the nick's score the platform answers (the player's only nick)
  };
  // Traced in order: +5 gives 5, -3 gives 2, and relative 0 sends nothing and stays at 2. Absolute
  // 0 is sent as "0" and gives 0, absolute 7 gives 7, and absolute -1 sends no balance and stays
  // at 7. A relative balance carries its sign, with "+" for positive values.
  const std::array<TCase, 6> cases{{
      {5, true, "+5", 5}, {-3, true, "-3", 2}, {0, true, "", 2}, {0, false, "0", 0}, {7, false, "7", 7},
      {-1, false, "", 7},
  }};
  // Creates the nick so the platform accepts the score changes. It uses nick id 1, not a score id.
  Client.AddNick("601", "T<m");
  for (const auto& c : cases) {
    // Starting at -9 shows that each output is overwritten from the answer, even when no balance
    // is sent.
    int total = -9, game = -9, nickScore = -9;
    const std::int64_t id = Client.ChangeScore("601", "T<m", total, game, nickScore, c.Score, c.Relative, "sms");
    std::vector<std::string> lines{"<id>" + IdToStr(id) + "</id>", "<msisdn>601</msisdn>", "<nick>T&lt;m</nick>"};
    if (!c.Balance.empty()) {
      // type is sent only together with score_balance and comes before it.
      lines.push_back("<type>sms</type>");
      lines.push_back("<score_balance>" + c.Balance + "</score_balance>");
    }
    EXPECT_EQ(LastBody(), Msg("<message command=\"score\">", lines)) << c.Score << " " << c.Relative;
    EXPECT_EQ(nickScore, c.After) << c.Score << " " << c.Relative;
    EXPECT_EQ(total, c.After) << c.Score;
    EXPECT_EQ(game, c.After) << c.Score;
  }
  // Six score requests from a start of 0.
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcScore), 6);
}

TEST_F(CommandsTest, ChangeScoreReadsTheScoresAndItsErrorTable) {
  Platform.Script(Answer("sco_rsp", {{"id", "1"}, {"score_nick", "5"}, {"score_game", "-7"},
                                     {"score_total", "x1"}, {"err_code", "0"}}));
  int total = -9, game = -9, nickScore = -9;
  Client.ChangeScore("601", "Tom", total, game, nickScore, 0, true, "sms");
  EXPECT_EQ(nickScore, 5);
  EXPECT_EQ(game, -7);
  // An unreadable score_total such as "x1" comes back as 0 and does not raise.
  EXPECT_EQ(total, 0);

  const std::array<std::pair<std::string, std::string>, 3> errors{{
      {"1", "Bad xapp, msisdn, nick combination"}, {"2", "Unknown error 2"}, {"-1", "Unknown error -1"}}};
  for (const auto& [code, message] : errors) {
    Platform.Script(Answer("sco_rsp", {{"err_code", code}}));
    TFailure f = FailureOf([&] { Client.ChangeScore("601", "Tom", total, game, nickScore, 1, true, "sms"); });
    EXPECT_EQ(f.Code, std::stoi(code)) << code;
    EXPECT_EQ(f.Message, message) << code;
  }
}

// ---------------------------------------------------------------------------------------
// Credits
// ---------------------------------------------------------------------------------------
TEST_F(CommandsTest, DisplayCreditsRequestAndResults) {
  // err_code 7 is ignored here, because credits answers are judged by the error field. 0 in that
  // field means success.
  Platform.Script(Answer("dsp_rsp", {{"credit", "120"}, {"free", "3"}, {"err_code", "7"}, {"error", "0"}}));
  int freeCredit = -1, credit = -1;
  const std::int64_t id = Client.DisplayCredits("601", "E<1>", freeCredit, credit);
  // Display ids have their own counter, and it starts from 0 after the login.
  EXPECT_EQ(id, 1);
  EXPECT_EQ(credit, 120);
  EXPECT_EQ(freeCredit, 3);
  EXPECT_EQ(LastBody(), Msg("<message command=\"display\">",
                            {"<id>1</id>", "<msisdn>601</msisdn>", "<evbill-id>E&lt;1&gt;</evbill-id>"}));
}

TEST_F(CommandsTest, DisplayCreditsChecksTheErrorField) {
  const std::array<std::pair<std::string, std::string>, 4> cases{{{"1", "Bad MSISDN/Event bill id"},
                                                                  {"2", "Service is forbidden"},
                                                                  {"3", "Unknown error, try later"},
                                                                  {"4", "Unknown error 4"}}};
  for (const auto& [code, message] : cases) {
    // err_code 0 does not hide the error field, whose code and text come from the credits table.
    Platform.Script(Answer("dsp_rsp", {{"error", code}, {"err_code", "0"}}));
    int freeCredit = 0, credit = 0;
    TFailure f = FailureOf([&] { Client.DisplayCredits("601", "", freeCredit, credit); });
    EXPECT_TRUE(f.Protocol) << code;
    EXPECT_EQ(f.Code, std::stoi(code)) << code;
    EXPECT_EQ(f.Message, message) << code;
  }
  // The command name is still checked first, even when the answer's error field says 0.
  Platform.Script(Answer("sco_rsp", {{"error", "0"}}));
  int freeCredit = 0, credit = 0;
  EXPECT_EQ(FailureOf([&] { Client.DisplayCredits("601", "", freeCredit, credit); }).Message,
            "Expected command \"dsp_rsp\" but received \"sco_rsp\".");
}

// ---------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------
TEST(CommandsHelpers, AddRecipientsSplitsTrimsAndMarksDomains) {
  TLORKXML xml;
  // Tabs, CR LF and spaces are trimmed. Empty and blank-only pieces are skipped, and the backslash
  // in "x\\y" is kept. The empty cc list adds no element, which is why the count is 3.
  TLORKRequests::AddRecipients(xml, "dst", "to", "\t a@b.c \r\n;;601;  ;x\\y");
  TLORKRequests::AddRecipients(xml, "dst", "cc", "");
  ASSERT_EQ(xml.Count(), 3);
  const std::array<std::pair<std::string, std::string>, 3> expected{
      {{"a@b.c", "smtp"}, {"601", "plmn"}, {"x\\y", "plmn"}}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(xml.Names(i), "dst") << i;
    // Values are stored escaped in the document, so they are unescaped before comparing with the
    // plain text.
    EXPECT_EQ(TLORKXML::UnescapeValue(xml.ValueFromIndex(i)), expected[i].first) << i;
    EXPECT_EQ(xml.Attributes(i).Values("type"), "to") << i;
    EXPECT_EQ(xml.Attributes(i).Values("domain"), expected[i].second) << i;
  }
}

TEST(CommandsHelpers, IsAliasAtSixteenCharacters) {
  // The boundary is length 16: 15 digits are a plain number and 16 are an alias. The empty string
  // is not an alias.
  EXPECT_FALSE(TLORKRequests::IsAlias(std::string(15, '1')));
  EXPECT_TRUE(TLORKRequests::IsAlias(std::string(16, '1')));
  EXPECT_FALSE(TLORKRequests::IsAlias(""));
}

} // namespace
