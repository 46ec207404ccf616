/*
 * Keeps the outcome of the last policy read as one of three states: not read, read with its rules
 * and version, or refused by the daemon. The two factories set the state, and the accessors look
 * at the variant that holds it, so rules and a refusal can never be present together. The
 * remaining methods turn a missing set of rules into text for the screen.
 */
#include "VantorellMenu/Models/HeldPolicy.h"

#include "VantorellMenu/Models/FailureSentences.h"
#include "VantorellMenu/Models/LocalPolicyEmptyState.h"
#include "VantorellMenu/Models/PolicyJSON.h"

namespace vantorell::menu {

// A refusal that carries a version counts whatever its code is.
bool RefusesStoredPolicy(const DaemonRefusal& refusal) {
  return refusal.code == "E_POLICY_TOO_LARGE" || refusal.code == "E_POLICY_UNREADABLE" || refusal.version.has_value();
}

std::string RefusalReason(const DaemonRefusal& refusal) {
  return RefusalWords(refusal, FailedAttempt::read).value_or("the Orvane service gave no reason");
}

HeldPolicy HeldPolicy::read(LocalPolicy policy, int64_t version, std::optional<std::string> digest) {
  HeldPolicy held;
  held.state_ = Read{std::move(policy), version, std::move(digest)};
  return held;
}

HeldPolicy HeldPolicy::unreadable(DaemonRefusal refusal) {
  HeldPolicy held;
  held.state_ = std::move(refusal);
  return held;
}

PolicyReadState HeldPolicy::state() const {
  if (std::holds_alternative<Read>(state_)) return PolicyReadState::read;
  if (std::holds_alternative<DaemonRefusal>(state_)) return PolicyReadState::unreadable;
  // Anything that is neither a read nor a refusal, such as a default-made value, counts as not
  // read.
  return PolicyReadState::notRead;
}

// The pointer leads into this object's own state: it must not outlive the object or be kept across
// an assignment to it. Null unless the policy was read.
const LocalPolicy* HeldPolicy::rules() const {
  const Read* r = std::get_if<Read>(&state_);
  return r ? &r->policy : nullptr;
}

std::optional<int64_t> HeldPolicy::version() const {
  const Read* r = std::get_if<Read>(&state_);
  return r ? std::optional<int64_t>(r->version) : std::nullopt;
}

const DaemonRefusal* HeldPolicy::refusal() const { return std::get_if<DaemonRefusal>(&state_); }

// Available for a refused policy too, when the daemon sent one with the refusal.
std::optional<std::string> HeldPolicy::digest() const {
  if (const Read* r = std::get_if<Read>(&state_)) return r->digest;
  if (const DaemonRefusal* r = refusal()) return r->policyDigest;
  return std::nullopt;
}

std::string HeldPolicy::whyNoRules() const {
  switch (state()) {
    case PolicyReadState::notRead:
      return kNotReadMessage;
    case PolicyReadState::unreadable:
      return kUnreadableMessage;
    case PolicyReadState::read:
      break;
  }
  // Empty means the rules are there, even if the policy holds none.
  return {};
}

std::string HeldPolicy::refusalSentence() const {
  const DaemonRefusal* r = refusal();
  if (!r) return {};
  // Rules that do not read: the daemon's reason names its parser and its
  // files, which stay in its log; the user reads what it means.
  if (r->code == "E_POLICY_UNREADABLE") return kUnreadableMessage;
  // A refusal with no presentable words falls back to the same message, so the result is empty
  // only when there is no refusal.
  return RefusalWords(*r, FailedAttempt::read).value_or(kUnreadableMessage);
}

std::optional<RulesAbsence> HeldPolicy::absence() const {
  switch (state()) {
    case PolicyReadState::notRead:
      return RulesAbsence{std::string(LocalPolicyEmptyState::kNotReadTitle),
                          std::string(LocalPolicyEmptyState::kNotReadText),
                          std::string(LocalPolicyEmptyState::kNotReadTestLine)};
    case PolicyReadState::unreadable:
      return RulesAbsence{std::string(LocalPolicyEmptyState::kUnreadableTitle),
                          std::string(LocalPolicyEmptyState::kUnreadableText),
                          std::string(LocalPolicyEmptyState::kUnreadableTestLine)};
    case PolicyReadState::read:
      break;
  }
  return std::nullopt;
}

HeldPolicy::Viewer HeldPolicy::viewer() const {
  if (const LocalPolicy* policy = rules()) {
    return {"Local policy stored on this device by Orvane", PolicyJSON::viewJSON(*policy)};
  }
  // The dereference relies on rules() being null only in the two states for which absence() has a
  // value; a new state would need a case there as well.
  RulesAbsence why = *absence();
  std::string text = why.text;
  // The daemon's words are added only for other codes, since an unreadable policy's reason stays
  // off the screen, as in refusalSentence.
  if (const DaemonRefusal* r = refusal(); r && r->code != "E_POLICY_UNREADABLE") {
    if (std::optional<std::string> words = RefusalWords(*r, FailedAttempt::read)) {
      text += "\n\nThe Orvane service said: " + *words;
    }
  }
  return {why.title, text};
}

}  // namespace vantorell::menu
