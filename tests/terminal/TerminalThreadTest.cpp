// The pane's worker: writers on other threads, never waiting for the GUI thread, and the
// pane going while its worker waits for the GUI thread and writers keep writing.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "TerminalTestSupport.h"

namespace lork::test {
namespace {

using namespace std::chrono_literals;

std::string Message(int aWriter, int aIndex) {
  // Long enough that an interleaving of two messages could not pass for one.
  return "writer " + std::to_string(aWriter) + " message " + std::to_string(aIndex) + " " +
         std::string(40, static_cast<char>('a' + aWriter));
}

TEST(TerminalThreads, TwoWritersAtOnceEveryTextWholeInLockOrder) {
  for (bool asCharacters : {true, false}) {
    TTerminal term;
    term.SetMaxLines(100000);
    constexpr int Count = 3000;
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
      writers.emplace_back([&, w] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        for (int i = 0; i < Count; ++i) {
          if (asCharacters)
            term.AppendText(Message(w, i) + "\r\n");
          else
            term.AppendLine(Message(w, i));
        }
      });
    // The GUI thread runs passes while they write.
    std::atomic<int> done{0};
    std::thread joiner([&] {
      for (auto& t : writers) t.join();
      done = 1;
    });
    ASSERT_TRUE(WaitFor([&] { return done == 1; }));
    joiner.join();
    ASSERT_TRUE(Flush(term));

    std::vector<std::string> lines = Shown(term);
    if (asCharacters) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "");
      lines.pop_back();
    }
    ASSERT_EQ(lines.size(), 2u * Count) << "characters " << asCharacters;
    int next[2] = {0, 0};
    for (const std::string& line : lines) {
      const int w = line.compare(0, 8, "writer 0") == 0 ? 0 : 1;
      ASSERT_LT(next[w], Count) << line;
      ASSERT_EQ(line, Message(w, next[w])) << "characters " << asCharacters;
      ++next[w];
    }
  }
}

TEST(TerminalThreads, WritersFinishWhileTheGuiThreadIsBlocked) {
  TTerminal term;
  // The GUI thread waits for the writer without running its event loop; a writer that
  // waited for a pass would never finish.
  auto writer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 20000; ++i) term.AppendText("x");
    term.AppendLine("end");
  });
  ASSERT_EQ(writer.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(Flush(term));
  // The line came last but shows first: whole lines go before the characters of a pass.
  EXPECT_EQ(Shown(term), (std::vector<std::string>{"end", std::string(20000, 'x')}));
}

// Counts the characters it is given, in a counter that outlives it.
class TCountingTerminal : public TTerminal {
public:
  explicit TCountingTerminal(std::atomic<int>& aCount) : FCount(aCount) {}
  void PutChar(char aCh, std::vector<std::string>& aLines) override {
    ++FCount;
    TTerminal::PutChar(aCh, aLines);
  }

private:
  std::atomic<int>& FCount;
};

TEST(TerminalThreads, PassRequestedBeforeDestructionIsDropped) {
  std::atomic<int> applied{0};
  auto term = std::make_unique<TCountingTerminal>(applied);
  term->AppendText("abc");
  // The worker has asked the GUI thread for a pass and waits for it; the GUI thread does
  // not run it before the pane goes.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!term->Worker().PassRequested() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(term->Worker().PassRequested());
  term.reset(); // joins the worker; would hang if it stayed waiting for the GUI thread
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(applied.load(), 0);
}

TEST(TerminalThreads, DestroyedWhileTwoWritersKeepWriting) {
  // The writers reach the pane through a holder that the GUI thread clears before the pane
  // goes, as the loggers' owner does; the worker is mostly waiting for the GUI thread then.
  for (int round = 0; round < 20; ++round) {
    auto term = std::make_unique<TTerminal>();
    std::mutex holderLock;
    TTerminal* holder = term.get();
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; !stop; ++i) {
          std::lock_guard<std::mutex> guard(holderLock);
          if (holder) {
            if (w == 0) holder->AppendText(Message(w, i) + "\r\n");
            else holder->AppendLine(Message(w, i));
          }
          ++written;
        }
      });
    ASSERT_TRUE(WaitFor([&] { return written > 500 && term->document()->blockCount() > 1; }));
    if (round % 2 == 0) {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!term->Worker().PassRequested() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    }
    {
      std::lock_guard<std::mutex> guard(holderLock);
      holder = nullptr;
    }
    term.reset();
    const int after = written;
    ASSERT_TRUE(WaitFor([&] { return written > after + 100; })) << "writers go on after the pane";
    stop = true;
    for (auto& t : writers) t.join();
    QCoreApplication::processEvents();
  }
}

} // namespace
} // namespace lork::test
