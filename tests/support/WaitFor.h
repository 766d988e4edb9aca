#pragma once
// Waiting, bounded generously, for something another thread brings about.

#include <chrono>
#include <thread>

namespace testing_support {

// Polls cond every millisecond until it holds (true) or a minute passed
// (false).
template <class Cond>
bool WaitFor(const Cond& cond) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
