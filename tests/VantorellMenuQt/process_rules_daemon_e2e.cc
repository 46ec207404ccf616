// The Process Rules tab against the real orvaned on a temporary root beside
// the fixture authority: a deny rule added through the tab's "Add rule"
// dialog is stored after the daemon's own rule by "Save & Apply", and a
// drag of it to the top is stored in that order by the next one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QLineEdit>

#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/LocalProcessRulesList.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Sections/ProcessRulesSection.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "support/DaemonScene.h"
#include "support/RowDrag.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;
using namespace std::chrono_literals;

// The one stored rule gives the added rule something to land behind and the drag something to
// pass. Its id is used again below: the daemon returns it as "no-curl", while the list names the
// row "user:no-curl".
const char kLive[] =
    R"({"version":0,"default_action":"log","file_rules":[],"process_rules":[)"
    R"({"id":"no-curl","agent":"*","app":"/usr/bin/curl","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

TEST(ProcessRulesTabAgainstDaemon, AddedDenyRuleIsStoredLastAndADragStoresItFirst) {
  testsupport::RealDaemon::Options options;
  options.local_policy = kLive;
  // Declared ahead of the models and the window, so it is destroyed after them and outlives
  // whatever talks to it.
  testsupport::RealDaemon daemon(options);
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  // A failed ASSERT returns from the test early, so the variable is cleared by a destructor;
  // otherwise later tests in this process would inherit a root that belongs to this one.
  struct Unset {
    ~Unset() { ::unsetenv("VANTORELL_ROOT"); }
  } unset;
  // Pairs this process's user id with the same text the password callback below returns; change
  // one and the other must follow.
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  PreferencesStore prefs(daemon.root() + "/prefs.json");
  StatusViewModel::Options statusOptions;
  statusOptions.pollInterval = 10ms;
  StatusViewModel vm(prefs, statusOptions);
  BreakGlassViewModel bg;
  EventsViewModel events;
  MainWindowModel model(vm, bg, events);
  PolicyViewModel::Options policyOptions;
  policyOptions.authorization = std::make_shared<mac::AuthorityAuthorizationServices>(
      std::make_shared<mac::AuthorityClient>(),
      [](const std::string&) -> std::optional<std::string> { return std::string("menu-pw"); });
  PolicyViewModel policy(policyOptions);
  model.attachPolicy(policy);
  model.setSection(MainSection::processRules);
  MainWindow window(model, tokens::Scheme::light, MainWindow::Actions{});
  window.show();
  vm.start();

  // Needs both the fetched policy and leave to submit edits before the tab is touched. The error
  // text after << is built only on failure, and lastError() may be empty.
  ASSERT_TRUE(WaitFor([&] { return policy.localPolicy() && policy.localPolicy()->processRules.size() == 1 && model.canSubmitEdits(); }, 20s))
      << (policy.lastError() ? policy.lastError()->message : "");
  ProcessRulesSection* tab = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (tab = window.findChild<ProcessRulesSection*>()) != nullptr; }, 20s));
  QAbstractButton* add = nullptr;
  // The buttons are fetched afresh on each try and matched by label, so renaming "Add rule" makes
  // this wait fail.
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : tab->list()->headerButtons()) {
      if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text() == "Add rule") add = b;
    }
    return add != nullptr;
  }));
  add->click();
  // Checked without a wait: the click must have opened the dialog by the time it returns, and
  // without blocking.
  ASSERT_NE(tab->ruleDialog(), nullptr);
  // Only the app is filled in, so the deny action checked later is the dialog's own initial
  // choice.
  tab->ruleDialog()->appField()->setText("/usr/bin/wget");
  tab->ruleDialog()->primaryButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window.footer()->isVisible(); }));

  window.footer()->saveButton()->click();
  ASSERT_TRUE(WaitFor([&] { return !policy.isDirty() && !policy.pending(); }, 20s))
      << (policy.lastError() ? policy.lastError()->message : "");
  // Asks the daemon through a separate client, so the checks see what it holds and not the view
  // model's copy.
  const GetLocalPolicyResponse live = CtlClient(CtlClient::defaultSocketPath()).getLocalPolicy();
  ASSERT_EQ(live.policy.processRules.size(), 2u);
  EXPECT_EQ(live.policy.processRules[0].id, "no-curl");
  EXPECT_EQ(live.policy.processRules[1].app, "/usr/bin/wget");
  EXPECT_EQ(live.policy.processRules[1].action, RuleAction::deny);

  LocalProcessRulesList& list = *tab->list();
  // The new rule's row id is looked up by position because the test never chose it. The size test
  // comes first to keep index 1 in range, and a height above zero shows the row has been laid out
  // for dragging.
  ASSERT_TRUE(WaitFor([&] { return list.rows().size() == 2 && list.rowWidget(list.rows()[1].rowID)->height() > 0; }));
  testing::DragRow(list.rowWidget(list.rows()[1].rowID), list.rowWidget("user:no-curl"), 0.1);
  ASSERT_TRUE(WaitFor([&] { return window.footer()->isVisible(); }));
  window.footer()->saveButton()->click();
  ASSERT_TRUE(WaitFor([&] { return !policy.isDirty() && !policy.pending(); }, 20s))
      << (policy.lastError() ? policy.lastError()->message : "");
  // Fetched again because the earlier response is a snapshot: the order goes from no-curl, wget to
  // wget, no-curl.
  const GetLocalPolicyResponse moved = CtlClient(CtlClient::defaultSocketPath()).getLocalPolicy();
  ASSERT_EQ(moved.policy.processRules.size(), 2u);
  EXPECT_EQ(moved.policy.processRules[0].app, "/usr/bin/wget");
  EXPECT_EQ(moved.policy.processRules[1].id, "no-curl");
}

}  // namespace
}  // namespace vantorell::menu
