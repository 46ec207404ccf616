// Scripted stand-ins for the first-run wizard's daemon source, policy saver
// and open panel, shared by the wizard's view tests and its screenshots.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/AppKit/OnboardingPicker.h"
#include "VantorellMenu/Onboarding/WizardPolicySaving.h"
#include "VantorellMenu/ViewModels/OnboardingDataSource.h"

namespace vantorell::menu::testing {

class ScriptedOnboardingSource : public OnboardingDataSource {
 public:
  OnboardingInfo info;
  GetLocalPolicyResponse policy;
  OnboardingInfo getOnboardingInfo(const CancellationToken&) override { return info; }
  GetLocalPolicyResponse getLocalPolicy(const CancellationToken&) override { return policy; }
};

// Keeps the imported draft; answers a save with `saveError` (none: saved),
// or holds the answer while `holdSave` is set.
class ScriptedWizardSaver : public WizardPolicySaving {
 public:
  std::optional<PolicyError> saveError;
  bool holdSave = false;
  bool dirty = false;
  LocalPolicy saved;
  std::optional<PolicyError> error;
  std::function<void(bool)> heldSave;
  // What held() answers: `saved` as read.
  mutable HeldPolicy heldNow;

  bool isDirty() const override { return dirty; }
  std::optional<PolicyError> lastError() const override { return error; }
  const HeldPolicy& held() const override { return heldNow = HeldPolicy::read(saved, saved.version); }
  bool canSave() const override { return true; }
  void refresh(std::function<void()> done) override { done(); }
  bool importPolicy(const LocalPolicy&) override {
    dirty = true;
    return true;
  }
  void saveDraft(std::function<void(bool)> done) override {
    if (holdSave) {
      heldSave = std::move(done);
      return;
    }
    error = saveError;
    done(!saveError);
  }
  void discardDraft() override {
    dirty = false;
    error.reset();
  }
};

class ScriptedOnboardingPicker : public OnboardingPicker {
 public:
  std::vector<std::string> answer;
  std::vector<Request> asked;
  // Held: the panel stays up until the test answers through `held`.
  bool hold = false;
  Chosen held;
  void pick(const Request& request, Chosen done) override {
    asked.push_back(request);
    if (hold) {
      held = std::move(done);
      return;
    }
    done(answer);
  }
};

}  // namespace vantorell::menu::testing
