/*
 * Builds the sidebar as plain values: a row for each section, the selected section's tip and, in
 * rules sections only, the tools in display order.
 */
#include "VantorellMenu/ViewModels/MainSidebarModel.h"

namespace vantorell::menu {

MainSidebarModel MainSidebarModel::make(MainSection selected, const ModeCapabilities& caps, bool isDirty,
                                        bool setupWizardEnabled) {
  MainSidebarModel m;
  for (MainSection s : kAllMainSections) {
    // Unsaved edits mark every rules section, selected or not.
    m.sections.push_back({s, s == selected, isDirty && IsRulesMode(s)});
  }
  m.tip = TipFor(selected);
  m.showTools = IsRulesMode(selected);
  if (!m.showTools) return m;
  if (caps.canEditDenyRules) {
    m.tools.push_back({Tool::templates, "Templates", "square.stack.3d.up", true});
    m.tools.push_back({Tool::importPolicy, "Import\u2026", "square.and.arrow.down", true});
    if (caps.canUseRuleLibrary) m.tools.push_back({Tool::ruleLibrary, "Rule library\u2026", "books.vertical", true});
    // Stays listed when unavailable, only disabled, whereas the rule library is left out.
    m.tools.push_back({Tool::setupWizard, "Setup wizard\u2026", "wand.and.stars", setupWizardEnabled});
  }
  m.tools.push_back({Tool::exportPolicy, "Export\u2026", "square.and.arrow.up", true});
  return m;
}

}  // namespace vantorell::menu
