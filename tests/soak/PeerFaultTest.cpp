// Peers that misuse the listening client's callback server: one that connects and sends
// nothing, one that sends its headers a byte a second, one that sends a 100 MiB body.
// First while the platform holds the callback connection, then while the platform is down
// and the server's one connection is free for them; afterwards the platform's callbacks
// are served and logged again.

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "soak/SoakSupport.h"

using namespace lork;

using namespace soak;

namespace {

constexpr int MOEveryMs = 100;
constexpr int Events = 20;
constexpr size_t HugeBody = 100u * 1024u * 1024u;
constexpr int ServerReadTimeoutMs = 2000; // HTTPReadTimeout, the callback server's header limit
// Longer than the faults of the second phase take, so that the client still listens,
// unaware that the platform is gone, while the peers have the server to themselves.
constexpr int InquireLinkSeconds = 20;
constexpr int RunBudgetMs = 110000;

} // namespace

TEST(PeerFaultTest, CallbackServerServesThePlatformAfterSilentSlowAndHugePeers) {
  const TBudget left(RunBudgetMs);

  TSoakRig rig;
  std::string why;
  ASSERT_TRUE(rig.StartSim(0, MOEveryMs, why)) << why;
  rig.WriteIni(InquireLinkSeconds, ServerReadTimeoutMs);
  rig.StartListener(RunBudgetMs / 1000);
  ASSERT_TRUE(WaitFor([&] { return rig.Printed(0) >= Events; }, left()))
      << rig.Listener->Out() << rig.Listener->Err();
  const int port = rig.CallbackPort;

  // 1. The three at once while the platform is connected: its callbacks go on.
  {
    const int before = rig.Printed(0);
    std::vector<std::thread> peers;
    peers.emplace_back([port] {
      const int fd = ConnectLoopback(port);
      if (fd >= 0) {
        ClosedWithin(fd, 3000);
        ::close(fd);
      }
    });
    peers.emplace_back([port] {
      const int fd = ConnectLoopback(port);
      if (fd >= 0) {
        SendHeadersSlowly(fd, 5);
        ::close(fd);
      }
    });
    peers.emplace_back([port] {
      const int fd = ConnectLoopback(port);
      if (fd >= 0) {
        size_t sent = 0;
        SendHugeBody(fd, HugeBody, 30000, sent);
        ::close(fd);
      }
    });
    for (auto& t : peers) t.join();
    EXPECT_TRUE(WaitFor([&] { return rig.Printed(0) >= before + Events; }, left()))
        << "callbacks stopped during the faults\n" << rig.Listener->Out();
  }

  // 2. The platform dies; before the client notices, the peers take the free connection
  // one after the other.
  std::vector<std::string> simOutput;
  const int connectedBefore = rig.Listener->CountInOutput("\nConnected\n");
  rig.Sim->Signal(SIGKILL);
  ASSERT_EQ(rig.Sim->Wait(30000), 128 + SIGKILL);
  simOutput.push_back(rig.Sim->Out());

  const int slow = ConnectServed(port, 10000);
  ASSERT_GE(slow, 0) << "the callback server never took a connection after the platform went";
  // Cut off at the header time limit, long before its 15th byte.
  const int slowBytes = SendHeadersSlowly(slow, 15);
  ::close(slow);
  EXPECT_NE(slowBytes, -1) << "headers at a byte a second held the connection for 15 s";

  const int huge = ConnectServed(port, 10000);
  ASSERT_GE(huge, 0);
  const TMemory beforeHuge = ReadMemory(rig.Listener->Pid());
  size_t hugeSent = 0;
  const std::string hugeAnswer = SendHugeBody(huge, HugeBody, 30000, hugeSent);
  ::close(huge);
  const TMemory afterHuge = ReadMemory(rig.Listener->Pid());
  EXPECT_EQ(hugeAnswer.rfind("HTTP/1.1 413 ", 0), 0u) << hugeAnswer.substr(0, 200);
  EXPECT_LT(hugeSent, HugeBody) << "the server read the whole body";

  // This one stays until the end: the platform must get served nonetheless.
  const int silent = ConnectServed(port, 10000);
  ASSERT_GE(silent, 0);
  std::cout << "[ faults ] header bytes before the cut: " << slowBytes << "; 100 MiB body: " << hugeSent
            << " bytes sent before the refusal, listener VmHWM " << beforeHuge.HWM << " -> " << afterHuge.HWM
            << " kB\n";

  // 3. The platform comes back: the client reconnects and the callbacks are served again.
  ASSERT_TRUE(rig.StartSim(1, MOEveryMs, why)) << why;
  // A reopen ("Connected"), or the login again when the keep-alive reaches the new
  // platform first and hears that the session is unknown.
  EXPECT_TRUE(WaitFor([&] {
    return rig.Listener->CountInOutput("\nConnected\n") > connectedBefore ||
           rig.Sim->CountInOutput("<message command=\"hello\">") > 0;
  }, left())) << rig.Listener->Out() << rig.Listener->Err();
  EXPECT_TRUE(WaitFor([&] { return rig.Printed(1) >= Events; }, left()))
      << "the restarted platform is not served\n" << rig.Listener->Out() << "\n" << rig.Sim->Out().substr(0, 4000);
  ::close(silent);

  rig.Listener->Signal(SIGTERM);
  EXPECT_EQ(rig.Listener->Wait(30000), 0) << rig.Listener->Err();
  EXPECT_EQ(rig.Listener->Err().find("Sanitizer"), std::string::npos) << rig.Listener->Err();
  rig.Sim->Signal(SIGTERM);
  EXPECT_EQ(rig.Sim->Wait(30000), 0) << rig.Sim->Err();
  simOutput.push_back(rig.Sim->Out());

  // Nothing the platform saw answered is missing from the event log.
  const TLoggedReceives logged = LoggedReceives(ReadFile(rig.AppLog()));
  for (int life = 0; life <= 1; ++life) {
    const std::set<std::string> confirmed = ConfirmedReceives(simOutput[life]);
    EXPECT_GE(static_cast<int>(confirmed.size()), Events) << "life " << life;
    ExpectAllLogged(confirmed, logged, life);
  }
}
