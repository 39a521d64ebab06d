/*
 * Tests for TTAPILine, run against the fake backend that the fixture installs for each test. They
 * check that Open and Close register and deregister with the backend, fire the Before and After
 * events in order, and leave the line unchanged when the backend fails. They check that
 * destruction and ReleaseClients free the clients newest first, and that HandleCallback passes
 * every message to OnHandleCallback but gives a client only its own line messages. The
 * ProcessLineTest group drives the process-wide TAPILine through the backend's service thread,
 * with the TAPI exception handler catching whatever the handlers throw.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "FakeTAPIPlatform.h"
#include "tapi/TAPICom.h"

using namespace lork;

namespace {

using Trace = std::vector<std::string>;

// One recorded HandleMessage call; the defaulted == lets whole vectors of calls be compared with
// EXPECT_EQ.
struct TReceived {
  std::uint32_t Device, Message, Param1, Param2, Param3;
  bool operator==(const TReceived&) const = default;
};

// A client that records what it is given and when it is freed.
class TRecordingClient : public TTAPIClient {
public:
  // The trace is held by reference and must outlive the client, because the destructor writes
  // "free <name>" into it; that entry is how the tests see when and in which order the line frees
  // its clients.
  TRecordingClient(std::string aName, Trace& aTrace) : FName(std::move(aName)), FTrace(aTrace) {}
  ~TRecordingClient() override { FTrace.push_back("free " + FName); }
  void HandleMessage(std::uint32_t aDevice, std::uint32_t aMessage, std::uint32_t aParam1, std::uint32_t aParam2,
                     std::uint32_t aParam3) override {
    Received.push_back({aDevice, aMessage, aParam1, aParam2, aParam3});
    if (OnMessage) OnMessage();
  }
  std::vector<TReceived> Received;
  std::function<void()> OnMessage;

private:
  std::string FName;
  Trace& FTrace;
};

// The lambdas capture the trace by reference, so it must outlive the line or the events must be
// cleared first.
void WatchEvents(TTAPILine& aLine, Trace& aTrace) {
  aLine.BeforeOpen = [&aTrace](TConnection*) { aTrace.push_back("BeforeOpen"); };
  aLine.AfterOpen = [&aTrace](TConnection*) { aTrace.push_back("AfterOpen"); };
  aLine.BeforeClose = [&aTrace](TConnection*) { aTrace.push_back("BeforeClose"); };
  aLine.AfterClose = [&aTrace](TConnection*) { aTrace.push_back("AfterClose"); };
}

class TAPILineTest : public ::testing::Test {
protected:
  TFakeTAPIPlatform Platform;
  // Declared after Platform, so it is destroyed first and puts the previous backend back before
  // the fake it points to goes away.
  TTAPIPlatformScope Scope{&Platform};
  Trace Events;
};

TEST_F(TAPILineTest, OpenRegistersAndCloseDeregisters) {
  TTAPILine line;
  line.SetAppName("LORKClnt");
  WatchEvents(line, Events);
  // A fresh line does not keep its connection and has no backend handle until Open succeeds.
  EXPECT_FALSE(line.KeepConnection());
  EXPECT_EQ(line.LineApp(), 0u);

  line.Open();
  EXPECT_TRUE(line.Active());
  EXPECT_EQ(line.LineApp(), 0x4711u);
  EXPECT_EQ(line.NumDevs(), 3u);

  line.Close();
  EXPECT_FALSE(line.Active());
  EXPECT_EQ(line.LineApp(), 0u);
  // The shutdown entry uses Format("%x") on the fake's Handle, so 0x4711 shows up as "shutdown
  // 4711".
  EXPECT_EQ(Platform.Calls, (Trace{"initialize LORKClnt", "shutdown 4711"}));
  EXPECT_EQ(Events, (Trace{"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}));
}

TEST_F(TAPILineTest, FailedRegistrationLeavesNothingToShutDown) {
  // A negative result makes the fake return before it starts a service thread or hands out a
  // handle.
  Platform.InitResult = static_cast<std::int32_t>(0x80000044);
  TTAPILine line;
  WatchEvents(line, Events);
  try {
    line.Open();
    FAIL() << "no exception";
  } catch (const ETAPIError& e) {
    EXPECT_EQ(e.Message(), "TAPI error: LINEERR_NOMEM");
  }
  EXPECT_FALSE(line.Active());
  EXPECT_EQ(line.LineApp(), 0u);
  EXPECT_EQ(line.NumDevs(), 0u);
  // One entry means the backend saw only the initialize call.
  EXPECT_EQ(Platform.Calls.size(), 1u) << "no shutdown without a handle";
  // BeforeOpen has already fired when the registration fails, but AfterOpen never does.
  EXPECT_EQ(Events, (Trace{"BeforeOpen"}));

  // a later attempt that succeeds is a normal registration
  Platform.InitResult = 0;
  // Once the backend succeeds again, the same line registers normally, with no state left from the
  // failed attempt.
  line.Open();
  EXPECT_TRUE(line.Active());
  line.Close();
  EXPECT_EQ(Platform.Calls.back(), "shutdown 4711");
}

// No fixture, so no fake is installed, and Open goes to whatever backend is current by default.
TEST(TAPILineDefaultTest, WithoutTelephonyServiceOpenFailsWithNoDriver) {
  TTAPILine line;
  bool afterOpen = false;
  line.AfterOpen = [&](TConnection*) { afterOpen = true; };
  // The inner try checks the message and rethrows, so EXPECT_THROW still sees the ETAPIError type.
  EXPECT_THROW(
      try { line.Open(); } catch (const ETAPIError& e) {
        EXPECT_EQ(e.Message(), "TAPI error: LINEERR_NODRIVER");
        throw;
      },
      ETAPIError);
  EXPECT_FALSE(line.Active());
  EXPECT_FALSE(afterOpen);
  EXPECT_EQ(line.LineApp(), 0u);
}

TEST_F(TAPILineTest, FailedShutdownKeepsTheLineOpenForAnotherTry) {
  TTAPILine line;
  WatchEvents(line, Events);
  line.Open();
  // Only the shutdown is made to fail, after the open has succeeded.
  Platform.ShutdownResult = static_cast<std::int32_t>(0x80000050);
  try {
    line.Close();
    FAIL() << "no exception";
  } catch (const ETAPIError& e) {
    EXPECT_EQ(e.Message(), "TAPI error: LINEERR_UNINITIALIZED");
  }
  // After the failed shutdown, the line is still active and keeps its handle, so Close can try
  // again.
  EXPECT_TRUE(line.Active());
  EXPECT_EQ(line.LineApp(), 0x4711u);

  Platform.ShutdownResult = 0;
  line.Close();
  EXPECT_FALSE(line.Active());
  // No SetAppName call here, so the expected initialize entry is built from the line's own
  // AppName.
  EXPECT_EQ(Platform.Calls, (Trace{"initialize " + line.AppName(), "shutdown 4711", "shutdown 4711"}));
  // BeforeClose fires on each attempt, but AfterClose only fires after the shutdown that succeeds.
  EXPECT_EQ(Events, (Trace{"BeforeOpen", "AfterOpen", "BeforeClose", "BeforeClose", "AfterClose"}));
}

TEST_F(TAPILineTest, DestroyingAnOpenLineFreesClientsThenShutsDownOnceWithoutEvents) {
  {
    TTAPILine line;
    WatchEvents(line, Events);
    line.Open();
    // the clients write to the backend's trace, which shows their place before the shutdown
    line.AddClient(std::make_unique<TRecordingClient>("a", Platform.Calls));
    line.AddClient(std::make_unique<TRecordingClient>("b", Platform.Calls));
    // Cleared after the setup, so the trace holds only what destruction does.
    Platform.Calls.clear();
  }
  // Clients are freed newest first and before the backend shutdown, and destruction fires no close
  // events.
  EXPECT_EQ(Platform.Calls, (Trace{"free b", "free a", "shutdown 4711"}));
  EXPECT_EQ(Events, (Trace{"BeforeOpen", "AfterOpen"}));
}

TEST_F(TAPILineTest, DestroyingWithKeepConnectionStillShutsDown) {
  Trace order;
  {
    TTAPILine line;
    line.SetKeepConnection(true);
    line.Open();
    line.AddClient(std::make_unique<TRecordingClient>("a", order));
  }
  EXPECT_EQ(order, (Trace{"free a"}));
  EXPECT_EQ(Platform.Calls.back(), "shutdown 4711");
  // Two entries, initialize and shutdown: KeepConnection does not stop the destructor from
  // shutting down.
  EXPECT_EQ(Platform.Calls.size(), 2u);
}

TEST_F(TAPILineTest, DestroyingWhenShutdownFailsTriesOnceAndDoesNotThrow) {
  {
    TTAPILine line;
    line.Open();
    Platform.ShutdownResult = static_cast<std::int32_t>(0x80000048);
  }
  // One shutdown attempt; the failure does not leave the destructor, or this scope would throw.
  EXPECT_EQ(Platform.Calls.size(), 2u);
  EXPECT_EQ(Platform.Calls.back(), "shutdown 4711");
}

TEST_F(TAPILineTest, DestroyingAClosedLineDoesNotShutDown) {
  { TTAPILine line; }
  { TTAPILine line; line.Open(); line.Close(); }
  // The empty line makes no calls, and the line closed by Close is not shut down again when it is
  // destroyed.
  EXPECT_EQ(Platform.Calls.size(), 2u);  // one initialize, one shutdown
}

TEST_F(TAPILineTest, ReleaseClientsFreesLastFirstAndClosesUnlessKept) {
  // Each round builds a new line and clears the shared traces, so the false round does not leak
  // into the true round.
  for (bool keep : {false, true}) {
    Trace order;
    Events.clear();
    Platform.Calls.clear();
    TTAPILine line;
    WatchEvents(line, Events);
    line.SetKeepConnection(keep);
    line.Open();
    for (const char* name : {"a", "b", "c"}) line.AddClient(std::make_unique<TRecordingClient>(name, order));
    // ASSERT rather than EXPECT, because the release checks below make no sense if the clients
    // were not all added.
    ASSERT_EQ(line.ClientCount(), 3);

    line.ReleaseClients();
    EXPECT_EQ(order, (Trace{"free c", "free b", "free a"})) << "keep=" << keep;
    EXPECT_EQ(line.ClientCount(), 0) << "keep=" << keep;
    EXPECT_EQ(line.Active(), keep) << "keep=" << keep;
    if (keep) {
      // Only the initialize entry: with KeepConnection set, ReleaseClients leaves the registration
      // in place.
      EXPECT_EQ(Platform.Calls.size(), 1u);
      EXPECT_EQ(Events, (Trace{"BeforeOpen", "AfterOpen"}));
      line.Close();
    } else {
      // Without KeepConnection, releasing the last client closes the line through the normal Close
      // path, events included.
      EXPECT_EQ(Platform.Calls.back(), "shutdown 4711");
      EXPECT_EQ(Events, (Trace{"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}));
    }
  }
}

TEST_F(TAPILineTest, ReleaseClientsOnAClosedLineOnlyFreesThem) {
  Trace order;
  TTAPILine line;
  WatchEvents(line, Events);
  line.AddClient(std::make_unique<TRecordingClient>("a", order));
  line.ReleaseClients();
  EXPECT_EQ(order, (Trace{"free a"}));
  // On a line that was never opened, ReleaseClients frees the clients but makes no backend call
  // and fires no events.
  EXPECT_TRUE(Platform.Calls.empty());
  EXPECT_TRUE(Events.empty());
}

// HandleCallback called directly: the event sees every message, the clients only theirs.
TEST(TAPILineDispatchTest, EventGetsAllClientsGetLineMessagesForTheirInstance) {
  // The message numbers that HandleCallback passes on to a client; every other number from 0 to 30
  // reaches only OnHandleCallback.
  const std::set<std::uint32_t> clientMessages{0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 21, 22, 23, 24};
  Trace order;
  TTAPILine line;
  // AddClient takes ownership and returns the raw pointer, so the client stays reachable for the
  // checks.
  auto* first = static_cast<TRecordingClient*>(line.AddClient(std::make_unique<TRecordingClient>("a", order)));
  auto* other = static_cast<TRecordingClient*>(line.AddClient(std::make_unique<TRecordingClient>("b", order)));
  std::vector<std::uint32_t> eventMessages;
  std::vector<TTAPIInstance> eventInstances;
  line.OnHandleCallback = [&](std::uint32_t aDevice, std::uint32_t aMessage, TTAPIInstance aInstance,
                              std::uint32_t aParam1, std::uint32_t aParam2, std::uint32_t aParam3) {
    EXPECT_EQ(aDevice, 7u);
    EXPECT_EQ(aParam1, aMessage + 100);
    EXPECT_EQ(aParam2, 2u);
    EXPECT_EQ(aParam3, 3u);
    eventMessages.push_back(aMessage);
    eventInstances.push_back(aInstance);
  };

  // Messages 0 to 30 are all sent to first's instance, and Param1 carries each message number plus
  // 100, so every delivery can be traced to its message.
  for (std::uint32_t m = 0; m <= 30; ++m) line.HandleCallback(7, m, first->Instance(), m + 100, 2, 3);
  // An instance that matches no client: only the event sees it, which makes 32 event calls in all
  // (31 + 1).
  line.HandleCallback(7, 2, 0xDEAD, 102, 2, 3);  // no such client

  std::vector<TReceived> expected;
  for (std::uint32_t m : clientMessages) expected.push_back({7, m, m + 100, 2, 3});
  // The set iterates in ascending order, which is also the order the loop sent them, so first must
  // get exactly those 15 messages.
  EXPECT_EQ(first->Received, expected);
  EXPECT_TRUE(other->Received.empty());
  EXPECT_EQ(eventMessages.size(), 32u);
  EXPECT_EQ(eventInstances.back(), 0xDEADu);
  for (std::uint32_t m = 0; m <= 30; ++m) EXPECT_EQ(eventMessages[m], m);
}

TEST(TAPILineDispatchTest, WithoutEventClientsStillGetTheirMessages) {
  Trace order;
  TTAPILine line;
  auto* a = static_cast<TRecordingClient*>(line.AddClient(std::make_unique<TRecordingClient>("a", order)));
  auto* b = static_cast<TRecordingClient*>(line.AddClient(std::make_unique<TRecordingClient>("b", order)));
  // With no OnHandleCallback set, the client dispatch still runs.
  line.HandleCallback(1, 2, b->Instance(), 4, 5, 6);
  line.HandleCallback(1, 4, b->Instance(), 4, 5, 6);   // device-specific: not for clients
  line.HandleCallback(1, 13, b->Instance(), 4, 5, 6);  // request: not for clients
  EXPECT_TRUE(a->Received.empty());
  EXPECT_EQ(b->Received, (std::vector<TReceived>{{1, 2, 4, 5, 6}}));
}

// ---------------------------------------------------------------------------------------
// The process-wide line, driven through the backend's service thread.

class ProcessLineTest : public TAPILineTest {
protected:
  void SetUp() override {
    // The process-wide line must be closed at the start of each test; this relies on the previous
    // test's TearDown.
    ASSERT_NE(TAPILine(), nullptr);
    ASSERT_FALSE(TAPILine()->Active());
    // The handler runs on the service thread while the test thread reads Reported, so the two
    // share FLock.
    SetTAPIExceptionHandler([this](const Exception& E) {
      std::lock_guard lock(FLock);
      Reported.push_back(E.Message());
    });
  }
  void TearDown() override {
    TTAPILine* line = TAPILine();
    // KeepConnection is cleared first so that ReleaseClients also closes the line for the next
    // test's SetUp. OnHandleCallback is dropped because it captures this test's locals.
    line->SetKeepConnection(false);
    line->ReleaseClients();
    line->OnHandleCallback = nullptr;
    SetTAPIExceptionHandler(nullptr);
  }
  Trace TakeReported() {
    std::lock_guard lock(FLock);
    // Hands back the collected messages and empties the list in one step under the lock.
    return std::exchange(Reported, {});
  }

  std::mutex FLock;
  Trace Reported;
  // outlives the clients, which TearDown frees
  Trace Order;
};

TEST_F(ProcessLineTest, ProcessWideLineIsOneUnownedInstance) {
  // Each call returns the same object, and it has no owner.
  EXPECT_EQ(TAPILine(), TAPILine());
  EXPECT_EQ(TAPILine()->Owner(), nullptr);
}

TEST_F(ProcessLineTest, CallbacksArriveOnTheServiceThreadAndReachEventAndClients) {
  TTAPILine* line = TAPILine();
  std::vector<std::uint32_t> eventMessages;
  // Starts true and is cleared if any callback runs on the test thread itself.
  std::atomic<bool> onOtherThread{true};
  const std::thread::id testThread = std::this_thread::get_id();
  line->OnHandleCallback = [&](std::uint32_t, std::uint32_t aMessage, TTAPIInstance, std::uint32_t, std::uint32_t,
                               std::uint32_t) {
    if (std::this_thread::get_id() == testThread) onOtherThread = false;
    eventMessages.push_back(aMessage);
  };
  line->Open();
  auto* a = static_cast<TRecordingClient*>(line->AddClient(std::make_unique<TRecordingClient>("a", Order)));
  auto* b = static_cast<TRecordingClient*>(line->AddClient(std::make_unique<TRecordingClient>("b", Order)));

  // Fields left out of the designated initializers are zero, which is why a receives {1, 2, 10, 0,
  // 0}. Deliver waits until the callback has returned, so the vectors can be read without a lock.
  ASSERT_TRUE(Platform.Deliver({.Device = 1, .Message = 2, .Instance = a->Instance(), .Param1 = 10}));
  // Message 13 reaches only the event, not client a.
  ASSERT_TRUE(Platform.Deliver({.Device = 1, .Message = 13, .Instance = a->Instance()}));
  ASSERT_TRUE(Platform.Deliver({.Device = 2, .Message = 12, .Instance = b->Instance(), .Param1 = 20, .Param2 = 21,
                                .Param3 = 22}));

  EXPECT_TRUE(onOtherThread);
  EXPECT_EQ(eventMessages, (std::vector<std::uint32_t>{2, 13, 12}));
  EXPECT_EQ(a->Received, (std::vector<TReceived>{{1, 2, 10, 0, 0}}));
  EXPECT_EQ(b->Received, (std::vector<TReceived>{{2, 12, 20, 21, 22}}));
  EXPECT_TRUE(TakeReported().empty());
}

TEST_F(ProcessLineTest, ExceptionsFromHandlersNeverEscapeTheCallback) {
  TTAPILine* line = TAPILine();
  int delivered = 0;
  line->OnHandleCallback = [&](std::uint32_t, std::uint32_t aMessage, TTAPIInstance, std::uint32_t aParam1,
                               std::uint32_t, std::uint32_t) {
    ++delivered;
    if (aMessage != 4) return;
    switch (aParam1) {
    // Param1 picks an ETAPIError, a standard exception or a non-exception value. Each one must
    // reach the exception handler, not the backend's thread.
    case 1: throw ETAPIError("handler failed");
    case 2: throw std::runtime_error("library failed");
    case 3: throw 42;
    }
  };
  line->Open();
  auto* client = static_cast<TRecordingClient*>(line->AddClient(std::make_unique<TRecordingClient>("a", Order)));
  client->OnMessage = [] { throw Exception("client failed"); };

  // The three throwing messages carry no instance and reach only the event.
  for (std::uint32_t kind : {1u, 2u, 3u}) ASSERT_TRUE(Platform.Deliver({.Message = 4, .Param1 = kind}));
  ASSERT_TRUE(Platform.Deliver({.Message = 2, .Instance = client->Instance()}));
  // the service thread survived and still delivers
  ASSERT_TRUE(Platform.Deliver({.Message = 5}));

  // Five event calls: three throwing ones, the client's message 2 (which the event also sees) and
  // the final message 5.
  EXPECT_EQ(delivered, 5);
  // Each report uses the exception's own message; a thrown value that is not an exception gets the
  // fixed text.
  EXPECT_EQ(TakeReported(), (Trace{"handler failed", "library failed", "Unknown exception in a telephony callback",
                                   "client failed"}));
}

TEST_F(ProcessLineTest, FailingExceptionHandlerIsContained) {
  // The handler itself throws, so it is the failure inside the containment that is under test.
  SetTAPIExceptionHandler([](const Exception&) { throw std::runtime_error("handler of handlers"); });
  TTAPILine* line = TAPILine();
  int delivered = 0;
  line->OnHandleCallback = [&](std::uint32_t, std::uint32_t, TTAPIInstance, std::uint32_t, std::uint32_t,
                               std::uint32_t) {
    ++delivered;
    throw Exception("boom");
  };
  line->Open();
  ASSERT_TRUE(Platform.Deliver({.Message = 1}));
  // A second delivery that succeeds shows that the service thread survived the first.
  ASSERT_TRUE(Platform.Deliver({.Message = 1}));
  EXPECT_EQ(delivered, 2);
}

TEST_F(ProcessLineTest, ClientMayReleaseAllClientsFromItsHandler) {
  TTAPILine* line = TAPILine();
  line->Open();
  line->AddClient(std::make_unique<TRecordingClient>("a", Order));
  auto* b = static_cast<TRecordingClient*>(line->AddClient(std::make_unique<TRecordingClient>("b", Order)));
  // Runs inside b's callback on the service thread, so the line frees every client, b included,
  // while b's call is still running.
  b->OnMessage = [line] { line->ReleaseClients(); };

  ASSERT_TRUE(Platform.Deliver({.Message = 3, .Instance = b->Instance()}));
  // Newest first, as with any release, and since KeepConnection is off the line then shuts down
  // from within the callback.
  EXPECT_EQ(Order, (Trace{"free b", "free a"}));
  EXPECT_FALSE(line->Active());
  EXPECT_EQ(Platform.Calls.back(), "shutdown 4711");
  // After that shutdown, the fake refuses to queue any further message.
  EXPECT_FALSE(Platform.Post({.Message = 1})) << "no callbacks after the shutdown";
}

TEST_F(ProcessLineTest, ClientsChangeWhileCallbacksStream) {
  TTAPILine* line = TAPILine();
  std::atomic<int> delivered{0};
  line->OnHandleCallback = [&](std::uint32_t, std::uint32_t, TTAPIInstance, std::uint32_t, std::uint32_t,
                               std::uint32_t) { ++delivered; };
  line->Open();
  auto* target = static_cast<TRecordingClient*>(line->AddClient(std::make_unique<TRecordingClient>("t", Order)));
  const TTAPIInstance instance = target->Instance();

  constexpr int count = 200;
  for (int i = 0; i < count; ++i) {
    // Post does not wait, so the AddClient calls below run while the service thread is
    // dispatching.
    ASSERT_TRUE(Platform.Post({.Message = 2, .Instance = instance, .Param1 = static_cast<std::uint32_t>(i)}));
    line->AddClient(std::make_unique<TRecordingClient>("x", Order));
    // At least the target and the x just added.
    EXPECT_GE(line->ClientCount(), 2);
  }
  // Received and the count are read only after the queue is drained, so every callback has
  // finished.
  ASSERT_TRUE(Platform.WaitIdle());
  EXPECT_EQ(delivered.load(), count);
  ASSERT_EQ(target->Received.size(), static_cast<std::size_t>(count));
  // The target gets each message once, in the order they were posted, whatever clients were added
  // in between.
  for (int i = 0; i < count; ++i) EXPECT_EQ(target->Received[i].Param1, static_cast<std::uint32_t>(i));
}

} // namespace
