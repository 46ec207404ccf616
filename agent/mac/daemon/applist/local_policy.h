// The daemon's in-memory local policy: the document plus the match forms
// compiled for it when it is published.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/applist/policy_doc/local_policy_doc.h"
#include "daemon/applist/rule_match_forms.h"

namespace vantorell::applist {

// A value type. Copies keep the forms and their owner (so a copy's forms
// still name the original as owner and are not valid for the copy); every
// construction, copy and move starts a new, empty fallback.
class LocalPolicy : public PolicyDocument {
 public:
  LocalPolicy() = default;
  explicit LocalPolicy(PolicyDocument doc) : PolicyDocument(std::move(doc)) {}
  LocalPolicy(const LocalPolicy& other);
  LocalPolicy(LocalPolicy&& other) noexcept;
  LocalPolicy& operator=(const LocalPolicy& other);
  LocalPolicy& operator=(LocalPolicy&& other) noexcept;
  ~LocalPolicy() = default;

  // One entry per element of file_rules / process_rules, same position;
  // slot markers get forms that never match.
  std::vector<RuleMatchForms> file_rule_forms;
  std::vector<RuleMatchForms> process_rule_forms;
  // The document the two lists were compiled for.
  const LocalPolicy* forms_owner = nullptr;

  // True when the forms were compiled for this very object and line up with its lists.
  bool FormsValid() const {
    return forms_owner == this && file_rule_forms.size() == file_rules.size() &&
           process_rule_forms.size() == process_rules.size();
  }

  // The forms the evaluator should use: the own ones when valid, otherwise
  // the lazily compiled fallback.
  const std::vector<RuleMatchForms>& FileForms() const;
  const std::vector<RuleMatchForms>& ProcessForms() const;

 private:
  friend const RuleFormsFallback& FallbackRuleForms(const LocalPolicy& policy);
  std::unique_ptr<RuleFormsFallback> forms_fallback_ = std::make_unique<RuleFormsFallback>();
};

// The fallback forms of `policy`, compiled on the first call.
const RuleFormsFallback& FallbackRuleForms(const LocalPolicy& policy);

// A new document: version 0, default_action "log", empty lists.
inline LocalPolicy MakeEmptyLocalPolicy() { return LocalPolicy(); }

}  // namespace vantorell::applist
