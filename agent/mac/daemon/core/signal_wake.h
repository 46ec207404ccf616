// Lets a signal handler wake a thread that waits on a condition variable.
// A handler may only do async-signal-safe work, so it writes one byte to a
// pipe; a small thread waits on the pipe and runs the callback (which may
// lock and notify) outside the handler.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace vantorell {

class SignalWake {
 public:
  // Starts the thread that runs `on_signal` after each nudge (nudges that
  // arrive together may run it once). One instance at a time.
  explicit SignalWake(std::function<void()> on_signal);
  // Stops and joins the thread; later nudges are dropped.
  ~SignalWake();
  SignalWake(const SignalWake&) = delete;
  SignalWake& operator=(const SignalWake&) = delete;

  // Async-signal-safe; keeps errno. Does nothing when no pipe exists yet.
  static void NotifyFromHandler();

 private:
  void Loop();

  std::function<void()> on_signal_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vantorell
