// The callback server's handling: the platform's calls over a real connection to the
// client's callback server (opened by the in-process platform after the login), raw bytes
// that no well-behaved peer would send, and the handler called directly.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClientProbe.h"
#include "FakePlatform.h"
#include "common/WaitFor.h"
#include "lork/LORKClient.h"
#include "lork/LORKInbound.h"
#include "lork/LORKXML.h"
#include "net/HTTPTypes.h"
#include "support/StringList.h"

using namespace lork;

namespace {

// The XML declaration with its CRLF; every answer the client writes starts with exactly these
// bytes, so the expected bodies built from it are compared byte for byte.
const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// A zero TDateTime is shown as "0" so that an unset date stays apart from a real one; otherwise
// the value is written as yyyy-mm-dd hh:nn:ss with milliseconds dropped, e.g. 2003-12-31 23:59:58
// for the worked example's receive_date.
std::string DateText(TDateTime aValue) {
  if (aValue == 0) return "0";
  int y, m, d, h, n, s, ms;
  DecodeDate(aValue, y, m, d);
  DecodeTime(aValue, h, n, s, ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
  return buf;
}

// Bytes outside printable ASCII as \xNN, so that binary content shows in a failure.
std::string Shown(const std::string& aText) {
  // Printable ASCII (32 to 126) is kept, and every other byte becomes \x plus two upper-case hex
  // digits, so CR LF shows as \x0D\x0A in the expected event lines.
  std::string r;
  // Iterating as unsigned char makes bytes above 127 compare as 128..255 rather than as negatives,
  // so they take the \xNN branch and print as two hex digits.
  for (unsigned char c : aText) {
    if (c >= 32 && c < 127) {
      r += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      r += buf;
    }
  }
  return r;
}

// Records every event of a client as one line of text, and what the log channels got.
class TRecorder {
public:
  // Remembers the client so that Add can check each event's sender, then replaces every event
  // handler and the log handler; the handlers run on the callback server's threads while the test
  // thread reads, hence the lock.
  void Attach(TLORKClient& aClient) {
    Client = &aClient;
    // Each argument is written with a label in a fixed order; ids go through IdToStr, which, as
    // the expected lines show, drops leading zeros (0077 becomes 77) and prints the largest id as
    // 18446744073709551615.
    aClient.OnReceive = [this](TComponent* Sender, THTTPServerConnection* AThread, std::int64_t aId,
                               const std::string& aPhn, const std::string& aAppPhn, Byte aDCS, Byte aESM,
                               bool aBinary, const std::string& aContent, TDateTime aSCTS) {
      Add(Sender, AThread,
          "Receive id=" + IdToStr(aId) + " phn=" + aPhn + " app=" + aAppPhn + " dcs=" + std::to_string(aDCS) +
              " esm=" + std::to_string(aESM) + " bin=" + std::to_string(aBinary) + " content=" + Shown(aContent) +
              " scts=" + DateText(aSCTS));
    };
    // The line records what the client put into the answer parameters before the call (the "in="
    // part, empty and 0 in the tests), and only then sets the answer from WapType, WapBinary and
    // WapContent so that a test can choose it.
    aClient.OnReceiveWAP = [this](TComponent* Sender, THTTPServerConnection* AThread, std::int64_t aId,
                                  const std::string& aPhn, const std::string& aHttpHeader, const std::string& aContent,
                                  std::string& aRespContentType, bool& aBinary, std::string& aRespContent) {
      Add(Sender, AThread,
          "WAP id=" + IdToStr(aId) + " phn=" + aPhn + " header=" + Shown(aHttpHeader) + " content=" +
              Shown(aContent) + " in=" + aRespContentType + "/" + std::to_string(aBinary) + "/" + aRespContent);
      // When Throw is set, Add throws first, so these assignments never run and the client builds
      // no WAP answer.
      aRespContentType = WapType;
      aBinary = WapBinary;
      aRespContent = WapContent;
    };
    // The MMS id arrives as text, so unlike the numeric ids it keeps its leading zeros ("0042").
    aClient.OnReceiveMMSXML = [this](TComponent* Sender, THTTPServerConnection* AThread, const std::string& aId,
                                     const std::string& aFrom, const std::string& aTo, const std::string& aCC,
                                     const std::string& aBCC, const std::string& aContent) {
      Add(Sender, AThread,
          "MMS id=" + aId + " from=" + aFrom + " to=" + aTo + " cc=" + aCC + " bcc=" + aBCC + " content=" +
              Shown(aContent));
    };
    // Error, Accepted, Receipt and ReceiptMMS follow the same pattern: one labelled line per
    // event, and dates go through DateText so that an empty date shows as 0.
    aClient.OnError = [this](TComponent* Sender, THTTPServerConnection* AThread, std::int64_t aId,
                             const std::string& aType, int aErrCode) {
      Add(Sender, AThread, "Error id=" + IdToStr(aId) + " type=" + aType + " code=" + std::to_string(aErrCode));
    };
    aClient.OnAccepted = [this](TComponent* Sender, THTTPServerConnection* AThread, std::int64_t aId,
                                const std::string& aPhn, int aErrCode) {
      Add(Sender, AThread, "Accepted id=" + IdToStr(aId) + " phn=" + aPhn + " code=" + std::to_string(aErrCode));
    };
    aClient.OnReceipt = [this](TComponent* Sender, THTTPServerConnection* AThread, std::int64_t aId,
                               const std::string& aPhn, TDateTime aSCTS, TDateTime aDelivered) {
      Add(Sender, AThread,
          "Receipt id=" + IdToStr(aId) + " phn=" + aPhn + " scts=" + DateText(aSCTS) + " done=" + DateText(aDelivered));
    };
    aClient.OnReceiptMMS = [this](TComponent* Sender, THTTPServerConnection* AThread, const std::string& aId,
                                  const std::string& aPhn) {
      Add(Sender, AThread, "ReceiptMMS id=" + aId + " phn=" + aPhn);
    };
    // Log lines are kept apart from events: each entry is the channel byte and the text, and
    // Channels turns the channel bytes into letters such as "jrbiqa".
    aClient.OnFormatLog = [this](TComponent*, Byte aChannel, std::string& aText) {
      std::lock_guard<std::mutex> g(Lock);
      Logged.emplace_back(aChannel, aText);
    };
  }

  // std::exchange hands back the recorded lines and leaves an empty vector under the same lock, so
  // each event is returned once and every case sees only its own events.
  std::vector<std::string> TakeEvents() {
    std::lock_guard<std::mutex> g(Lock);
    return std::exchange(Events, {});
  }
  std::vector<std::pair<Byte, std::string>> TakeLog() {
    std::lock_guard<std::mutex> g(Lock);
    return std::exchange(Logged, {});
  }
  // The channels of the log, in order, as letters.
  static std::string Channels(const std::vector<std::pair<Byte, std::string>>& aLog) {
    std::string r;
    for (const auto& e : aLog) r += static_cast<char>(e.first);
    return r;
  }

  // The WAP answer the handler gives; the defaults make the "wap" case's answer hold text/html and
  // the escaped "<head>Hello</head>".
  std::string WapType = "text/html";
  bool WapBinary = false;
  std::string WapContent = "<head>Hello</head>";
  std::string Throw; // when set, every event handler fails with this message

private:
  // A wrong sender or a null connection is written into the line itself, so it makes the
  // comparison with the expected line fail instead of passing unnoticed.
  void Add(TComponent* Sender, THTTPServerConnection* AThread, std::string aLine) {
    if (Sender != Client) aLine += " [wrong sender]";
    if (!AThread) aLine += " [no thread]";
    {
      std::lock_guard<std::mutex> g(Lock);
      Events.push_back(aLine);
    }
    // The event is recorded before the throw, so a failing handler still leaves one event, which
    // the failing-handler test counts; Exception's message is what the client sends back as the
    // 500 body.
    if (!Throw.empty()) throw Exception(Throw);
  }

  TLORKClient* Client = nullptr;
  std::mutex Lock;
  std::vector<std::string> Events;
  std::vector<std::pair<Byte, std::string>> Logged;
};

// Builds Head, the root line, one line per item, each ending in CRLF, and then "</message>" with
// no line end; the root must therefore be a <message ...> start tag, e.g. Doc("<message
// command=\"rcv_rsp\" type=\"sms\">", {"<id>5002</id>"}) is the answer to the worked example.
std::string Doc(const std::string& aRoot, const std::vector<std::string>& aLines) {
  std::string r = Head + aRoot + "\r\n";
  for (const auto& l : aLines) r += l + "\r\n";
  return r + "</message>";
}

// An SMS receive with text coding; its receive_date is read as yymmddhhnnss, so 031231235958
// becomes 2003-12-31 23:59:58 in the event.
const std::string WorkedExample =
    Doc("<message command=\"receive\" type=\"sms\">",
        {"<id>5002</id>", "<msisdn>601000001</msisdn>", "<appaddr>1234</appaddr>",
         "<content coding=\"text\">Hello</content>", "<receive_date>031231235958</receive_date>"});

// ---------------------------------------------------------------------------------------
// Over the platform's callback connection
// ---------------------------------------------------------------------------------------
class CallbackWireTest : public ::testing::Test {
protected:
  // The order matters: the platform must listen before ClientParams can name its port,
  // AttachClient must come before Open because the platform reads the callback port when it
  // connects back after "hello", and the recorder must be attached before Open to see the login's
  // events.
  void SetUp() override {
    Platform.Start();
    Platform.AttachClient(Client);
    Client.SetParams(Platform.ClientParams());
    Client.SetHTTPReadTimeout(10000);
    Client.SetGPHTTPConnectionTimeout(10000);
    Recorder.Attach(Client);
    Client.Open();
    // Open logs in synchronously, so by now the session is up and the platform has opened the only
    // callback connection.
    ASSERT_TRUE(Client.Active());
    ASSERT_TRUE(Platform.CallbackConnected());
    // Throws away the login's log lines so that each test's TakeLog sees only its own requests.
    Recorder.TakeLog();
  }
  // Close logs out with "by"; the logout test relies on the platform answering it.
  void TearDown() override { Client.Close(); }

  THTTPClientResponse Post(const std::string& aBody, const std::string& aPath = "/xa",
                           const std::string& aExtraHeaders = "") {
    return Platform.PostCallback(aBody, aPath, aExtraHeaders);
  }

  // A fresh callback connection once the server has let the old one go.
  void Reconnect() {
    Platform.CloseCallback();
    ASSERT_TRUE(WaitFor([&] { return Client.CallbackServer()->ConnectionCount() == 0; }));
    Platform.ConnectBack();
    ASSERT_TRUE(WaitFor([&] { return Client.CallbackServer()->ConnectionCount() == 1; }));
  }

  // The connection still serves: an "inquire_link" is answered.
  void ExpectServing(const std::string& aTitle) {
    THTTPClientResponse r = Post(Head + "<message command=\"inquire_link\"/>\r\n");
    EXPECT_EQ(r.Status, 200) << aTitle;
    EXPECT_EQ(r.Body, Head + "<message command=\"inq_rsp\"/>\r\n") << aTitle;
  }

  // Copies the whole list, changes one value and writes it all back, so the other settings (path,
  // addresses) stay as the login set them.
  void ChangeParam(const std::string& aName, const std::string& aValue) {
    TStringList p;
    p.Assign(Client.Params());
    p.SetValues(aName, aValue);
    Client.SetParams(p);
  }

  TFakePlatform Platform;
  TLORKClient Client;
  TRecorder Recorder;
};

// The content type is expected exactly as "text/xml charset=utf-8", without a semicolon, and the
// answer repeats the id text and the type of the request.
TEST_F(CallbackWireTest, WorkedExampleReceiveSMS) {
  THTTPClientResponse r = Post(WorkedExample);
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.Headers.Get("Content-Type"), "text/xml charset=utf-8");
  EXPECT_EQ(r.Headers.Get("Connection"), "keep-alive");
  EXPECT_EQ(r.Body, Doc("<message command=\"rcv_rsp\" type=\"sms\">", {"<id>5002</id>"}));
  EXPECT_EQ(Recorder.TakeEvents(),
            std::vector<std::string>{"Receive id=5002 phn=601000001 app=1234 dcs=0 esm=0 bin=0 content=Hello "
                                     "scts=2003-12-31 23:59:58"});
}

// The callback thread reads the settings (its path on every request, the whole list in a
// handler) while another thread keeps changing them: every read sees a whole value.
TEST_F(CallbackWireTest, SettingsChangedWhileCallbacksAreServedAreReadWhole) {
  // Two lengths and two letters, so a value read while it is being replaced, a mix of both or a
  // partial one, matches neither a nor b and is counted as torn.
  const std::string a(200, 'a'), b(300, 'b');
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  // The handler runs on the callback thread and reads the whole list twenty times per callback;
  // XA_PATH must stay "/xa" because every write below copies the whole list, path included.
  Client.OnReceive = [&](TComponent*, THTTPServerConnection*, std::int64_t, const std::string&, const std::string&,
                         Byte, Byte, bool, const std::string&, TDateTime) {
    for (int i = 0; i < 20; ++i) {
      const TStringList p = Client.Params();
      const std::string note = p.Values("NOTE");
      if (!note.empty() && note != a && note != b) ++torn;
      if (p.Values("XA_PATH") != "/xa") ++torn;
    }
    ++reads;
  };
  std::atomic<bool> stop{false};
  // The writer mixes single-value writes (NOTE) with whole-list writes that add one of seven EXTRA
  // keys, so both kinds of write race with the handler's reads and with the path lookup of each
  // request.
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      Client.SetParamValue("NOTE", i % 2 ? a : b);
      TStringList p = Client.Params();
      p.SetValues("EXTRA" + std::to_string(i % 7), std::to_string(i));
      Client.SetParams(p);
    }
  });
  // Each Post waits for its answer, so when the loop ends all hundred handler calls have finished.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Post(WorkedExample).Status, 200) << i;
  stop = true;
  writer.join();
  // Exactly one handler call per post; fewer would mean that some callbacks were not served while
  // the settings were changing.
  EXPECT_EQ(reads.load(), 100);
  EXPECT_EQ(torn.load(), 0);
}

// Answer is the whole expected body; an empty Event means that the command must fire nothing.
struct TInboundCase {
  const char* Title;
  std::string Body;
  std::string Event; // empty: no event
  std::string Answer;
};

TEST_F(CallbackWireTest, EveryInboundCommandFiresItsEventAndIsAnswered) {
  // Worth noting in the expectations: rcv_rsp repeats the id text ("0077", "0042"), while err_rsp,
  // acc_rsp and the SMS rec_rsp write the id as a number ("12" from "0012", "6" from "06"); the
  // MMS receipt keeps "0012". Text content is unescaped with CR LF and backslashes kept, base64
  // content is decoded across its line break and marked bin=1, and "inquire_link" is answered with
  // a bare inq_rsp whatever type or items it carries.
  const std::array<TInboundCase, 15> cases{{
      {"sms as text, unescaped",
       Doc("<message command=\"receive\" type=\"sms\">",
           {"<id>0077</id>", "<msisdn>601</msisdn>", "<dcs>240</dcs>", "<esm>255</esm>",
            "<content coding=\"text\">a&lt;b&amp;c\\d\r\ne&#x09;</content>"}),
       "Receive id=77 phn=601 app= dcs=240 esm=255 bin=0 content=a<b&c\\d\\x0D\\x0Ae\\x09 scts=0",
       Doc("<message command=\"rcv_rsp\" type=\"sms\">", {"<id>0077</id>"})},
      {"sms as base64, decoded",
       Doc("<message command=\"receive\" type=\"sms\">",
           {"<id>7</id>", "<msisdn>601</msisdn>", "<appaddr>12</appaddr>", "<dcs>245</dcs>",
            "<content coding=\"base64\">AAEC\r\n/0E=</content>", "<receive_date>040229120000</receive_date>"}),
       "Receive id=7 phn=601 app=12 dcs=245 esm=0 bin=1 content=\\x00\\x01\\x02\\xFFA scts=2004-02-29 12:00:00",
       Doc("<message command=\"rcv_rsp\" type=\"sms\">", {"<id>7</id>"})},
      {"sms with an empty text",
       Doc("<message command=\"receive\" type=\"sms\">", {"<id>8</id>", "<content coding=\"text\"></content>"}),
       "Receive id=8 phn= app= dcs=0 esm=0 bin=0 content= scts=0",
       Doc("<message command=\"rcv_rsp\" type=\"sms\">", {"<id>8</id>"})},
      {"wap", Doc("<message command=\"receive\" type=\"wap\">",
                  {"<id>9</id>", "<msisdn>602</msisdn>", "<http-header>Accept: */*\r\nX: 1</http-header>",
                   "<content>GET /&amp;</content>"}),
       "WAP id=9 phn=602 header=Accept: */*\\x0D\\x0AX: 1 content=GET /& in=/0/",
       Doc("<message command=\"rcv_rsp\" type=\"wap\">",
           {"<content_type>text/html</content_type>", "<content type=\"text\">&lt;head&gt;Hello&lt;/head&gt;</content>",
            "<id>9</id>"})},
      {"mms in xml",
       Doc("<message command=\"receive\" type=\"mms-xml\">",
           {"<id>0042</id>", "<src type=\"from\">a@b.cz</src>", "<dst type=\"to\">601</dst>",
            "<dst type=\"to\">602</dst>", "<dst type=\"cc\">c@d.cz</dst>", "<content_type>x</content_type>",
            "<content type=\"multipart\"><part>Hi &amp; bye</part></content>"}),
       "MMS id=0042 from=a@b.cz to=601;602 cc=c@d.cz bcc= content=<content type=\"multipart\">\\x0D\\x0A<part>Hi "
       "&amp; bye</part>\\x0D\\x0A</content>",
       Doc("<message command=\"rcv_rsp\" type=\"mms-xml\">", {"<id>0042</id>"})},
      {"mms without content", Doc("<message command=\"receive\" type=\"mms-xml\">", {"<id>43</id>"}),
       "MMS id=43 from= to= cc= bcc= content=", Doc("<message command=\"rcv_rsp\" type=\"mms-xml\">", {"<id>43</id>"})},
      {"error of an sms",
       Doc("<message command=\"error\" type=\"sms\">", {"<id>0012</id>", "<err_code>3</err_code>"}),
       "Error id=12 type=sms code=3", Doc("<message command=\"err_rsp\">", {"<id>12</id>"})},
      {"error of a wap answer, largest id",
       Doc("<message command=\"error\" type=\"wap\">", {"<id>18446744073709551615</id>"}),
       "Error id=18446744073709551615 type=wap code=0",
       Doc("<message command=\"err_rsp\">", {"<id>18446744073709551615</id>"})},
      {"accepted without type",
       Doc("<message command=\"accepted\">", {"<id>5</id>", "<msisdn>601</msisdn>", "<err_code>0</err_code>"}),
       "Accepted id=5 phn=601 code=0", Doc("<message command=\"acc_rsp\">", {"<id>5</id>"})},
      {"accepted with a type", Doc("<message command=\"accepted\" type=\"anything\">", {"<id>06</id>", "<err_code>-2</err_code>"}),
       "Accepted id=6 phn= code=-2", Doc("<message command=\"acc_rsp\">", {"<id>6</id>"})},
      {"receipt of an sms",
       Doc("<message command=\"receipt\" type=\"sms\">",
           {"<id>0012</id>", "<msisdn>601</msisdn>", "<submit_Date>031231235958</submit_Date>",
            "<done_date></done_date>"}),
       "Receipt id=12 phn=601 scts=2003-12-31 23:59:58 done=0",
       Doc("<message command=\"rec_rsp\" type=\"sms\">", {"<id>12</id>"})},
      {"receipt of an sms, both dates",
       Doc("<message command=\"receipt\" type=\"sms\">",
           {"<id>13</id>", "<submit_Date>031231235958</submit_Date>", "<done_date>040101000001</done_date>"}),
       "Receipt id=13 phn= scts=2003-12-31 23:59:58 done=2004-01-01 00:00:01",
       Doc("<message command=\"rec_rsp\" type=\"sms\">", {"<id>13</id>"})},
      {"receipt of an mms keeps the id text",
       Doc("<message command=\"receipt\" type=\"mms\">", {"<id>0012</id>", "<msisdn>601</msisdn>"}),
       "ReceiptMMS id=0012 phn=601", Doc("<message command=\"rec_rsp\" type=\"mms\">", {"<id>0012</id>"})},
      {"keep-alive of the platform", Head + "<message command=\"inquire_link\"/>\r\n", "",
       Head + "<message command=\"inq_rsp\"/>\r\n"},
      {"keep-alive with items and type",
       Doc("<message command=\"inquire_link\" type=\"x\">", {"<id>1</id>"}), "",
       Head + "<message command=\"inq_rsp\"/>\r\n"},
  }};
  // All cases share one connection and one session, so a case that left the connection unusable
  // would also fail every later case.
  for (const auto& c : cases) {
    THTTPClientResponse r = Post(c.Body);
    EXPECT_EQ(r.Status, 200) << c.Title << ": " << r.Body;
    EXPECT_EQ(r.Headers.Get("Content-Type"), "text/xml charset=utf-8") << c.Title;
    EXPECT_EQ(r.Body, c.Answer) << c.Title;
    std::vector<std::string> expected;
    // Events are taken after every case, so a stray event is reported against the case that caused
    // it.
    if (!c.Event.empty()) expected.push_back(c.Event);
    EXPECT_EQ(Recorder.TakeEvents(), expected) << c.Title;
  }
}

// An inbound SMS as common XML libraries write it: each is served and its text arrives as
// it was meant.
TEST_F(CallbackWireTest, AnSMSAsOtherXMLWritersWriteItArrivesDecoded) {
  struct TCase {
    const char* Title;
    std::string Root;
    std::string Content; // the content element
    std::string Text;    // as the event shows it
  };
  const std::string sms = "<message command=\"receive\" type=\"sms\">";
  // The expected text shows that characters are delivered as single bytes: é (233) becomes \xE9
  // whether written in decimal or in hex, and € (8364), which has no single byte, becomes '?'.
  // CDATA is passed through literally, including its "&amp;", and comments and processing
  // instructions are dropped, even inside the content.
  const std::array<TCase, 7> cases{{
      {"apostrophe entity", sms, "<content coding=\"text\">Don&apos;t stop</content>", "Don't stop"},
      {"decimal and hexadecimal references", sms, "<content coding=\"text\">caf&#233; &#xE9;&#8364;</content>",
       "caf\\xE9 \\xE9?"},
      {"CDATA section", sms, "<content coding=\"text\"><![CDATA[1 < 2 & \"3\" &amp;]]></content>",
       "1 < 2 & \"3\" &amp;"},
      {"comment and instruction between elements", sms,
       "<!-- the text --><?app note?>\r\n<content coding=\"text\">Hello<!-- inside --></content>", "Hello"},
      {"attributes on lines of their own", "<message\r\n    command=\"receive\"\r\n    type=\"sms\">",
       "<content\r\n    coding=\"text\">Hello</content>", "Hello"},
      {"tabs between attributes", "<message command=\"receive\"\ttype=\"sms\">", "<content\tcoding=\"text\">Hi</content>",
       "Hi"},
      {"white space around =", "<message command = \"receive\" type = \"sms\">",
       "<content coding = \"text\">Hi</content>", "Hi"},
  }};
  // Every document also starts with a comment before the id, so each case also checks that a
  // leading comment does not hide the first element.
  for (const auto& c : cases) {
    THTTPClientResponse r = Post(Doc(c.Root, {"<!-- sent by another writer -->", "<id>5002</id>",
                                              "<msisdn>601000001</msisdn>", c.Content}));
    EXPECT_EQ(r.Status, 200) << c.Title << ": " << r.Body;
    EXPECT_EQ(r.Body, Doc("<message command=\"rcv_rsp\" type=\"sms\">", {"<id>5002</id>"})) << c.Title;
    const std::vector<std::string> expected{"Receive id=5002 phn=601000001 app= dcs=0 esm=0 bin=0 content=" + c.Text +
                                            " scts=0"};
    EXPECT_EQ(Recorder.TakeEvents(), expected) << c.Title;
  }
}

struct TRefusedCase {
  const char* Title;
  std::string Body;
  std::string Message;
};

// Each refusal is a 500 with a text/plain body naming the problem, the connection kept alive, no
// event and LastActivity unchanged. The type is compared case-sensitively ("SMS" is a bad type), a
// missing content element gives the same "Bad coding parameter" as a missing coding, and dcs or
// esm outside 0..255 give "Range check error".
TEST_F(CallbackWireTest, WhatCannotBeHandledIsAnswered500WithItsMessageAndFiresNothing) {
  const std::array<TRefusedCase, 16> cases{{
      {"receive without type", Doc("<message command=\"receive\">", {"<id>1</id>"}), "Type parameter is missing"},
      {"second attribute is not type", Doc("<message command=\"receive\" kind=\"sms\">", {"<id>1</id>"}),
       "Type parameter is missing"},
      {"receive of an unknown type", Doc("<message command=\"receive\" type=\"fax\">", {"<id>1</id>"}),
       "Bad type value"},
      {"type compared exactly", Doc("<message command=\"receive\" type=\"SMS\">", {"<id>1</id>"}), "Bad type value"},
      {"sms without coding", Doc("<message command=\"receive\" type=\"sms\">", {"<id>1</id>", "<content>x</content>"}),
       "Bad coding parameter"},
      {"sms without content", Doc("<message command=\"receive\" type=\"sms\">", {"<id>1</id>"}),
       "Bad coding parameter"},
      {"sms with an unknown coding",
       Doc("<message command=\"receive\" type=\"sms\">", {"<id>1</id>", "<content coding=\"TEXT\">x</content>"}),
       "Bad coding parameter"},
      {"dcs of 256",
       Doc("<message command=\"receive\" type=\"sms\">",
           {"<id>1</id>", "<dcs>256</dcs>", "<content coding=\"text\">x</content>"}),
       "Range check error"},
      {"negative esm",
       Doc("<message command=\"receive\" type=\"sms\">",
           {"<id>1</id>", "<esm>-1</esm>", "<content coding=\"text\">x</content>"}),
       "Range check error"},
      {"error of an mms", Doc("<message command=\"error\" type=\"mms\">", {"<id>1</id>"}), "Bad type value"},
      {"error without type", Doc("<message command=\"error\">", {"<id>1</id>"}), "Type parameter is missing"},
      {"receipt of a wap", Doc("<message command=\"receipt\" type=\"wap\">", {"<id>1</id>"}), "Bad type value"},
      {"receipt without type", Doc("<message command=\"receipt\">", {"<id>1</id>"}), "Type parameter is missing"},
      {"unknown command", Doc("<message command=\"submit\" type=\"sms\">", {"<id>1</id>"}), "Bad command"},
      {"no message at all", "hello", "Bad command"},
      {"malformed XML", Head + "<message command=\"receive\" type=\"sms\">\r\n<id>1\r\n</message>",
       "Bad XML format near \"1\r\n\""},
  }};
  for (const auto& c : cases) {
    // Read before every case, so a refusal that moved LastActivity is reported against its own
    // case.
    const std::uint32_t before = Client.LastActivity();
    THTTPClientResponse r = Post(c.Body);
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 500 Internal Server Error") << c.Title;
    EXPECT_EQ(r.Headers.Get("Content-Type"), "text/plain") << c.Title;
    EXPECT_EQ(r.Body, c.Message) << c.Title;
    EXPECT_EQ(r.Headers.Get("Connection"), "keep-alive") << c.Title;
    EXPECT_TRUE(Recorder.TakeEvents().empty()) << c.Title;
    EXPECT_EQ(Client.LastActivity(), before) << c.Title;
  }
  // All sixteen failures went over the same connection; it must still answer afterwards.
  ExpectServing("after the failures");
}

// Three kinds of throw from a handler: Exception gives its message, a std::exception gives what(),
// and anything else gives the fixed text "Callback handler failed"; in each case the answer is a
// 500 and the server keeps going.
TEST_F(CallbackWireTest, AFailingHandlerGives500WithItsMessageAndTheServerKeepsServing) {
  Recorder.Throw = "disk full";
  THTTPClientResponse r = Post(WorkedExample);
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Body, "disk full");
  EXPECT_EQ(Recorder.TakeEvents().size(), 1u);

  Client.OnAccepted = [](TComponent*, THTTPServerConnection*, std::int64_t, const std::string&, int) {
    throw std::runtime_error("not an Exception");
  };
  r = Post(Doc("<message command=\"accepted\">", {"<id>1</id>"}));
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Body, "not an Exception");

  // Throwing an int, which is not a std::exception.
  Client.OnAccepted = [](TComponent*, THTTPServerConnection*, std::int64_t, const std::string&, int) { throw 42; };
  r = Post(Doc("<message command=\"accepted\">", {"<id>1</id>"}));
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Body, "Callback handler failed");

  // With the throwing removed and the recorder's handler set again, the same connection serves
  // normally again.
  Recorder.Throw.clear();
  r = Post(WorkedExample);
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(Recorder.TakeEvents().size(), 1u);
}

struct THTTPRefusalCase {
  const char* Title;
  std::string Method, Path, ContentType, Body;
  int Status;
  std::string StatusLine;
};

// The requests are sent as raw bytes so that the method and the content type can be anything. The
// method and the content type are compared case-sensitively ("post", "TEXT/XML" are refused), and
// a refusal has no body, fires nothing and is logged only on the request channels.
TEST_F(CallbackWireTest, RefusalsAreAnsweredWithoutBodyAndLoggedOnTheRequestChannelsOnly) {
  const std::string body = WorkedExample;
  const std::array<THTTPRefusalCase, 5> cases{{
      {"GET", "GET", "/xa", "text/xml", "", 405, "HTTP/1.1 405 Method not allowed"},
      {"lower-case post", "post", "/xa", "text/xml", body, 405, "HTTP/1.1 405 Method not allowed"},
      {"application/xml", "POST", "/xa", "application/xml", body, 415, "HTTP/1.1 415 Unsupported Media Type"},
      {"content type in capitals", "POST", "/xa", "TEXT/XML", body, 415, "HTTP/1.1 415 Unsupported Media Type"},
      {"other path", "POST", "/xb", "text/xml; charset=utf-8", body, 404, "HTTP/1.1 404 Not Found"},
  }};
  for (const auto& c : cases) {
    const std::uint32_t before = Client.LastActivity();
    const std::string head = c.Method + " " + c.Path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                             c.ContentType + "\r\nContent-Length: " + std::to_string(c.Body.size()) + "\r\n\r\n";
    Platform.SendCallbackRaw(head + c.Body);
    THTTPClientResponse r = Platform.ReadCallbackResponse();
    EXPECT_EQ(r.StatusLine, c.StatusLine) << c.Title;
    EXPECT_EQ(r.Body, "") << c.Title;
    EXPECT_TRUE(Recorder.TakeEvents().empty()) << c.Title;
    EXPECT_EQ(Client.LastActivity(), before) << c.Title;
    auto log = Recorder.TakeLog();
    // The request line (j) and the headers (r) are always logged, and the body (b) only when there
    // is one, as in the GET case; no answer channels appear for a refusal.
    EXPECT_EQ(TRecorder::Channels(log), c.Body.empty() ? "jr" : "jrb") << c.Title;
    if (log.size() >= 2) {
      EXPECT_EQ(log[0].second, c.Method + " " + c.Path + " HTTP/1.1") << c.Title;
      EXPECT_NE(log[1].second.find("Content-Type: " + c.ContentType + "\r\n"), std::string::npos) << c.Title;
    }
    if (log.size() == 3) {
      EXPECT_EQ(log[2].second, c.Body) << c.Title;
    }
  }
  ExpectServing("after the refusals");
}

// An answered request is logged on six channels in this order: request line, request headers,
// request body, status line, answer headers, answer body.
TEST_F(CallbackWireTest, AnsweredRequestsAreLoggedOnAllSixChannels) {
  THTTPClientResponse r = Post(WorkedExample);
  ASSERT_EQ(r.Status, 200);
  auto log = Recorder.TakeLog();
  ASSERT_EQ(TRecorder::Channels(log), "jrbiqa");
  EXPECT_EQ(log[0].second, "POST /xa HTTP/1.1");
  EXPECT_NE(log[1].second.find("Content-Length: " + std::to_string(WorkedExample.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(log[2].second, WorkedExample);
  EXPECT_EQ(log[3].second, "HTTP/1.1 200 OK");
  for (const char* header : {"Content-Type: text/xml charset=utf-8\r\n", "Connection: keep-alive\r\n",
                             "Server: LORK component library 1.00\r\n"})
    EXPECT_NE(log[4].second.find(header), std::string::npos) << header << " in " << log[4].second;
  EXPECT_EQ(log[5].second, r.Body);

  // A 500 for an unknown command still counts as an answer and is logged on all six channels,
  // unlike the 404/405/415 refusals.
  r = Post(Doc("<message command=\"bogus\">", {"<id>1</id>"}));
  log = Recorder.TakeLog();
  ASSERT_EQ(TRecorder::Channels(log), "jrbiqa");
  EXPECT_EQ(log[3].second, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(log[5].second, "Bad command");
}

// The allowed list is split at ';' with spaces around items ignored, and its ports are not
// compared. An empty list admits only the platform's own address, which here is 127.0.0.1.
TEST_F(CallbackWireTest, OnlyListedPeersAreServed) {
  struct TCase {
    std::string Allowed;
    int Status;
  };
  const std::array<TCase, 5> cases{{
      {"10.1.2.3:80", 401},
      {"10.1.2.3;127.0.0.2", 401},
      {"10.1.2.3 ; 127.0.0.1:1", 200}, // ports are not compared
      {"127.0.0.1", 200},
      {"", 200}, // no list: the platform's own address
  }};
  for (const auto& c : cases) {
    // The change is made while the callback connection is already open; the expected statuses show
    // that the list is checked again at every request, not only when a connection is accepted.
    ChangeParam("GP_IP_GP_XA", c.Allowed);
    // A connection accepted under the old settings is checked again at each request.
    THTTPClientResponse r = Post(WorkedExample);
    EXPECT_EQ(r.Status, c.Status) << c.Allowed;
    EXPECT_EQ(Recorder.TakeEvents().size(), c.Status == 200 ? 1u : 0u) << c.Allowed;
    if (c.Status == 401) {
      EXPECT_EQ(r.StatusLine, "HTTP/1.1 401 Unauthorized") << c.Allowed;
      EXPECT_EQ(TRecorder::Channels(Recorder.TakeLog()), "jrb") << c.Allowed;
      // A refused peer does not keep the only callback connection.
      EXPECT_EQ(r.Headers.Get("Connection"), "close") << c.Allowed;
      EXPECT_TRUE(Platform.WaitCallbackClosed()) << c.Allowed;
      // A new connection from that address is closed at accept, before anything is
      // read, with one line in the trace.
      Platform.CloseCallback();
      ASSERT_TRUE(WaitFor([&] { return Client.CallbackServer()->ConnectionCount() == 0; }));
      Platform.ConnectBack();
      EXPECT_TRUE(Platform.WaitCallbackClosed()) << c.Allowed;
      EXPECT_EQ(Client.CallbackServer()->ConnectionCount(), 0) << c.Allowed;
      // The refusal at accept is logged on the server's side after the close the platform sees, so
      // lines are collected until at least one has arrived.
      decltype(Recorder.TakeLog()) trace;
      EXPECT_TRUE(WaitFor([&] {
        for (auto& l : Recorder.TakeLog()) trace.push_back(l);
        return !trace.empty();
      })) << c.Allowed;
      ASSERT_EQ(TRecorder::Channels(trace), "j") << c.Allowed;
      // rfind with position 0 is a starts-with test: the trace line must begin with the peer's
      // address.
      EXPECT_EQ(trace[0].second.rfind("Connection from 127.0.0.1:", 0), 0u) << trace[0].second;
      EXPECT_NE(trace[0].second.find("refused"), std::string::npos) << trace[0].second;
      // The list is emptied before Reconnect, otherwise the new connection would be refused at
      // accept as well and the next case could not post.
      ChangeParam("GP_IP_GP_XA", "");
      Reconnect();
    }
  }
}

// Three posts on one connection: no header and "keep-alive" both leave it open, and "close" is
// answered with close and ends it; the three events prove that every request was served before the
// close.
TEST_F(CallbackWireTest, ConnectionCloseIsHonouredOtherwiseTheConnectionStays) {
  THTTPClientResponse r = Post(WorkedExample);
  EXPECT_EQ(r.Headers.Get("Connection"), "keep-alive");
  r = Post(WorkedExample, "/xa", "Connection: keep-alive\r\n");
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Headers.Get("Connection"), "keep-alive");
  EXPECT_TRUE(Platform.CallbackConnected());

  r = Post(WorkedExample, "/xa", "Connection: close\r\n");
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Headers.Get("Connection"), "close");
  EXPECT_TRUE(Platform.WaitCallbackClosed());
  EXPECT_EQ(Recorder.TakeEvents().size(), 3u);

  // An HTTP/1.0 peer that does not ask to keep the connection is told it ends.
  Reconnect();
  // An HTTP/1.0 request without "Connection: keep-alive" is served and then closed.
  Platform.SendCallbackRaw("POST /xa HTTP/1.0\r\nContent-Type: text/xml\r\nContent-Length: " +
                           std::to_string(WorkedExample.size()) + "\r\n\r\n" + WorkedExample);
  r = Platform.ReadCallbackResponse();
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Headers.Get("Connection"), "close");
  EXPECT_TRUE(Platform.WaitCallbackClosed());
  EXPECT_EQ(Recorder.TakeEvents().size(), 1u);

  // A failed request asking for the close is closed as well.
  Reconnect();
  // "junk" cannot be parsed, so the answer is a 500; the close it asked for is still honoured.
  r = Post("junk", "/xa", "Connection: close\r\n");
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Headers.Get("Connection"), "close");
  EXPECT_TRUE(Platform.WaitCallbackClosed());
}

TEST_F(CallbackWireTest, OnlyAnswersWithStatus200MoveLastActivity) {
  // Waits until the tick count differs from the last recorded activity, so that a later update can
  // be told apart from the old value.
  auto nextTick = [&] { return WaitFor([&] { return GetTickCount() != Client.LastActivity(); }); };
  ASSERT_TRUE(nextTick());
  std::uint32_t before = Client.LastActivity();
  EXPECT_EQ(Post(Doc("<message command=\"receive\">", {"<id>1</id>"})).Status, 500);
  EXPECT_EQ(Post(WorkedExample, "/other").Status, 404);
  EXPECT_EQ(Client.LastActivity(), before);

  const std::uint32_t sent = GetTickCount();
  EXPECT_EQ(Post(WorkedExample).Status, 200);
  const std::uint32_t after = Client.LastActivity();
  EXPECT_NE(after, before);
  // Unsigned 32-bit subtraction keeps the check right across a GetTickCount wrap: after - sent is
  // at most now - sent only when the stored tick lies between the send and now.
  EXPECT_LE(after - sent, GetTickCount() - sent); // taken while the answer was made
}

// Bytes that no well-behaved platform sends: the server answers or ends the connection,
// fires nothing and serves the next connection.
TEST_F(CallbackWireTest, MalformedHTTPIsRefusedAndTheServerServesTheNextConnection) {
  struct TCase {
    const char* Title;
    std::string Bytes;
    int Status;
  };
  // Each case is answered with a 4xx or 5xx status and the connection is then closed by the
  // server: a request line without the HTTP parts, a header without a colon, two Content-Length
  // headers, an unsupported version, a length of about 900 GB refused before any body is read, and
  // a chunk size that is not hex.
  const std::array<TCase, 6> cases{{
      {"garbage request line", "GARBAGE\r\n\r\n", 400},
      {"header without colon", "POST /xa HTTP/1.1\r\nContent-Type text/xml\r\n\r\n", 400},
      {"two lengths", "POST /xa HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"version 2", "POST /xa HTTP/2.0\r\n\r\n", 505},
      {"body far too large",
       "POST /xa HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: 900000000000\r\n\r\n", 413},
      {"bad chunk size",
       "POST /xa HTTP/1.1\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
  }};
  for (const auto& c : cases) {
    Platform.SendCallbackRaw(c.Bytes);
    THTTPClientResponse r = Platform.ReadCallbackResponse();
    EXPECT_EQ(r.Status, c.Status) << c.Title;
    // Every malformed request ends the connection, so Reconnect is needed before ExpectServing can
    // prove that the server accepts the next one.
    EXPECT_TRUE(Platform.WaitCallbackClosed()) << c.Title;
    EXPECT_TRUE(Recorder.TakeEvents().empty()) << c.Title;
    Reconnect();
    ExpectServing(c.Title);
  }
}

TEST_F(CallbackWireTest, APeerThatDisconnectsMidRequestFiresNothing) {
  // Three requests cut off by the platform's close: in the middle of a header name, halfway
  // through a Content-Length body, and inside a chunk that declares 0x10 = 16 bytes but carries
  // 10.
  const std::array<std::string, 3> partial{{
      "POST /xa HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Le",
      "POST /xa HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(WorkedExample.size()) +
          "\r\n\r\n" + WorkedExample.substr(0, WorkedExample.size() / 2),
      "POST /xa HTTP/1.1\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789",
  }};
  for (const auto& bytes : partial) {
    // Reconnect closes the platform's side while the server is still waiting for bytes; the server
    // must drop the half request, fire nothing and accept the new connection.
    Platform.SendCallbackRaw(bytes);
    Reconnect();
    ExpectServing(bytes);
    EXPECT_TRUE(Recorder.TakeEvents().empty()) << bytes;
  }
}

TEST_F(CallbackWireTest, ChunkedAndBinaryBodiesAreReadWhole) {
  std::string chunked;
  // The worked example is cut into 7-byte chunks, the last one shorter; each size is written in
  // hex by %zx and the zero chunk below ends the body, which must be joined back into one
  // document.
  for (std::size_t i = 0; i < WorkedExample.size(); i += 7) {
    const std::string part = WorkedExample.substr(i, 7);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", part.size());
    chunked += std::string(size) + "\r\n" + part + "\r\n";
  }
  Platform.SendCallbackRaw("POST /xa HTTP/1.1\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n" +
                           chunked + "0\r\n\r\n");
  THTTPClientResponse r = Platform.ReadCallbackResponse();
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(Recorder.TakeEvents().size(), 1u);

  std::string binary;
  // 131 is odd, so i*131+7 modulo 256 takes every byte value once in each run of 256, and 4096
  // bytes give sixteen runs including NUL and CR LF; this is not XML, so the expected answer is
  // 500 with no event.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + 7) & 0xFF);
  r = Post(binary);
  EXPECT_EQ(r.Status, 500);
  EXPECT_TRUE(Recorder.TakeEvents().empty());

  // A large but acceptable body: an SMS whose text is 1 MB.
  const std::string text(1 << 20, 'x');
  r = Post(Doc("<message command=\"receive\" type=\"sms\">",
               {"<id>1</id>", "<content coding=\"text\">" + text + "</content>"}));
  EXPECT_EQ(r.Status, 200);
  auto events = Recorder.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  // The space after the text in the search string ensures that the whole megabyte arrived and is
  // followed directly by " scts".
  EXPECT_NE(events[0].find("content=" + text + " "), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The handler called directly, on a client that looks open
// ---------------------------------------------------------------------------------------
class TTestConnection : public THTTPServerConnection {
public:
  std::string PeerHost() const override { return "127.0.0.1"; }
  std::uint16_t PeerPort() const override { return 40000; }
  // Stop sets the flag that StopRequested reports and then calls StopAsked; a callback waiting for
  // the session is expected to notice and give up.
  void Stop() override {
    Stopped = true;
    StopAsked();
  }
  bool StopRequested() const override { return Stopped; }
  std::atomic<bool> Stopped{false};
};

class CallbackDirectTest : public ::testing::Test {
protected:
  void SetUp() override {
    Client.SetParamValue("XA_PATH", "/xa");
    Client.SetParamValue("GP_IP_XA_GP", "127.0.0.1:9");
    Recorder.Attach(Client);
    // Designing: the client opens without any network, as if the session were up.
    Client.SetDesigning(true);
  }

  // Builds the request as the server would after parsing it; the Connection header is added only
  // when given, so the default case has no header at all.
  THTTPServerResponse Call(const std::string& aBody, const std::string& aPeer = "127.0.0.1",
                           const std::string& aConnection = "") {
    THTTPServerRequest q;
    q.Method = "POST";
    q.URI = "/xa";
    q.Version = "HTTP/1.1";
    q.PeerHost = aPeer;
    q.Headers.Add("Content-Type", "text/xml");
    if (!aConnection.empty()) q.Headers.Add("Connection", aConnection);
    q.Body = aBody;
    THTTPServerResponse r;
    // The handler runs on the caller's thread and may block there until the session is open, which
    // is why some tests call it from a thread of their own.
    Client.HandleCallbackRequest(&Connection, q, r);
    return r;
  }

  TLORKClient Client;
  TRecorder Recorder;
  TTestConnection Connection;
};

// Through the handler the answer is the same as over the wire: 200 "OK", the same content type,
// keep-alive, and the rcv_rsp repeating the id.
TEST_F(CallbackDirectTest, WorkedExampleThroughTheHandler) {
  Client.Open();
  THTTPServerResponse r = Call(WorkedExample);
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Reason, "OK");
  EXPECT_EQ(r.ContentType, "text/xml charset=utf-8");
  EXPECT_TRUE(r.KeepAlive);
  EXPECT_EQ(r.Body, Doc("<message command=\"rcv_rsp\" type=\"sms\">", {"<id>5002</id>"}));
  EXPECT_EQ(Recorder.TakeEvents().size(), 1u);
}

TEST_F(CallbackDirectTest, ACallbackBeforeTheSessionIsOpenWaitsAtMostTheReadTimeout) {
  // Before Open, the callback waits for the session no longer than the read timeout; with -1, 0
  // and 30 ms it ends with 500 "Operation aborted", fires nothing and leaves LastActivity at 0.
  for (int timeout : {-1, 0, 30}) {
    Client.SetHTTPReadTimeout(timeout);
    THTTPServerResponse r = Call(WorkedExample);
    EXPECT_EQ(r.Status, 500) << timeout;
    EXPECT_EQ(r.Body, "Operation aborted") << timeout;
    EXPECT_TRUE(Recorder.TakeEvents().empty()) << timeout;
    EXPECT_EQ(Client.LastActivity(), 0u) << timeout;
  }

  // The session opens while the callback waits: it is served.
  Client.SetHTTPReadTimeout(60000);
  std::atomic<int> status{0};
  // The call runs on its own thread so that it can block waiting for the session while this thread
  // opens it; sixty seconds is far longer than the open takes.
  std::thread callback([&] { status = Call(WorkedExample).Status; });
  Client.Open();
  EXPECT_TRUE(WaitFor([&] { return status != 0; }, 30000));
  callback.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Recorder.TakeEvents().size(), 1u);
}

TEST_F(CallbackDirectTest, AWaitingCallbackGivesUpWhenItsConnectionIsStopped) {
  // Ten minutes of read timeout, so only the connection's Stop can end the wait within the test.
  Client.SetHTTPReadTimeout(600000);
  // The request is logged just before the callback starts waiting for the session.
  std::atomic<bool> arrived{false};
  // Replaces the recorder's log handler; the request-body channel is logged just before the wait
  // begins, so once it fires the callback is waiting and stopping the connection tests the right
  // moment.
  Client.OnFormatLog = [&](TComponent*, Byte aChannel, std::string&) {
    if (aChannel == lcCallbackRequestBody) arrived = true;
  };
  std::atomic<int> status{0};
  std::string body;
  std::thread callback([&] {
    THTTPServerResponse r = Call(WorkedExample);
    body = r.Body;
    status = r.Status;
  });
  EXPECT_TRUE(WaitFor([&] { return arrived.load(); }, 30000));
  Connection.Stop();
  EXPECT_TRUE(WaitFor([&] { return status != 0; }, 30000));
  callback.join();
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body, "Operation aborted");
}

TEST_F(CallbackDirectTest, PeersAreMatchedByAddressAndThePlatformNameIsResolved) {
  Client.Open();
  struct TCase {
    std::string Allowed, Platform, Peer;
    int Status;
  };
  const std::array<TCase, 7> cases{{
      {"", "127.0.0.1:9", "127.0.0.1", 200},
      {"", "127.0.0.1:9", "10.1.2.3", 401},
      {"", "localhost:9", "127.0.0.1", 200},
      {"", "", "127.0.0.1", 401},
      {"10.1.2.3:1; 10.1.2.4", "127.0.0.1:9", "10.1.2.4", 200},
      {"10.1.2.3:1; 10.1.2.4", "127.0.0.1:9", "127.0.0.1", 401},
      {"10.1.2.3:x;10.1.2.5", "127.0.0.1:9", "10.1.2.3", 401}, // an invalid item matches nothing
  }};
  for (const auto& c : cases) {
    // The platform's name is resolved at the open, never while a callback waits.
    Client.Close();
    Client.SetParamValue("GP_IP_GP_XA", c.Allowed);
    Client.SetParamValue("GP_IP_XA_GP", c.Platform);
    Client.Open();
    // The probe asks for the same decision without a request, so a mismatch shows whether the
    // check itself or the handler is wrong.
    EXPECT_EQ(TLORKClientProbe::CallbackPeerAllowed(Client, c.Peer), c.Status == 200)
        << c.Allowed << " / " << c.Platform << " / " << c.Peer;
    THTTPServerResponse r = Call(WorkedExample, c.Peer);
    EXPECT_EQ(r.Status, c.Status) << c.Allowed << " / " << c.Platform << " / " << c.Peer;
    EXPECT_EQ(Recorder.TakeEvents().size(), c.Status == 200 ? 1u : 0u) << c.Peer;
    // A refused peer gets no body and keep-alive off, so the server ends the connection.
    if (c.Status == 401) {
      EXPECT_FALSE(r.KeepAlive) << c.Peer;
      EXPECT_EQ(r.Body, "") << c.Peer;
    }
  }
}

TEST_F(CallbackDirectTest, ConnectionHeaderDecidesWhetherTheConnectionStays) {
  Client.Open();
  // "close" is found case-insensitively as a token within a comma list ("Close", "TE, close"),
  // while "closed" is not a close; a failed request ("junk") follows the same rule.
  const std::array<std::pair<std::string, bool>, 6> cases{{
      {"", true}, {"keep-alive", true}, {"close", false}, {"Close", false}, {"TE, close", false}, {"closed", true}}};
  for (const auto& [value, stays] : cases) {
    EXPECT_EQ(Call(WorkedExample, "127.0.0.1", value).KeepAlive, stays) << value;
    EXPECT_EQ(Call("junk", "127.0.0.1", value).KeepAlive, stays) << value;
  }
}

TEST_F(CallbackDirectTest, WAPAnswerCarriesTheHandlersContent) {
  Client.Open();
  struct TCase {
    const char* Title;
    std::string Type;
    bool Binary;
    std::string Content;
    std::vector<std::string> Items;
  };
  // A text answer is copied as it is, CR LF and backslash included; binary content is sent
  // base64-encoded and marked type="base64". An empty content type leaves out the content_type
  // element, and empty binary content falls back to type="text".
  const std::array<TCase, 4> cases{{
      {"text", "text/plain", false, "a\\b\r\nc",
       {"<content_type>text/plain</content_type>", "<content type=\"text\">a\\b\r\nc</content>", "<id>9</id>"}},
      {"binary", "image/gif", true, std::string("GIF\0\x01", 5),
       {"<content_type>image/gif</content_type>", "<content type=\"base64\">R0lGAAE=</content>", "<id>9</id>"}},
      // The platform always finds its "content" element, even when the handler gave nothing.
      {"empty", "", false, "", {"<content type=\"text\"></content>", "<id>9</id>"}},
      {"empty binary", "x/y", true, "", {"<content_type>x/y</content_type>", "<content type=\"text\"></content>",
                                         "<id>9</id>"}},
  }};
  // The same WAP request for every case; only the recorder's answer fields change between calls.
  const std::string request =
      Doc("<message command=\"receive\" type=\"wap\">", {"<id>9</id>", "<msisdn>602</msisdn>", "<content>x</content>"});
  for (const auto& c : cases) {
    Recorder.WapType = c.Type;
    Recorder.WapBinary = c.Binary;
    Recorder.WapContent = c.Content;
    THTTPServerResponse r = Call(request);
    EXPECT_EQ(r.Status, 200) << c.Title;
    EXPECT_EQ(r.Body, Doc("<message command=\"rcv_rsp\" type=\"wap\">", c.Items)) << c.Title;
    EXPECT_EQ(Recorder.TakeEvents().size(), 1u) << c.Title;
  }
}

TEST_F(CallbackDirectTest, MMSContentIsCutFromTheDocument) {
  Client.Open();
  struct TCase {
    const char* Title;
    std::vector<std::string> Items;
    std::string Content;
  };
  // The MMS content is passed on as an XML fragment from its start tag to its end tag: attributes
  // kept, CR LF put between child elements, a text-only element kept on one line with its entities
  // still escaped, a self-closing element written as a start and end tag, and no content element
  // giving an empty string.
  const std::array<TCase, 5> cases{{
      {"with attributes", {"<content type=\"a\"><p>1</p><q x=\"1\">2</q></content>"},
       "<content type=\"a\">\r\n<p>1</p>\r\n<q x=\"1\">2</q>\r\n</content>"},
      {"plain element", {"<content_type>t</content_type>", "<content><p>1</p></content>"},
       "<content>\r\n<p>1</p>\r\n</content>"},
      {"text only", {"<content>Hi &lt;there&gt;</content>"}, "<content>Hi &lt;there&gt;</content>"},
      {"self-closing", {"<content type=\"a\"/>"}, "<content type=\"a\"></content>"},
      {"none", {"<contents>x</contents>"}, ""},
  }};
  for (const auto& c : cases) {
    std::vector<std::string> items{"<id>1</id>"};
    items.insert(items.end(), c.Items.begin(), c.Items.end());
    THTTPServerResponse r = Call(Doc("<message command=\"receive\" type=\"mms-xml\">", items));
    EXPECT_EQ(r.Status, 200) << c.Title;
    auto events = Recorder.TakeEvents();
    ASSERT_EQ(events.size(), 1u) << c.Title;
    const std::string shown = Shown(c.Content);
    // The 8 skips "content=", leaving the content to the end of the line, since the MMS line ends
    // with it.
    EXPECT_EQ(events[0].substr(events[0].find("content=") + 8), shown) << c.Title;
  }
}

TEST(CallbackHelpers, ParseDateReadsEachPartOnItsOwn) {
  struct TCase {
    std::string Text;
    std::string Expected; // as DateText shows it; time-only values are shown as "T hh:nn:ss"
  };
  // Each part of yymmddhhnnss is checked on its own: an impossible date (29 February 2003, or
  // letters) gives a value with only the time, a missing or impossible time gives a value with
  // only the date, and text too short for a date, such as "99", gives 0.
  const std::array<TCase, 8> cases{{
      {"031231235958", "2003-12-31 23:59:58"},
      {"", "0"},
      {"040229000000", "2004-02-29 00:00:00"},
      {"030229120000", "T 12:00:00"}, // no 29 February in 2003: the date counts as 0
      {"0312312359", "2003-12-31 00:00:00"}, // no seconds: the time is left out
      {"031231256000", "2003-12-31 00:00:00"}, // hour 25 is no time
      {"ab1231120000", "T 12:00:00"},
      {"99", "0"},
  }};
  for (const auto& c : cases) {
    const TDateTime v = TLORKInbound::ParseDate(c.Text);
    std::string shown = DateText(v);
    // A value between 0 and 1 holds only a time, so 2000-01-01 is added to give DecodeDate a real
    // day, and the first 11 characters "yyyy-mm-dd " are cut off to keep hh:nn:ss.
    if (v > 0 && v < 1) shown = "T " + DateText(v + EncodeDate(2000, 1, 1)).substr(11);
    EXPECT_EQ(shown, c.Expected) << c.Text;
  }
}

TEST(CallbackHelpers, JoinRecipientsTakesExactNameAndKind) {
  TLORKXML xml;
  // Only elements named exactly "dst" or "src" with a type exactly "to", "cc" and so on are taken,
  // in document order; empty values and elements without a type are skipped, and other attributes
  // such as domain do not matter.
  xml.SetData(Doc("<message command=\"receive\" type=\"mms-xml\">",
                  {"<dst type=\"to\">a</dst>", "<src type=\"to\">s</src>", "<dst type=\"cc\">c</dst>",
                   "<dst type=\"to\"></dst>", "<dst>n</dst>", "<DST type=\"to\">u</DST>", "<dst type=\"To\">v</dst>",
                   "<dst type=\"to\">b\\c</dst>", "<dst type=\"to\" domain=\"smtp\">d@e</dst>"}));
  // The values are joined with ';', and a backslash in a value is kept as it is.
  EXPECT_EQ(TLORKInbound::JoinRecipients(xml, "dst", "to"), "a;b\\c;d@e");
  EXPECT_EQ(TLORKInbound::JoinRecipients(xml, "dst", "cc"), "c");
  EXPECT_EQ(TLORKInbound::JoinRecipients(xml, "dst", "bcc"), "");
  EXPECT_EQ(TLORKInbound::JoinRecipients(xml, "src", "to"), "s");
}

} // namespace

namespace {

// The platform may deliver a receipt while it handles the client's "by": the session is
// still open until the close ends, so the callback is served and its event fires.
TEST_F(CallbackWireTest, ACallbackDuringTheLogoutIsStillServed) {
  int status = 0;
  // While answering "by", the platform posts an MMS receipt on the callback connection and waits
  // for its answer before sending by_rsp, so the callback arrives while Close is still waiting for
  // the logout to finish.
  Platform.SetOnAnswer([&](const TFakeRequest& aRequest) {
    if (aRequest.Command == "by")
      status = Platform
                   .PostCallback(Doc("<message command=\"receipt\" type=\"mms\">",
                                     {"<id>77</id>", "<msisdn>601000001</msisdn>"}))
                   .Status;
    TFakeAnswer answer;
    // Every other command, such as a keep-alive during the close, gets a bare inq_rsp; the body is
    // the platform's Doc with the command only.
    answer.Body = TFakePlatform::Doc(aRequest.Command == "by" ? "by_rsp" : "inq_rsp");
    return answer;
  });
  Client.Close();
  // Close returns only after by_rsp, which the platform sends after the callback's answer, so
  // status already holds that answer's code here.
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Recorder.TakeEvents(), std::vector<std::string>{"ReceiptMMS id=77 phn=601000001"});
}

} // namespace
