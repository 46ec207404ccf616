// The File Rules tab over a FakeDaemon policy (light and dark, with a deny
// row, a partly-on pack, a user group, a shadowed rule and a test-bar hit),
// the team edition's empty tab, and the group delete confirmation.
#include <QMessageBox>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/PolicyAlerts.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "screens/ScreenKit.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"

namespace vantorell::menu::screens {
namespace {

// Renders the File Rules tab and the group delete box to image files. RenderFileRules builds a
// policy in memory with Scene and hands it to RenderTab, which serves it as JSON from a
// PolicyScene, reads it back through a PolicyViewModel and grabs the tab laid over that model. The
// read has to finish before the tab is built. Registration happens during static initialisation;
// the drawing runs later, once for each colour pass, in the scheme PassScheme gives at that
// moment.
FileRule Rule(const std::string& id, const std::string& path, RuleAction action, bool enabled = true,
              std::optional<std::string> group = {}, std::optional<std::string> label = {}) {
  FileRule r;
  r.id = id;
  r.path = path;
  r.action = action;
  // Derived from the action, so an allow such as f9 carries noEvent and a deny such as f1 does
  // not.
  r.noEvent = action == RuleAction::allow;
  r.enabled = enabled;
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

LocalPolicy Scene() {
  LocalPolicy p;
  p.fileRules.push_back(Rule("f1", "/Users/a/.ssh/**", RuleAction::deny));
  const char* pack[] = {"/Users/a/.aws/**", "/Users/a/.kube/**", "/Users/a/.gnupg/**", "/Users/a/.docker/**",
                        "/Users/a/.netrc"};
  for (int i = 0; i < 5; ++i) {
    // Rules v0 and v1 are on and v2 to v4 off, which leaves the pack two of five on.
    p.fileRules.push_back(Rule("v" + std::to_string(i), pack[i], RuleAction::deny, i < 2, "acme.secrets", "Acme secrets"));
  }
  p.fileRules.push_back(Rule("w1", "/Users/a/work/**", RuleAction::deny, true, "user:00112233aabbccdd", "Work"));
  p.fileRules.push_back(Rule("w2", "/Users/a/clients/**", RuleAction::deny, true, "user:00112233aabbccdd", "Work"));
  p.fileRules.push_back(Rule("f9", "/Users/a/projects/**", RuleAction::allow));
  // Lies under f9's path and comes after it, so the allow above covers this deny. Moving it before
  // f9 would lose the shadowed row.
  p.fileRules.push_back(Rule("f10", "/Users/a/projects/secret/**", RuleAction::deny));
  return p;
}

bool RenderTab(const QString& out, const QString& name, const LocalPolicy& policy, ModeCapabilities caps,
               tokens::Scheme scheme, const QString& testPath) {
  testing::PolicyScene scene(7, policy.toJson());
  PolicyViewModel vm(PolicyViewModel::Options{scene.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}});
  scene.setVolumesReply(
      R"({"ok":true,"schema_version":1,"generation":1,"mounts":[{"mount_point":"/","kind":"ci_apfs"}]})");
  bool done = false;
  vm.refreshWithVolumes([&] { done = true; });
  // Giving up here returns false without saving an image, so a policy that was never read counts
  // as a failed screen.
  if (!testing::WaitFor([&] { return done; })) return false;
  FileRulesSection::Inputs in;
  in.policy = &vm;
  in.caps = [caps] { return caps; };
  in.canSubmitEdits = [caps] { return caps.canEditDenyRules; };
  in.modifiedAt = [] { return std::string("2 min ago"); };
  in.modifiedBy = [] { return std::string("a"); };
  FileRulesSection tab(std::move(in));
  ThemePalette::apply(&tab, scheme);
  tab.resize(920, 560);
  tab.testBar()->setInput(testPath);
  tab.show();
  QApplication::processEvents();
  tab.resize(920, 560);
  // The shadow marks come from an analysis run off the GUI thread.
  if (!testing::WaitFor([&] { return !tab.model().shadowAnalysis().running(); })) return false;
  QApplication::processEvents();
  return Save(tab.grab().toImage(), out, name);
}

bool RenderFileRules(const QString& out) {
  ModeCapabilities edit;
  edit.canEditDenyRules = true;
  edit.edition = Edition::personal;
  edit.pathGrammar = 2;
  ModeCapabilities team;
  team.edition = Edition::team;
  bool ok = RenderTab(out, "rules-file", Scene(), edit, PassScheme(), "/Users/a/projects/app/main.c");
  // The call stands left of the && so this tab is still drawn when the one before it failed.
  ok = RenderTab(out, "rules-file-team-empty", LocalPolicy{}, team, PassScheme(), "") && ok;
  {
    UserGroupSummary work{"user:00112233aabbccdd", "Work", 1, 1, RuleActionChoice::deny};
    std::unique_ptr<QMessageBox> box(MakeDeleteGroupConfirm(UserRuleGroups::deleteConfirmTitle(work)));
    ok = Save(Grab(*box), out, "alert-delete-group") && ok;
  }
  return ok;
}

RegisterScreens reg("rules-file", RenderFileRules);

}  // namespace
}  // namespace vantorell::menu::screens
