// The two waits of the open: the open's wait for the platform's callback connection, and a
// callback's wait for the session when it arrives while the open is still running. Both
// end when signalled, long before their limits.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "FakePlatform.h"
#include "common/WaitFor.h"
#include "lork/LORKClient.h"

using namespace lork;

namespace {

class LORKWaitTest : public ::testing::Test {
protected:
  void SetUp() override {
    Platform.AttachClient(Client);
    Platform.Start();
    Client.SetParams(Platform.ClientParams());
  }
  void TearDown() override {
    try {
      Client.Close();
    } catch (...) {
    }
  }
  // The failure of an open as "message|code"; empty when it opened.
  std::string OpenFailure() {
    try {
      Client.Open();
      return "";
    } catch (const ELORKError& e) {
      return e.Message() + "|" + std::to_string(e.ErrorCode());
    } catch (const Exception& e) {
      return e.Message() + "|-99";
    }
  }

  TFakePlatform Platform;
  TLORKClient Client;
};

// Far below every limit these tests set: reaching it means a wait did not end when told.
constexpr int Prompt = 10000;
constexpr int Limit = 30000;

TEST_F(LORKWaitTest, TheOpenGoesOnAsSoonAsThePlatformConnects) {
  struct TCase {
    const char* Title;
    bool DuringLogin; // the platform connects before it answers the login
  };
  const std::array<TCase, 2> cases{{{"connected during the login", true}, {"connected after the login", false}}};
  Client.SetGPHTTPConnectionTimeout(Limit);
  for (const auto& c : cases) {
    const int before = Platform.RequestCount();
    Platform.SetConnectBackOnHello(c.DuringLogin);
    std::atomic<bool> done{false};
    std::string failure;
    std::thread open([&] {
      failure = OpenFailure();
      done = true;
    });
    ASSERT_TRUE(Platform.WaitForRequests(before + 1)) << c.Title;
    if (!c.DuringLogin) Platform.ConnectBack();
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, Prompt)) << c.Title;
    open.join();
    EXPECT_EQ(failure, "") << c.Title;
    EXPECT_TRUE(Client.Active()) << c.Title;
    EXPECT_EQ(Client.CallbackServer()->ConnectionCount(), 1) << c.Title;
    Client.Close();
    Platform.CloseCallback();
  }
}

TEST_F(LORKWaitTest, ACloseEndsTheWaitOfACallbackThatCameBeforeTheSession) {
  // The platform calls back while the login is still running, then refuses the login: the
  // close that follows must end the callback's wait rather than the read time-out.
  Client.SetHTTPReadTimeout(Limit);
  Client.SetGPHTTPConnectionTimeout(Limit);
  std::atomic<bool> callbackWaits{false};
  Client.OnFormatLog = [&](TComponent*, Byte aChannel, std::string&) {
    if (aChannel == lcCallbackRequestBody) callbackWaits = true;
  };
  std::atomic<int> received{0};
  Client.OnReceive = [&](TComponent*, THTTPServerConnection*, std::int64_t, const std::string&, const std::string&,
                         Byte, Byte, bool, const std::string&, TDateTime) { ++received; };
  const std::string callback = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                               "<message command=\"receive\" type=\"sms\"><id>1</id><msisdn>601</msisdn>"
                               "<content coding=\"text\">hi</content></message>";
  Platform.SetConnectBackOnHello(false);
  Platform.SetOnAnswer([&](const TFakeRequest& aRequest) {
    if (aRequest.Command == "hello") {
      Platform.ConnectBack();
      Platform.SendCallbackRaw("POST /xa HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(callback.size()) + "\r\n\r\n" + callback);
      EXPECT_TRUE(WaitFor([&] { return callbackWaits.load(); }, Prompt));
    }
    TFakeAnswer refusal;
    refusal.Body = TFakePlatform::Doc("hello_rsp", {{"err_code", "1"}});
    return refusal;
  });

  std::atomic<bool> done{false};
  std::string failure;
  std::thread open([&] {
    failure = OpenFailure();
    done = true;
  });
  EXPECT_TRUE(WaitFor([&] { return done.load(); }, Prompt));
  open.join();
  EXPECT_EQ(failure, "Bad name or password|1");
  EXPECT_TRUE(callbackWaits);
  EXPECT_EQ(received, 0);
  EXPECT_FALSE(Client.CallbackServer()->Active());
  // The callback is never answered as served.
  try {
    EXPECT_NE(Platform.ReadCallbackResponse(Prompt).Status, 200);
  } catch (const Exception&) {
    // or the connection is gone
  }
}

} // namespace
