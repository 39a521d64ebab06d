// The event hub: order of observers, unsubscribing (also from within a delivery and while
// another thread delivers), an observer's exception, and the client's events reaching it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/SessionEvents.h"
#include "common/WaitFor.h"
#include "lork/LORKClient.h"

using namespace lork;

namespace {

// Maps each event alternative the tests publish to a short label built from the field they check,
// so a whole delivery sequence compares as a vector of strings; any alternative not listed here
// becomes "other".
std::string Name(const TSessionEvent& aEvent) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, TEvReceived>) return "received " + e.Phn + " " + e.Content;
        else if constexpr (std::is_same_v<T, TEvAccepted>) return "accepted " + std::to_string(e.Id);
        else if constexpr (std::is_same_v<T, TEvReceipt>) return "receipt " + std::to_string(e.Id);
        else if constexpr (std::is_same_v<T, TEvSMSError>) return "error " + e.Type;
        else if constexpr (std::is_same_v<T, TEvReceiptMMS>) return "receipt mms " + e.Id;
        else if constexpr (std::is_same_v<T, TEvReceivedMMS>) return "mms " + e.From;
        else if constexpr (std::is_same_v<T, TEvPeerRefused>) return "refused " + e.PeerHost;
        else if constexpr (std::is_same_v<T, TEvWarning>) return "warning " + e.Text;
        else if constexpr (std::is_same_v<T, TEvReceivedWAP>) return "wap " + e.Content;
        else if constexpr (std::is_same_v<T, TEvBusy>) return "busy";
        else if constexpr (std::is_same_v<T, TEvIdle>) return "idle";
        else return "other";
      },
      aEvent);
}

// Subscribers get events in subscription order: busy reaches a, then b. After a leaves, idle
// reaches only b, and a second Unsubscribe with a's token changes nothing.
TEST(SessionEventHub, ObserversSeeEveryEventInTheOrderTheySubscribedAndLeaveWhenAsked) {
  TSessionEventHub hub;
  std::vector<std::string> seen;
  const auto a = hub.Subscribe([&](const TSessionEvent& e) { seen.push_back("a:" + Name(e)); });
  hub.Subscribe([&](const TSessionEvent& e) { seen.push_back("b:" + Name(e)); });
  hub.Publish(TEvBusy{});
  hub.Unsubscribe(a);
  hub.Publish(TEvIdle{});
  hub.Unsubscribe(a); // twice does nothing
  EXPECT_EQ(seen, (std::vector<std::string>{"a:busy", "b:busy", "b:idle"}));
}

// Each case subscribes x, then y, and publishes busy, then idle. An exception from x does not
// leave Publish, which would fail the test, and does not stop y. If x removes itself during busy,
// y still gets busy and x gets no idle. If x removes y during busy, y gets neither event.
TEST(SessionEventHub, AnObserverThatThrowsOrLeavesDuringADeliveryDisturbsNoOther) {
  struct TCase {
    const char* Title;
    bool Throws;
    bool LeavesItself;
    bool RemovesNext;
    std::vector<std::string> Expected; // of the observers "x" (the one acting) and "y"
  };
  const TCase cases[] = {
      {"throws", true, false, false, {"x:busy", "y:busy", "x:idle", "y:idle"}},
      {"leaves itself", false, true, false, {"x:busy", "y:busy", "y:idle"}},
      {"takes the next one out", false, false, true, {"x:busy", "x:idle"}},
  };
  for (const TCase& c : cases) {
    TSessionEventHub hub;
    std::vector<std::string> seen;
    // Both tokens are zeroed first and captured by reference because x's lambda reads them. They
    // are read only inside Publish, after both Subscribe calls have assigned them.
    TSessionEventHub::TToken self = 0, next = 0;
    self = hub.Subscribe([&](const TSessionEvent& e) {
      seen.push_back("x:" + Name(e));
      if (c.LeavesItself) hub.Unsubscribe(self);
      if (c.RemovesNext) hub.Unsubscribe(next);
      if (c.Throws) throw std::runtime_error("observer failed");
    });
    next = hub.Subscribe([&](const TSessionEvent& e) { seen.push_back("y:" + Name(e)); });
    hub.Publish(TEvBusy{});
    hub.Publish(TEvIdle{});
    EXPECT_EQ(seen, c.Expected) << c.Title;
  }
}

// The producer thread enters the observer and blocks until release. The main thread waits for
// inside, then starts leaver, whose Unsubscribe must block until the observer returns. Only then
// does observerDone become true and Unsubscribe return.
TEST(SessionEventHub, UnsubscribeWaitsForTheDeliveryInProgressOnAnotherThread) {
  TSessionEventHub hub;
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false, release = false;
  std::atomic<bool> observerDone{false};
  const auto token = hub.Subscribe([&](const TSessionEvent&) {
    std::unique_lock<std::mutex> l(lock);
    inside = true;
    changed.notify_all();
    changed.wait(l, [&] { return release; });
    observerDone = true;
  });
  // The only delivery runs on this thread, so the observer is still blocked inside it when leaver
  // calls Unsubscribe.
  std::thread producer([&] { hub.Publish(TEvBusy{}); });
  {
    std::unique_lock<std::mutex> l(lock);
    changed.wait(l, [&] { return inside; });
  }
  std::atomic<bool> unsubscribed{false};
  std::thread leaver([&] {
    hub.Unsubscribe(token);
    // The observer has finished when Unsubscribe returns: it could be destroyed now.
    EXPECT_TRUE(observerDone.load());
    unsubscribed = true;
  });
  {
    std::lock_guard<std::mutex> l(lock);
    release = true;
  }
  changed.notify_all();
  producer.join();
  leaver.join();
  EXPECT_TRUE(unsubscribed.load());
}

// Two threads publish 2000 events each. The inside counter rises above zero only if two deliveries
// run at once, and count reaching 4000 (2 × 2000) shows no event was lost.
TEST(SessionEventHub, DeliveriesOfTwoThreadsNeverOverlap) {
  TSessionEventHub hub;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  int count = 0; // written by observers only: safe because deliveries do not overlap
  hub.Subscribe([&](const TSessionEvent&) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    ++count;
    inside.fetch_sub(1);
  });
  auto produce = [&] {
    for (int i = 0; i < 2000; ++i) hub.Publish(TEvBusy{});
  };
  std::thread a(produce), b(produce);
  a.join();
  b.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(count, 4000);
}

// BindClientEvents turns each client callback into its event struct on the hub. For WAP, it also
// calls the answer handler after publishing, so "wap GET /" is seen before "answer 604".
TEST(SessionEventHub, TheClientsEventsArePublishedAsTheirStructsAndWAPIsAnswered) {
  TLORKClient client;
  TSessionEventHub hub;
  std::vector<std::string> seen;
  hub.Subscribe([&](const TSessionEvent& e) { seen.push_back(Name(e)); });
  // The handler gets the WAP event and the caller's out-parameters. What it writes to aType and
  // aContent comes back to the caller of OnReceiveWAP, as checked below.
  BindClientEvents(client, hub, [&](const TEvReceivedWAP& aEvent, std::string& aType, bool&, std::string& aContent) {
    seen.push_back("answer " + aEvent.Phn);
    aType = "text/plain";
    aContent = "ok";
  });
  // The labels use only a few arguments of each call: here the number "601" and the text "Hello".
  // The other arguments go unchecked.
  client.OnReceive(&client, nullptr, 5, "601", "1234", 241, 0, false, "Hello", 0);
  client.OnAccepted(&client, nullptr, 1001, "601", 0);
  client.OnReceipt(&client, nullptr, 1001, "601", 1, 2);
  client.OnError(&client, nullptr, 1002, "sms", 7);
  client.OnReceiptMMS(&client, nullptr, "M1", "601");
  client.OnReceiveMMSXML(&client, nullptr, "M2", "602", "603", "", "", "<x/>");
  client.OnPeerRefused(&client, "10.0.0.9");
  client.OnWarning(&client, "careful");
  std::string type, content;
  bool binary = false;
  // The WAP label uses the "GET /" argument, and the answer names the sender "604". type and
  // content start empty, so any value found afterwards was set by the handler.
  client.OnReceiveWAP(&client, nullptr, 6, "604", "H: 1", "GET /", type, binary, content);
  EXPECT_EQ(seen, (std::vector<std::string>{"received 601 Hello", "accepted 1001", "receipt 1001", "error sms",
                                            "receipt mms M1", "mms 602", "refused 10.0.0.9", "warning careful",
                                            "wap GET /", "answer 604"}));
  EXPECT_EQ(type, "text/plain");
  EXPECT_EQ(content, "ok");
  // After unbinding, the client's callbacks are empty function objects, which is why they test as
  // false.
  UnbindClientEvents(client);
  EXPECT_FALSE(client.OnReceive);
  EXPECT_FALSE(client.OnReceiveWAP);
  EXPECT_FALSE(client.OnWarning);
}

} // namespace
