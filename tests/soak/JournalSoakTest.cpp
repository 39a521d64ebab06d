// A listener with the journal on, fed inbound SMS as fast as the simulator sends them (one
// every millisecond: up to 1,000 a second), killed with SIGKILL at a random moment: every
// message the simulator saw answered with 200 is in the journal, found by its id.
//
// The full run is 10 s of sending; built with a sanitizer (as the tests run in CI) it is
// 3 s, since the instrumented programs are several times slower and the run would only
// take longer, not test more.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "app/Journal.h"
#include "soak/SoakSupport.h"

using namespace lork;
using namespace soak;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int SendMs = 3000;
#else
constexpr int SendMs = 10000;
#endif
constexpr int RunBudgetMs = SendMs + 60000;

// The platform ids of the inbound messages in the journal.
std::set<std::string> JournalIds(const std::string& aFile) {
  TJournalOptions o;
  o.Mode = TJournalOptions::Read;
  TJournal journal(aFile, o);
  std::set<std::string> ids;
  TJournalFilter filter;
  filter.Direction = TJournalDirection::Inbound;
  filter.Limit = 5000;
  for (;;) {
    const std::vector<TJournalRow> rows = journal.Query(filter);
    for (const TJournalRow& r : rows) ids.insert(r.PlatformId);
    if (rows.empty()) break;
    filter.BeforeId = rows.back().Id;
  }
  return ids;
}

} // namespace

TEST(JournalSoakTest, EveryCallbackAnsweredBeforeASigkillIsInTheJournal) {
  const TBudget left(RunBudgetMs);
  std::random_device seed;
  std::mt19937 random(seed());
  // killed somewhere in the second half of the sending, once the journal is busy
  const int killAfterMs = std::uniform_int_distribution<int>(SendMs / 2, SendMs)(random);
  SCOPED_TRACE("killed after " + std::to_string(killAfterMs) + " ms");

  TSoakRig rig;
  std::string why;
  ASSERT_TRUE(rig.StartSim(0, 1, why)) << why;
  rig.WriteIni(/*InquireLinkTimeout*/ 30, /*HTTPReadTimeout*/ 3000, /*aJournal*/ true);
  rig.StartListener(RunBudgetMs / 1000);
  ASSERT_TRUE(rig.Listener->WaitForOutput("\nConnected\n", left())) << rig.Listener->Out() << rig.Listener->Err();
  // the first message answered: the sending has begun
  ASSERT_TRUE(WaitFor([&] { return !ConfirmedReceives(rig.Sim->Out()).empty(); }, left())) << rig.Sim->Out();
  // A plain wait is the point here: the kill must fall at a moment nothing waits for.
  std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
  rig.Listener->Signal(SIGKILL);
  ASSERT_EQ(rig.Listener->Wait(left()), 128 + SIGKILL);
  // the answers that were on their way have reached the simulator
  rig.Sim->Signal(SIGTERM);
  rig.Sim->Wait(left());

  const std::set<std::string> confirmed = ConfirmedReceives(rig.Sim->Out());
  const std::set<std::string> journal = JournalIds(rig.Journal());
  std::vector<std::string> missing;
  for (const std::string& id : confirmed)
    if (journal.count(id) == 0) missing.push_back(id);
  std::cout << "[ soak     ] " << confirmed.size() << " callbacks answered in " << killAfterMs << " ms, "
            << journal.size() << " in the journal\n";
  EXPECT_GT(confirmed.size(), 100u) << "too few messages to say anything";
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << confirmed.size()
                               << " answered messages are not in the journal, the first with id "
                               << (missing.empty() ? "" : missing.front());
}
