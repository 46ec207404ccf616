/*
 * Copies and moves a policy together with its compiled match forms, and picks the forms that
 * readers get. forms_owner is carried over as it stands, so a new copy still points at the object
 * its forms were compiled for and fails FormsValid. Until forms are published for the new object,
 * readers get the fallback, which is compiled from the object's own rules on first use.
 */
#include "daemon/applist/local_policy.h"

namespace vantorell::applist {

LocalPolicy::LocalPolicy(const LocalPolicy& other)
    : PolicyDocument(other),
      file_rule_forms(other.file_rule_forms),
      process_rule_forms(other.process_rule_forms),
      forms_owner(other.forms_owner) {}

// The base constructor moves only the PolicyDocument part, so the form lists of `other` are still
// whole when the next initialisers take them.
LocalPolicy::LocalPolicy(LocalPolicy&& other) noexcept
    : PolicyDocument(std::move(other)),
      file_rule_forms(std::move(other.file_rule_forms)),
      process_rule_forms(std::move(other.process_rule_forms)),
      forms_owner(other.forms_owner) {}

LocalPolicy& LocalPolicy::operator=(const LocalPolicy& other) {
  if (this == &other) return *this;
  PolicyDocument::operator=(other);
  file_rule_forms = other.file_rule_forms;
  process_rule_forms = other.process_rule_forms;
  forms_owner = other.forms_owner;
  // A once flag cannot be rearmed, so the whole fallback is replaced; references handed out from
  // the old one end here.
  forms_fallback_ = std::make_unique<RuleFormsFallback>();
  return *this;
}

LocalPolicy& LocalPolicy::operator=(LocalPolicy&& other) noexcept {
  if (this == &other) return *this;
  PolicyDocument::operator=(std::move(other));
  file_rule_forms = std::move(other.file_rule_forms);
  process_rule_forms = std::move(other.process_rule_forms);
  forms_owner = other.forms_owner;
  // The old fallback may describe other lists; drop what it computed.
  forms_fallback_ = std::make_unique<RuleFormsFallback>();
  return *this;
}

const RuleFormsFallback& FallbackRuleForms(const LocalPolicy& policy) {
  RuleFormsFallback& fb = *policy.forms_fallback_;
  // Concurrent readers may get here together: one compiles while the others wait. Rules edited in
  // place afterwards are not compiled again.
  std::call_once(fb.once, [&] {
    fb.file_forms.reserve(policy.file_rules.size());
    for (const auto& element : policy.file_rules) {
      if (const FileRule* r = std::get_if<FileRule>(&element)) {
        fb.file_forms.push_back(CompileRuleForms(r->path, r->enabled, r->action == RuleAction::kDeny));
      } else {
        // The blank entry keeps positions aligned: with a rule, a marker and a rule, the last
        // rule's forms stay at index 2.
        fb.file_forms.emplace_back();
      }
    }
    fb.process_forms.reserve(policy.process_rules.size());
    for (const auto& element : policy.process_rules) {
      if (const ProcessRule* r = std::get_if<ProcessRule>(&element)) {
        fb.process_forms.push_back(CompileRuleForms(r->app, r->enabled, r->action == RuleAction::kDeny));
      } else {
        fb.process_forms.emplace_back();
      }
    }
  });
  return fb;
}

const std::vector<RuleMatchForms>& LocalPolicy::FileForms() const {
  return FormsValid() ? file_rule_forms : FallbackRuleForms(*this).file_forms;
}

const std::vector<RuleMatchForms>& LocalPolicy::ProcessForms() const {
  return FormsValid() ? process_rule_forms : FallbackRuleForms(*this).process_forms;
}

}  // namespace vantorell::applist
