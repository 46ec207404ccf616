// A scripted stand-in for the user-presence prompt: every context made by
// one factory takes the next scripted outcome, and the prompts shown and the
// contexts made and invalidated are recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Authorization/LocalAuthentication.h"
#include "support/FakeAuthorizationServices.h"

namespace vantorell::menu {

// A context whose answers are scripted. Every context made by one factory
// takes the next outcome; the record of prompts is shared.
class ScriptedLAContextFactory {
 public:
  struct Outcome {
    bool canEvaluate = true;
    LAEvaluation evaluation{true, std::nullopt};
  };
  struct Record {
    int contextsMade = 0;
    int contextsInvalidated = 0;
    std::vector<std::string> prompts;  // the reasons shown
  };

  void push(Outcome outcome);
  LAContextFactory factory();
  Record record() const;

 private:
  struct Shared {
    std::mutex mu;
    std::deque<Outcome> outcomes;
    Record record;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A slow check (a password under a PAM delay, an authority slow to answer)
// that holds until the test releases it. A deadline keeps a fault from
// hanging the test: the check then returns on its own, and `answered()` is
// already true where the test expects it still held.
class HeldCheck {
 public:
  explicit HeldCheck(std::chrono::seconds deadline = std::chrono::seconds(10));
  // Blocks until released or the deadline; true when released.
  bool hold() const;
  void release() const;
  bool entered() const;   // a check has begun
  bool answered() const;  // a check has returned
  bool timedOut() const;  // a check returned at the deadline, unreleased
  // Presence contexts that take the password "pw" and check it here,
  // answering `accept` once released.
  LAContextFactory passwordContexts(bool accept) const;

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    bool entered = false;
    bool answered = false;
    bool timedOut = false;
  };
  std::chrono::seconds deadline_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// An authority slow to answer: while holding, every right asked waits on
// `held` until the test releases it; otherwise it answers as its base does.
class HeldAuthority : public FakeAuthorizationServices {
 public:
  explicit HeldAuthority(HeldCheck held, bool holding = true) : held_(std::move(held)), holding_(holding) {}
  void setHolding(bool holding) { holding_ = holding; }
  AuthorizationStatus copyRight(AuthorizationRef ref, const std::string& rightName, uint32_t flags) override {
    if (holding_) held_.hold();
    return FakeAuthorizationServices::copyRight(ref, rightName, flags);
  }

 private:
  HeldCheck held_;
  std::atomic<bool> holding_;
};

}  // namespace vantorell::menu
