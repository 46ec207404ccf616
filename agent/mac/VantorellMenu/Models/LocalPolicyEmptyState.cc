/*
 * Chooses what a rule list shows in its body and supplies the words of the card that can stand in
 * its place. The state of the saved rules is looked at before anything else, in bodyFor as in the
 * overloads that take ModeCapabilities; those pass on to the edition's wording only once the rules
 * were read. The returned views point at string literals or header constants, so they stay valid
 * for the life of the program.
 */
#include "VantorellMenu/Models/LocalPolicyEmptyState.h"

namespace vantorell::menu::LocalPolicyEmptyState {

RuleListBody bodyFor(bool hasRules, const ModeCapabilities& caps) {
  // Without the saved rules there is nothing to list, and no empty list.
  if (caps.heldRules != PolicyReadState::read) return RuleListBody::emptyStateCard;
  if (hasRules) return RuleListBody::table;
  // Rules that exist are listed above even for a user who can't edit them; the editing right
  // matters only when there are none.
  return caps.canEditDenyRules ? RuleListBody::emptyList : RuleListBody::emptyStateCard;
}

std::string_view title(Edition edition) {
  switch (edition) {
    case Edition::team: return "Managed by your administrator";
    case Edition::personal: return "Local policy unavailable";
    case Edition::unknown: break;
  }
  return "Loading local policy\u2026";
}

std::string_view text(Edition edition) {
  switch (edition) {
    case Edition::team:
      return "Team installs view org policy here. Local rule authoring is not supported in v1; contact your "
             "administrator to make changes.";
    case Edition::personal:
      return "The daemon is unreachable. Local rule authoring will be available again once the daemon is running.";
    case Edition::unknown: break;
  }
  return "Waiting for the daemon to report device status\u2026";
}

std::string_view title(const ModeCapabilities& caps) {
  switch (caps.heldRules) {
    case PolicyReadState::notRead: return kNotReadTitle;
    case PolicyReadState::unreadable: return kUnreadableTitle;
    case PolicyReadState::read: break;
  }
  return title(caps.edition);
}

std::string_view text(const ModeCapabilities& caps) {
  switch (caps.heldRules) {
    case PolicyReadState::notRead: return kNotReadText;
    case PolicyReadState::unreadable: return kUnreadableText;
    case PolicyReadState::read: break;
  }
  return text(caps.edition);
}

}  // namespace vantorell::menu::LocalPolicyEmptyState
