// The Process Rules tab over a FakeDaemon policy (a deny row, a partly-on
// pack, a user group, a command test hit) and its empty tab; the rule
// dialogs: a file rule and a process rule being added, and the group name
// dialog refusing a name the tab already has.
#include <QApplication>
#include <QLineEdit>

#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/Sections/ProcessRulesSection.h"
#include "VantorellMenu/Views/Modals/AppListAddFileRuleDialog.h"
#include "VantorellMenu/Views/Modals/AppListAddProcessRuleDialog.h"
#include "VantorellMenu/Views/Modals/RuleGroupNameDialog.h"
#include "screens/ScreenKit.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"

namespace vantorell::menu::screens {
namespace {

ProcessRule Rule(const std::string& id, const std::string& app, RuleAction action, bool enabled = true,
                 std::optional<std::string> group = {}, std::optional<std::string> label = {}) {
  ProcessRule r;
  r.id = id;
  r.agent = "*";
  r.app = app;
  r.action = action;
  r.noEvent = action == RuleAction::allow;
  r.enabled = enabled;
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

LocalPolicy Populated() {
  LocalPolicy p;
  p.processRules.push_back(Rule("p1", "/usr/bin/curl", RuleAction::deny));
  const char* pack[] = {"/usr/bin/nc", "/usr/bin/ncat", "/usr/bin/socat", "/usr/bin/telnet", "/usr/bin/ftp"};
  for (int i = 0; i < 5; ++i) {
    p.processRules.push_back(
        Rule("v" + std::to_string(i), pack[i], RuleAction::deny, i < 2, "acme.netcat", "Acme network tools"));
  }
  p.processRules.push_back(Rule("w1", "/usr/local/bin/deploy", RuleAction::deny, true, "user:00112233aabbccdd", "Work"));
  p.processRules.push_back(Rule("w2", "/usr/local/bin/kubectl", RuleAction::deny, true, "user:00112233aabbccdd", "Work"));
  ProcessRule git = Rule("p9", "/usr/bin/git", RuleAction::allow);
  git.argvPattern = "status *";
  p.processRules.push_back(git);
  // A catch-all log rule above a deny: the deny never applies, and the row
  // shows the shadow mark. (An allow for the same app alone is not marked:
  // the analysis only reports covers it can prove, and for process rules
  // that is an allow of every program with no argument pattern.)
  p.processRules.push_back(Rule("p10", "*", RuleAction::allow, true));
  p.processRules.back().noEvent = false;  // log
  p.processRules.push_back(Rule("p11", "/usr/bin/python3", RuleAction::deny));
  return p;
}

bool RenderTab(const QString& out, const QString& name, const LocalPolicy& policy, tokens::Scheme scheme,
               const QString& command) {
  testing::PolicyScene scene(7, policy.toJson());
  PolicyViewModel vm(PolicyViewModel::Options{scene.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}});
  bool done = false;
  vm.refresh([&] { done = true; });
  if (!testing::WaitFor([&] { return done; })) return false;
  ModeCapabilities caps;
  caps.canEditDenyRules = true;
  caps.edition = Edition::personal;
  caps.pathGrammar = 2;
  ProcessRulesSection::Inputs in;
  in.caps = [caps] { return caps; };
  in.canSubmitEdits = [] { return true; };
  ProcessRulesSection tab(vm, std::move(in));
  ThemePalette::apply(&tab, scheme);
  tab.resize(920, 560);
  tab.testBar()->setInput(command);
  tab.show();
  QApplication::processEvents();
  tab.resize(920, 560);
  QApplication::processEvents();
  return Save(tab.grab().toImage(), out, name);
}

bool RenderProcessTab(const QString& out) {
  bool ok = RenderTab(out, "rules-process", Populated(), PassScheme(), "/usr/bin/git status");
  ok = RenderTab(out, "rules-process-empty", LocalPolicy{}, PassScheme(), "") && ok;
  return ok;
}

// The "-switched" screens open the dialog in the other scheme and then
// switch to the pass's, as when the appearance changes while the dialog is
// open: every colour must follow.
QImage GrabIn(QWidget& dialog, bool switched) {
  if (switched) {
    dialog.show();
    QApplication::processEvents();
    ThemePalette::apply(&dialog, PassScheme());
  }
  return Grab(dialog);
}

bool RenderAddDialogs(const QString& out, bool switched) {
  const tokens::Scheme opened = switched ? OtherScheme() : PassScheme();
  const QString suffix = switched ? "-switched" : "";
  bool ok = true;
  {
    AppListAddFileRuleDialog::Inputs in;
    in.pathGrammar = 2;
    AppListAddFileRuleDialog dialog(std::move(in), opened);
    dialog.pathField()->setText("/Users/a/.ssh/**");
    ok = Save(GrabIn(dialog, switched), out, "dialog-file-add" + suffix) && ok;
  }
  {
    AppListAddProcessRuleDialog::Inputs in;
    AppListAddProcessRuleDialog dialog(std::move(in), opened);
    dialog.appField()->setText("curl");
    ok = Save(GrabIn(dialog, switched), out, "dialog-process-add" + suffix) && ok;
  }
  return ok;
}

bool RenderRuleDialogs(const QString& out) {
  bool ok = RenderAddDialogs(out, false);
  ok = RenderAddDialogs(out, true) && ok;
  {
    std::vector<UserGroupRef> groups = {{"user:00112233aabbccdd", "Work"}};
    RuleGroupNameDialog::Inputs in;
    in.title = "New group";
    in.initialName = "work";
    in.confirmTitle = "Create";
    in.validate = [groups](const std::string& n) { return UserRuleGroups::nameError(n, groups); };
    RuleGroupNameDialog dialog(std::move(in), PassScheme());
    ok = Save(Grab(dialog), out, "dialog-group-name") && ok;
  }
  return ok;
}

RegisterScreens reg("rules-process", RenderRuleDialogs);
RegisterScreens regTab("rules-process-tab", RenderProcessTab);

}  // namespace
}  // namespace vantorell::menu::screens
