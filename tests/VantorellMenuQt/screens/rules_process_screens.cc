// The rule dialogs: a file rule and a process rule being added, and the group
// name dialog refusing a name the tab already has.
#include <QLineEdit>

#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/Views/Modals/AppListAddFileRuleDialog.h"
#include "VantorellMenu/Views/Modals/AppListAddProcessRuleDialog.h"
#include "VantorellMenu/Views/Modals/RuleGroupNameDialog.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu::screens {
namespace {

bool RenderRuleDialogs(const QString& out) {
  bool ok = true;
  {
    AppListAddFileRuleDialog::Inputs in;
    in.pathGrammar = 2;
    AppListAddFileRuleDialog dialog(std::move(in), tokens::Scheme::light);
    dialog.pathField()->setText("/Users/a/.ssh/**");
    ok = Save(Grab(dialog), out, "dialog-file-add") && ok;
  }
  {
    AppListAddProcessRuleDialog::Inputs in;
    AppListAddProcessRuleDialog dialog(std::move(in), tokens::Scheme::light);
    dialog.appField()->setText("curl");
    ok = Save(Grab(dialog), out, "dialog-process-add") && ok;
  }
  {
    std::vector<UserGroupRef> groups = {{"user:00112233aabbccdd", "Work"}};
    RuleGroupNameDialog::Inputs in;
    in.title = "New group";
    in.initialName = "work";
    in.confirmTitle = "Create";
    in.validate = [groups](const std::string& n) { return UserRuleGroups::nameError(n, groups); };
    RuleGroupNameDialog dialog(std::move(in), tokens::Scheme::dark);
    ok = Save(Grab(dialog), out, "dialog-group-name") && ok;
  }
  return ok;
}

RegisterScreens reg("rules-process", RenderRuleDialogs);

}  // namespace
}  // namespace vantorell::menu::screens
