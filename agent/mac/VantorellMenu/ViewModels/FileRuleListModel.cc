/*
 * Works out which header buttons a rule list shows, as the offered set cut down by the edit right
 * and by whether rules exist, and gives the wording for them.
 */
#include "VantorellMenu/ViewModels/FileRuleListModel.h"

namespace vantorell::menu {

std::vector<FileRuleListModel::Button> FileRuleListModel::headerButtons(const Offered& o, bool canEdit,
                                                                        bool hasRules) {
  std::vector<Button> out;
  if (o.smartOptimize && canEdit) out.push_back(Button::smartOptimize);
  if (o.viewJson) out.push_back(Button::viewJson);
  if (o.viewMergedJson) out.push_back(Button::viewMergedJson);
  // Needs a rule already in the list: with none there is no top to add above.
  if (o.addAllowAtTop && canEdit && hasRules) out.push_back(Button::addAllowAtTop);
  if (o.newGroup && canEdit) out.push_back(Button::newGroup);
  if (o.addRule && canEdit) out.push_back(Button::addRule);
  return out;
}

std::string FileRuleListModel::buttonTitle(Button b) {
  switch (b) {
    case Button::smartOptimize: return "Smart optimize";
    case Button::viewJson: return "View JSON";
    case Button::viewMergedJson: return "View merged JSON";
    case Button::addAllowAtTop: return "Add allow at top";
    case Button::newGroup: return "New group";
    // Leaves the switch for the shared return, so the function ends in a return on every path.
    case Button::addRule: break;
  }
  return "Add rule";
}

}  // namespace vantorell::menu
