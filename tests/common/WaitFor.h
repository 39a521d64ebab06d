#pragma once
// Waiting for a condition with a deadline rather than a fixed sleep: the one poll loop of
// every test executable. A test with an event loop passes what to do between two looks.

#include <chrono>
#include <thread>

namespace lork {

// What a thread without an event loop does between two looks at the condition.
struct TSleepBetweenPolls {
  void operator()() const { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
};

// Polls aCondition until it holds or aDeadline has passed, running aBetween between two
// looks. Returns the condition's last value: one that comes true just at the deadline counts.
template <typename TCondition, typename TBetween = TSleepBetweenPolls>
bool WaitFor(TCondition&& aCondition, std::chrono::milliseconds aDeadline, TBetween&& aBetween = {}) {
  const auto until = std::chrono::steady_clock::now() + aDeadline;
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() >= until) return static_cast<bool>(aCondition());
    aBetween();
  }
  return true;
}

// The same with the deadline in milliseconds.
template <typename TCondition>
bool WaitFor(TCondition&& aCondition, int aTimeoutMs = 5000) {
  return WaitFor(aCondition, std::chrono::milliseconds(aTimeoutMs));
}

} // namespace lork
