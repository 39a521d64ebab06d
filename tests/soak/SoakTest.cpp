// The client listening while the platform is killed and started again three times and
// inbound messages keep coming: it reconnects each time, no event it answered is missing
// from its event log, its peak resident memory does not grow from one reconnection to the
// next, and it ends cleanly on SIGTERM with nothing leaked.

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "soak/SoakSupport.h"

using namespace lork;

using namespace soak;

namespace {

constexpr int MOEveryMs = 50;
// Before the first kill the listener's allocator caches and buffers settle.
constexpr int WarmUpEvents = 200;
constexpr int EventsPerLife = 60;
// The whole run, reconnections included, stays inside this; a step that would need more fails.
constexpr int RunBudgetMs = 110000;
constexpr long MaxGrowthKB = 1024;

} // namespace

TEST(SoakTest, ListenerSurvivesThreeRestartsOfThePlatformWithoutLosingEventsOrMemory) {
  const TBudget left(RunBudgetMs);

  TSoakRig rig;
  std::string why;
  ASSERT_TRUE(rig.StartSim(0, MOEveryMs, why)) << why;
  rig.WriteIni(/*InquireLinkTimeout*/ 1, /*HTTPReadTimeout*/ 3000);
  rig.StartListener(RunBudgetMs / 1000);
  // printed by the listener and seen answered by the platform before the platform is killed
  ASSERT_TRUE(WaitFor([&] {
    return rig.Printed(0) >= WarmUpEvents &&
           static_cast<int>(ConfirmedReceives(rig.Sim->Out()).size()) >= WarmUpEvents;
  }, left()))
      << rig.Listener->Out() << rig.Listener->Err();

  std::vector<std::string> simOutput; // per life
  std::vector<TMemory> memory = {ReadMemory(rig.Listener->Pid())};
  // The platform comes back at once, or only after the client has failed to reach it.
  const std::array<bool, 3> waitForFailedReconnect = {false, true, false};
  for (int life = 1; life <= 3; ++life) {
    const int failedBefore = rig.Listener->CountInOutput("Cannot connect to socket. I'll try reconnect.");
    const int connectedBefore = rig.Listener->CountInOutput("\nConnected\n");
    rig.Sim->Signal(SIGKILL);
    ASSERT_EQ(rig.Sim->Wait(30000), 128 + SIGKILL);
    simOutput.push_back(rig.Sim->Out());
    if (waitForFailedReconnect[life - 1]) {
      ASSERT_TRUE(rig.Listener->WaitForOutput("Cannot connect to socket. I'll try reconnect.", left(), failedBefore + 1))
          << "life " << life << "\n" << rig.Listener->Out();
    }
    ASSERT_TRUE(rig.StartSim(life, MOEveryMs, why)) << why;
    // The listener logs in to the new platform: by a reopen ("Connected") or, when its
    // keep-alive reaches the new platform first, by the login again on its answer that
    // the session is unknown.
    ASSERT_TRUE(WaitFor([&] {
      return rig.Listener->CountInOutput("\nConnected\n") > connectedBefore ||
             rig.Sim->CountInOutput("<message command=\"hello\">") > 0;
    }, left())) << "no login in life " << life << "\n" << rig.Listener->Out() << rig.Listener->Err();
    // printed by the listener and seen answered by the platform (its line comes later)
    ASSERT_TRUE(WaitFor([&] {
      return rig.Printed(life) >= EventsPerLife &&
             static_cast<int>(ConfirmedReceives(rig.Sim->Out()).size()) >= EventsPerLife;
    }, left()))
        << "life " << life << "\n" << rig.Listener->Out();
    memory.push_back(ReadMemory(rig.Listener->Pid()));
  }

  // A clean end: the logout reaches the platform, the sanitizers have nothing to report.
  rig.Listener->Signal(SIGTERM);
  const int listenerCode = rig.Listener->Wait(30000);
  EXPECT_EQ(listenerCode, 0) << rig.Listener->Err();
  EXPECT_EQ(rig.Listener->Err().find("Sanitizer"), std::string::npos) << rig.Listener->Err();
  EXPECT_EQ(rig.Listener->OutLines().back(), "Disconnected");
  rig.Sim->Signal(SIGTERM);
  EXPECT_EQ(rig.Sim->Wait(30000), 0) << rig.Sim->Err();
  EXPECT_EQ(rig.Sim->Err().find("Sanitizer"), std::string::npos) << rig.Sim->Err();
  simOutput.push_back(rig.Sim->Out());
  EXPECT_NE(simOutput.back().find("<message command=\"by\"/>"), std::string::npos);

  const std::string log = ReadFile(rig.AppLog());
  const TLoggedReceives logged = LoggedReceives(log);
  int confirmedTotal = 0;
  for (int life = 0; life <= 3; ++life) {
    const std::set<std::string> confirmed = ConfirmedReceives(simOutput[life]);
    EXPECT_GE(static_cast<int>(confirmed.size()), life == 0 ? WarmUpEvents : EventsPerLife) << "life " << life;
    ExpectAllLogged(confirmed, logged, life);
    confirmedTotal += static_cast<int>(confirmed.size());
  }
  // Each platform saw a login: by a reopen, or by the login again when the keep-alive
  // reached the new platform first.
  int connects = 0;
  for (const std::string& out : simOutput)
    if (out.find("<message command=\"hello\">") != std::string::npos) ++connects;
  EXPECT_EQ(connects, 4);

  const auto seconds = left.Seconds();
  std::cout << "[ soak ] " << seconds << " s, " << connects << " sessions, " << confirmedTotal
            << " events answered, " << logged.Lines << " logged\n";
  const char* names[] = {"warmed up", "restart 1", "restart 2", "restart 3"};
  for (size_t i = 0; i < memory.size(); ++i)
    std::cout << "[ soak ] " << names[i] << ": VmHWM " << memory[i].HWM << " kB, VmRSS " << memory[i].RSS << " kB\n";

  ASSERT_EQ(memory.size(), 4u);
  ASSERT_GT(memory[1].HWM, 0);
  EXPECT_LE(memory[3].HWM - memory[1].HWM, MaxGrowthKB) << "peak resident memory grew between reconnections";
}
