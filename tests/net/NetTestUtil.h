#pragma once
// Small helpers of the networking tests: deadline polls instead of sleeps.

#include <chrono>
#include <thread>

namespace lork {

template <typename TPredicate>
bool WaitFor(TPredicate aPredicate, int aTimeoutMs = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (;;) {
    if (aPredicate()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

} // namespace lork
