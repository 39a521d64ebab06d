// A bounded soak of the connected window under inbound SMS: nothing the client answered is
// missing from the event log file, and the window keeps working. The figures of the full
// ten-second run (stalls, memory) come from bench/desktop_load_bench.cpp.

#include <gtest/gtest.h>

#include <iostream>

#include "LoadRun.h"
#include "support/TempDir.h"
#include "tools/LoopbackSupport.h"

using namespace lork;

TEST(DesktopLoadSoak, EveryAnsweredInboundSMSIsInTheLogFile) {
  TTempDir dir;
  const TReservedPort callbackPort;
  const auto r = lorkload::RunLoad(dir.Path().string(), callbackPort.Port(), 1000, 3, 1);
  ASSERT_TRUE(r.Connected);
  ASSERT_FALSE(r.Overflow);
  // Under the sanitizers the client answers fewer than 1,000 a second; what it answered counts.
  EXPECT_GT(r.Answered.size(), 300u);
  std::vector<std::string> missing;
  for (const auto& id : r.Answered)
    if (!r.Logged.count(id)) missing.push_back(id);
  EXPECT_TRUE(missing.empty()) << missing.size() << " answered but not logged, first " << missing.front();
  std::cout << "[ load ] " << r.Answered.size() << " answered in " << r.Seconds << " s, longest GUI gap "
            << r.MaxStallMs << " ms, RSS " << r.RssWarmKB << " -> " << r.RssEndKB << " kB\n";
}
