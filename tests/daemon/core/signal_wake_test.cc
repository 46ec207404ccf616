// A signal handler's nudge reaches the waker's callback on its thread, and
// an ended waker drops later nudges.
#include "daemon/core/signal_wake.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantorell {
namespace {

using namespace std::chrono_literals;

void Nudge(int) { SignalWake::NotifyFromHandler(); }

TEST(SignalWake, HandlerNudgeRunsTheCallback) {
  struct sigaction sa{}, old{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = Nudge;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  {
    SignalWake wake([&] {
      std::lock_guard<std::mutex> lock(mu);
      ++calls;
      cv.notify_all();
    });
    for (int round = 1; round <= 2; ++round) {
      ASSERT_EQ(raise(SIGUSR1), 0);
      std::unique_lock<std::mutex> lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return calls >= round; })) << "round " << round;
    }
  }
  // No instance: the handler's nudge goes nowhere and nothing runs.
  ASSERT_EQ(raise(SIGUSR1), 0);
  EXPECT_EQ(calls, 2);
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
}  // namespace vantorell
