#include "support/ScriptedLAContext.h"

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

}  // namespace vantorell::menu
