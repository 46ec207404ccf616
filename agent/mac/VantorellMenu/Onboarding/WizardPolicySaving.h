// How the first-run wizard changes the local policy: through the policy
// editor's own draft and save (authorisation, expected version), so the
// wizard's result is saved like any other edit.
#pragma once

#include <functional>
#include <optional>

#include "VantorellMenu/Models/HeldPolicy.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/PolicyError.h"

namespace vantorell::menu {

class PolicyViewModel;

class WizardPolicySaving {
 public:
  virtual ~WizardPolicySaving() = default;
  virtual bool isDirty() const = 0;                           // the editor holds an unsaved draft
  virtual std::optional<PolicyError> lastError() const = 0;   // a failed reload leaves a transport error
  // The saved policy as last read: rules only once read, else why not.
  virtual const HeldPolicy& held() const = 0;
  virtual bool canSave() const = 0;                           // the draft passes the editor's validation
  virtual void refresh(std::function<void()> done) = 0;       // reloads the saved policy
  virtual bool importPolicy(const LocalPolicy& policy) = 0;   // makes it the draft; false when refused
  virtual void saveDraft(std::function<void(bool saved)> done) = 0;
  virtual void discardDraft() = 0;
};

// The application's policy view model as the wizard's saver.
class PolicyViewModelSaver final : public WizardPolicySaving {
 public:
  explicit PolicyViewModelSaver(PolicyViewModel& model) : model_(model) {}
  bool isDirty() const override;
  std::optional<PolicyError> lastError() const override;
  const HeldPolicy& held() const override;
  bool canSave() const override;
  void refresh(std::function<void()> done) override;
  bool importPolicy(const LocalPolicy& policy) override;
  void saveDraft(std::function<void(bool saved)> done) override;
  void discardDraft() override;

 private:
  PolicyViewModel& model_;
};

}  // namespace vantorell::menu
