/*
 * Forwards each call unchanged to the policy view model, so the wizard works on the editor's own
 * draft rather than a second one. The saver keeps only a reference: the model must outlive it and
 * any use of held().
 */
#include "VantorellMenu/Onboarding/WizardPolicySaving.h"

#include "VantorellMenu/ViewModels/PolicyViewModel.h"

namespace vantorell::menu {

bool PolicyViewModelSaver::isDirty() const { return model_.isDirty(); }
std::optional<PolicyError> PolicyViewModelSaver::lastError() const { return model_.lastError(); }
const HeldPolicy& PolicyViewModelSaver::held() const { return model_.held(); }
bool PolicyViewModelSaver::canSave() const { return model_.canSave(); }
void PolicyViewModelSaver::refresh(std::function<void()> done) { model_.refresh(std::move(done)); }
bool PolicyViewModelSaver::importPolicy(const LocalPolicy& policy) { return model_.importPolicy(policy); }
void PolicyViewModelSaver::saveDraft(std::function<void(bool)> done) { model_.saveDraft(std::move(done)); }
void PolicyViewModelSaver::discardDraft() { model_.discardDraft(); }

}  // namespace vantorell::menu
