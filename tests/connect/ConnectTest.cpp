/*
 * Tests of the connection base and its logging add-on, built on a probe subclass that writes each
 * hook and event into a shared trace as it runs. Each test then compares the exact sequence
 * produced by Open, Close, SetActive, loading and destruction. A memory logger turns each message
 * into name|channel|text, so tests can check what Log and LogStream hand over. A lock-probing
 * logger asks from a second thread whether the logger's lock is held while opening and closing, on
 * every route into them, including the close at destruction.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "connect/Connect.h"
#include "connect/Logger.h"

using namespace lork;

namespace {

// A connection that records which hooks and events ran, in order.
class TProbeConnection : public TLogConnection {
public:
  // The trace is held by reference, so the caller's vector must outlive the probe. AfterOpen notes
  // whether Active() is already true when the event fires.
  explicit TProbeConnection(std::vector<std::string>& aTrace, TComponent* aOwner = nullptr)
      : TLogConnection(aOwner), FTrace(aTrace) {
    BeforeOpen = [this](TConnection*) { FTrace.push_back("BeforeOpen"); };
    AfterOpen = [this](TConnection* c) { FTrace.push_back(c->Active() ? "AfterOpen(active)" : "AfterOpen"); };
    BeforeClose = [this](TConnection*) { FTrace.push_back("BeforeClose"); };
    AfterClose = [this](TConnection*) { FTrace.push_back("AfterClose"); };
  }
  // CloseOnDestroy runs here because virtual calls stop reaching this class's DoClose once the
  // base destructor has started. As the destruction test shows, it closes an active probe without
  // running the close events.
  ~TProbeConnection() override { CloseOnDestroy(); }
  bool FailOpen = false;

protected:
  void DoOpen() override {
    FTrace.push_back("DoOpen");
    // Thrown from inside Open, after BeforeOpen has run. The failure test shows that Open then
    // runs DoClose without the close events, skips AfterOpen and rethrows this same exception.
    if (FailOpen) throw EConnectError("open failed");
  }
  void DoClose() override { FTrace.push_back("DoClose"); }

private:
  std::vector<std::string>& FTrace;
};

// A logger that keeps what it is given, one string per message.
class TMemoryLogger : public TLogger {
public:
  std::vector<std::string> Messages;
  ~TMemoryLogger() override { CloseOnDestroy(); }

protected:
  void DoOpen() override {}
  void DoClose() override {}
  // The channel is written in decimal, so channel 0x41 appears as 65.
  void FormatText(const std::string& aLogName, Byte aChannel, const std::string& aText, std::string& aResult) override {
    aResult = aLogName + "|" + std::to_string(aChannel) + "|" + aText;
  }
  void WriteText(const std::string& aText) override { Messages.push_back(aText); }
};

using Trace = std::vector<std::string>;

TEST(ConnectionTest, OpenAndCloseRunStepsInOrder) {
  Trace t;
  TProbeConnection c(t);
  c.Open();
  c.Close();
  EXPECT_EQ(t, (Trace{"BeforeOpen", "DoOpen", "AfterOpen(active)", "BeforeClose", "DoClose", "AfterClose"}));
  EXPECT_FALSE(c.Active());
}

TEST(ConnectionTest, AssigningCurrentValueDoesNothing) {
  Trace t;
  TProbeConnection c(t);
  c.SetActive(false);
  EXPECT_TRUE(t.empty());
  c.Open();
  t.clear();
  c.SetActive(true);
  EXPECT_TRUE(t.empty());
}

TEST(ConnectionTest, FailedOpenClosesAndRethrows) {
  Trace t;
  TProbeConnection c(t);
  c.FailOpen = true;
  try {
    c.Open();
    FAIL() << "no exception";
  } catch (const EConnectError& e) {
    EXPECT_STREQ(e.what(), "open failed");
  }
  EXPECT_FALSE(c.Active());
  EXPECT_EQ(t, (Trace{"BeforeOpen", "DoOpen", "DoClose"}));
}

TEST(ConnectionTest, BeforeOpenFailureLeavesInactive) {
  Trace t;
  TProbeConnection c(t);
  // Replacing the hook also drops the probe's own BeforeOpen entry, so an empty trace proves
  // DoOpen never ran.
  c.BeforeOpen = [](TConnection*) { throw Exception("no"); };
  EXPECT_THROW(c.Open(), Exception);
  EXPECT_FALSE(c.Active());
  EXPECT_TRUE(t.empty());
}

TEST(ConnectionTest, BeforeCloseFailureAbortsClose) {
  Trace t;
  TProbeConnection c(t);
  c.Open();
  c.BeforeClose = [](TConnection*) { throw Exception("stay"); };
  EXPECT_THROW(c.Close(), Exception);
  EXPECT_TRUE(c.Active());
  // A null hook is allowed. This final Close leaves the probe inactive, so its destructor has
  // nothing left to close.
  c.BeforeClose = nullptr;
  c.Close();
}

TEST(ConnectionTest, DestroyingActiveConnectionClosesWithoutEvents) {
  Trace t;
  {
    TProbeConnection c(t);
    c.Open();
    t.clear();
  }
  EXPECT_EQ(t, (Trace{"DoClose"}));
  t.clear();
  { TProbeConnection c(t); }
  EXPECT_TRUE(t.empty());
}

TEST(ConnectionTest, OwnerDestroysOwnedConnection) {
  Trace t;
  auto* owner = new TComponent();
  auto* c = new TProbeConnection(t, owner);
  c->Open();
  t.clear();
  // Deleting the owner deletes the owned probe, whose destructor closes it through DoClose without
  // events; c must not be deleted a second time.
  delete owner;
  EXPECT_EQ(t, (Trace{"DoClose"}));
}

TEST(ConnectionTest, StreamedActiveOpensOnceAfterLoading) {
  Trace t;
  TComponent owner;
  auto* c = new TProbeConnection(t, &owner);
  owner.BeginLoading();
  c->SetActive(true);
  c->SetActive(false); // a false value while loading is ignored
  EXPECT_TRUE(c->StreamedActive());
  EXPECT_TRUE(t.empty());
  // EndLoading acts on the stored Active exactly once, running the full open sequence.
  owner.EndLoading();
  EXPECT_TRUE(c->Active());
  EXPECT_EQ(t, (Trace{"BeforeOpen", "DoOpen", "AfterOpen(active)"}));
}

TEST(ConnectionTest, NotStoredActiveStaysClosedAfterLoading) {
  Trace t;
  TComponent owner;
  auto* c = new TProbeConnection(t, &owner);
  owner.BeginLoading();
  owner.EndLoading();
  EXPECT_FALSE(c->Active());
  EXPECT_TRUE(t.empty());
}

TEST(ConnectionTest, CheckActiveAndInactiveTexts) {
  Trace t;
  TProbeConnection c(t);
  EXPECT_NO_THROW(c.CheckInactive());
  try { c.CheckActive(); FAIL(); } catch (const EConnectError& e) { EXPECT_STREQ(e.what(), "Connection is inactive"); }
  c.Open();
  EXPECT_NO_THROW(c.CheckActive());
  try { c.CheckInactive(); FAIL(); } catch (const EConnectError& e) { EXPECT_STREQ(e.what(), "Connection is active"); }
}

TEST(ConnectionTest, AbstractHooksFailWithAbstractError) {
  TConnection c;
  // The base class's own DoOpen throws EAbstractError, and Open lets it through while leaving the
  // connection inactive.
  try { c.Open(); FAIL(); } catch (const EAbstractError& e) { EXPECT_STREQ(e.what(), "Abstract Error"); }
  EXPECT_FALSE(c.Active());
}

TEST(LogConnectionTest, LogRunsFormatHookEvenWithoutLogger) {
  Trace t;
  TProbeConnection c(t);
  int calls = 0;
  // The hook runs once even though no logger is set, so its edit to the text reaches nobody.
  c.OnFormatLog = [&](TComponent* s, Byte ch, std::string& text) { ++calls; EXPECT_EQ(s, &c); EXPECT_EQ(ch, 0x49); text += "!"; };
  c.Log(0x49, "x");
  EXPECT_EQ(calls, 1);
}

TEST(LogConnectionTest, LogPassesRewrittenTextAndName) {
  Trace t;
  TProbeConnection c(t);
  TMemoryLogger logger;
  logger.Open();
  c.SetLogger(&logger);
  c.SetLogName("LORK Client");
  c.OnFormatLog = [](TComponent*, Byte, std::string& text) { text = "[" + text + "]"; };
  c.Log(0x41, "body"); // the connection need not be active
  ASSERT_EQ(logger.Messages.size(), 1u);
  // 0x41 shows as 65 in decimal, and the text is the one the hook rewrote.
  EXPECT_EQ(logger.Messages[0], "LORK Client|65|[body]");
}

TEST(LogConnectionTest, LogStreamLogsWholeContentAndKeepsPosition) {
  Trace t;
  TProbeConnection c(t);
  TMemoryLogger logger;
  logger.Open();
  c.SetLogger(&logger);
  std::stringstream s("hello world");
  s.seekg(6);
  // LogStream logs the stream from its start, not from read position 6, and restores the position
  // afterwards; an empty stream still logs an empty message. The log name was never set, so each
  // line begins with '|'.
  c.LogStream(0x42, s);
  EXPECT_EQ(s.tellg(), std::streampos(6));
  std::stringstream empty;
  c.LogStream(0x42, empty);
  ASSERT_EQ(logger.Messages.size(), 2u);
  EXPECT_EQ(logger.Messages[0], "|66|hello world");
  EXPECT_EQ(logger.Messages[1], "|66|");
}

// Records, at each open and close, whether the logger's lock was held: a second thread tries
// it, which fails exactly while the opening or closing thread holds it.
class TLockProbeLogger : public TLogger {
public:
  std::vector<std::string> Steps;
  std::vector<std::string>* AfterDestruction = nullptr; // steps of the close at destruction
  ~TLockProbeLogger() override {
    CloseOnDestroy();
    if (AfterDestruction) *AfterDestruction = Steps;
  }

protected:
  void DoOpen() override { Steps.push_back(Probe("open")); }
  void DoClose() override { Steps.push_back(Probe("close")); }
  void WriteText(const std::string&) override {}
  void FormatText(const std::string&, Byte, const std::string&, std::string&) override {}

private:
  // The lock is tried from a second thread, so the answer depends only on whether some thread
  // holds it, not on how try_lock behaves in the owning thread. join makes free safe to read
  // afterwards.
  std::string Probe(const std::string& aStep) {
    bool free = false;
    std::thread other([&] {
      if (FLock.try_lock()) {
        free = true;
        FLock.unlock();
      }
    });
    other.join();
    return aStep + (free ? " unlocked" : " locked");
  }
};

TEST(LoggerLockTest, EveryOpenAndCloseTakesTheLoggersLockAlsoThroughTheConnectionBase) {
  using TSteps = std::vector<std::string>;
  const struct {
    const char* Path;
    std::function<void(TLockProbeLogger&)> Run;
    TSteps Expected;
  } cases[] = {
      {"logger's own Open/Close", [](TLockProbeLogger& l) { l.Open(); l.Close(); }, {"open locked", "close locked"}},
      {"base Open/Close", [](TLockProbeLogger& l) {
         // Going through a base-class reference checks that the base's entry points also take the
         // logger's lock.
         TConnection& base = l;
         base.Open();
         base.Close();
       }, {"open locked", "close locked"}},
      {"base SetActive", [](TLockProbeLogger& l) {
         TConnection& base = l;
         base.SetActive(true);
         base.SetActive(false);
       }, {"open locked", "close locked"}},
      {"stored Active opened by Loaded", [](TLockProbeLogger& l) {
         l.BeginLoading();
         l.SetActive(true);
         // EndLoading opens the stored Active. The close at destruction happens after the EXPECT
         // below, so only the open is listed here.
         l.EndLoading();
       }, {"open locked"}},
  };
  for (const auto& c : cases) {
    TLockProbeLogger logger;
    c.Run(logger);
    EXPECT_EQ(logger.Steps, c.Expected) << c.Path;
  }

  TSteps destroyed;
  {
    TLockProbeLogger logger;
    logger.Open();
    // Set after Open, so the copy made in the destructor holds both the open and the close at
    // destruction.
    logger.AfterDestruction = &destroyed;
  }
  EXPECT_EQ(destroyed, (TSteps{"open locked", "close locked"})) << "close at destruction";
}

} // namespace
