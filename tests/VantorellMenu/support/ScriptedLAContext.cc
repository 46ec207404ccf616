/*
 * Makes authentication contexts for tests: some answer at once from a queue of outcomes, others
 * run a password check that blocks until the test lets it go. Each kind keeps its state in a
 * shared block that the returned factories and their contexts hold too, so they keep working after
 * the object that made them is gone. The test steers and reads that block from outside, under its
 * mutex.
 */
#include "support/ScriptedLAContext.h"

#include "VantorellMenu/Authorization/PasswordLAContext.h"

namespace vantorell::menu {
namespace {

class ScriptedLAContext : public LAContext {
 public:
  ScriptedLAContext(ScriptedLAContextFactory::Outcome outcome,
                    std::function<void(const std::string&)> onPrompt, std::function<void()> onInvalidate)
      : outcome_(std::move(outcome)), onPrompt_(std::move(onPrompt)), onInvalidate_(std::move(onInvalidate)) {}

  bool canEvaluateDeviceOwnerAuthentication() override { return outcome_.canEvaluate; }
  LAEvaluation evaluateDeviceOwnerAuthentication(const std::string& reason) override {
    onPrompt_(reason);
    return outcome_.evaluation;
  }
  void invalidate() override { onInvalidate_(); }

 private:
  ScriptedLAContextFactory::Outcome outcome_;
  std::function<void(const std::string&)> onPrompt_;
  std::function<void()> onInvalidate_;
};

}  // namespace

void ScriptedLAContextFactory::push(Outcome outcome) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->outcomes.push_back(std::move(outcome));
}

LAContextFactory ScriptedLAContextFactory::factory() {
  auto shared = shared_;
  return [shared]() -> std::unique_ptr<LAContext> {
    Outcome outcome;
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      ++shared->record.contextsMade;
      // With the queue empty, the default Outcome stands: evaluation is possible and succeeds. A
      // test therefore needs to push only up to its last outcome that differs.
      if (!shared->outcomes.empty()) {
        outcome = shared->outcomes.front();
        shared->outcomes.pop_front();
      }
    }
    return std::make_unique<ScriptedLAContext>(
        outcome,
        [shared](const std::string& reason) {
          std::lock_guard<std::mutex> lock(shared->mu);
          shared->record.prompts.push_back(reason);
        },
        [shared] {
          std::lock_guard<std::mutex> lock(shared->mu);
          ++shared->record.contextsInvalidated;
        });
  };
}

ScriptedLAContextFactory::Record ScriptedLAContextFactory::record() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->record;
}

HeldCheck::HeldCheck(std::chrono::seconds deadline) : deadline_(deadline) {}

// The wait gives up the mutex, so entered() and release() can run meanwhile. A release is
// permanent: later calls, on copies too, return at once. At the deadline the result is whatever
// `released` says then, and timedOut stays set once any call has run out.
bool HeldCheck::hold() const {
  std::unique_lock<std::mutex> lock(shared_->mu);
  shared_->entered = true;
  shared_->cv.notify_all();
  bool released = shared_->cv.wait_for(lock, deadline_, [this] { return shared_->released; });
  shared_->answered = true;
  shared_->timedOut = shared_->timedOut || !released;
  return released;
}

void HeldCheck::release() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->released = true;
  shared_->cv.notify_all();
}

bool HeldCheck::entered() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->entered;
}

bool HeldCheck::answered() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->answered;
}

bool HeldCheck::timedOut() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->timedOut;
}

LAContextFactory HeldCheck::passwordContexts(bool accept) const {
  // The copy shares the same block, so release() on the original frees checks started through this
  // factory.
  HeldCheck self = *this;
  return [self, accept]() -> std::unique_ptr<LAContext> {
    return std::make_unique<mac::PasswordLAContext>(
        [](const std::string&) { return std::optional<std::string>("pw"); },
        [self, accept](const std::string&, const std::string& password) {
          // The result of hold() is dropped: a check that ran into the deadline still answers by
          // `accept`, and only timedOut() tells the two apart.
          self.hold();
          return accept && password == "pw";
        },
        "owner");
  };
}

}  // namespace vantorell::menu
