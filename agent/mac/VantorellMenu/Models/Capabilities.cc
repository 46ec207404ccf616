/*
 * Derives what the window may offer from one AppState. The daemon's health is checked first, then
 * the edition, the break-glass state and the verbs the daemon lists; withHeldRules() afterwards
 * narrows the result by how far the saved rules were read.
 */
#include "VantorellMenu/Models/Capabilities.h"

#include <algorithm>
#include <string>

#include "shared/protocol/ctl_verb_table.h"

namespace vantorell::menu {
namespace {

bool Serves(const DaemonState& d, protocol::CtlVerb verb) {
  return std::find(d.ctlVerbs.begin(), d.ctlVerbs.end(), protocol::VerbName(verb)) != d.ctlVerbs.end();
}

}  // namespace

ModeCapabilities ModeCapabilities::allDisabled(Edition edition, bool breakGlass) {
  // Rights keep their false defaults, while the fresh-authentication flags keep their true ones.
  ModeCapabilities c;
  c.edition = edition;
  c.isBreakGlassActive = breakGlass;
  return c;
}

ModeCapabilities ModeCapabilities::derive(const AppState& state) {
  const DaemonState& d = state.daemon;
  if (d.status == DaemonHealthState::stopped) {
    return allDisabled(state.policy.edition, state.breakGlass.enabled);
  }
  bool personal = state.policy.edition == Edition::personal;
  ModeCapabilities c;
  // Both team and unknown fail this test, so an edition not yet known gives no edit rights.
  c.canEditDenyRules = personal;
  c.canSoftDisableRules = personal;
  c.edition = state.policy.edition;
  c.isBreakGlassActive = state.breakGlass.enabled;
  // Start and end exclude each other. Ending does not look at the setting, so a running pause can
  // still be ended after break glass is turned off.
  c.canStartBreakGlass = state.settings.breakGlassEnabled && !state.breakGlass.enabled;
  c.canEndBreakGlass = state.breakGlass.enabled;
  c.writesAvailable = true;
  c.supportsMergedPolicy = Serves(d, protocol::CtlVerb::get_merged_policy);
  c.pathGrammar = d.pathGrammar;
  c.canUseRuleLibrary = personal && Serves(d, protocol::CtlVerb::rule_library_get);
  return c;
}

ModeCapabilities ModeCapabilities::withHeldRules(PolicyReadState held) const {
  // Works on a copy and only takes rights away: passing read does not grant an edit right that
  // derive() withheld.
  ModeCapabilities c = *this;
  c.heldRules = held;
  if (held != PolicyReadState::read) {
    // An edit of rules never read, saved, would replace the saved ones.
    c.canEditDenyRules = false;
    c.canSoftDisableRules = false;
  }
  return c;
}

}  // namespace vantorell::menu
