// The application's main road against the real orvaned on a temporary root
// beside the fixture authority: the shield turns white, the header says
// "Daemon healthy" and "Personal"; a policy imported through the sidebar
// becomes a draft with its footer, and "Save & Apply" (with the password the
// authority checks) gives the daemon's policy the next version and takes the
// footer away.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QTest>

#include <filesystem>
#include <fstream>

#include "VantorellMenu/AppKit/StatusIcon.h"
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
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/ImportConfirmDialog.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "support/DaemonScene.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;
using namespace std::chrono_literals;

const char kLive[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";
// Its new rule leaves "no_event" out, as the daemon accepts (false).
const char kImported[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"},)"
    R"({"id":"no-keys","path":"/keys/**","operation":"any","action":"deny","enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

testsupport::RealDaemon::Options DaemonOptions() {
  testsupport::RealDaemon::Options options;
  options.local_policy = kLive;
  return options;
}

TEST(MainWindowAgainstDaemon, ImportThenSaveAndApplyGivesTheNextVersion) {
  testsupport::RealDaemon daemon(DaemonOptions());
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("VANTORELL_ROOT"); }
  } unset;
  ASSERT_EQ(CtlClient::defaultSocketPath(), daemon.ctl_socket());
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  const std::string folder = daemon.root() + "/import";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/policy.json") << kImported;
  std::ofstream(folder + "/broken.json") << "{\"version\":";
  std::string chosen = folder + "/broken.json";

  PreferencesStore prefs(daemon.root() + "/prefs.json");
  StatusViewModel::Options statusOptions;
  statusOptions.pollInterval = 10ms;
  StatusViewModel vm(prefs, statusOptions);
  StatusIcon icon(vm);
  BreakGlassViewModel bg;
  EventsViewModel events;
  MainWindowModel model(vm, bg, events);
  int prompts = 0;
  PolicyViewModel::Options policyOptions;
  policyOptions.authorization = std::make_shared<mac::AuthorityAuthorizationServices>(
      std::make_shared<mac::AuthorityClient>(), [&prompts](const std::string&) -> std::optional<std::string> {
        ++prompts;
        return std::string("menu-pw");
      });
  PolicyViewModel policy(policyOptions);
  model.attachPolicy(policy);
  MainWindow::Actions actions;
  actions.chooseImportFile = [&](QWidget*) { return std::optional<std::string>(chosen); };
  MainWindow window(model, tokens::Scheme::light, actions);
  window.show();
  vm.start();

  ASSERT_TRUE(WaitFor([&] { return icon.shownColor() == ShieldColor::white; }, 20s))
      << ShieldColorName(icon.shownColor());
  // The window's refresh has brought the live policy.
  ASSERT_TRUE(WaitFor([&] { return policy.localPolicy() && policy.localPolicy()->fileRules.size() == 1 && model.canSubmitEdits(); }, 20s))
      << (policy.lastError() ? policy.lastError()->message : "");
  EXPECT_EQ(window.header()->daemonText(), "Daemon healthy");
  EXPECT_TRUE(window.header()->personalBadgeShown());
  const int64_t before = policy.localPolicyVersion().value_or(-1);

  // A file that does not read: the header says so, until an import succeeds.
  window.sidebar()->clickRow("Import\u2026");
  ASSERT_TRUE(WaitFor([&] { return !window.header()->errorText().isEmpty(); }));
  EXPECT_EQ(window.importDialog(), nullptr);
  chosen = folder + "/policy.json";
  window.sidebar()->clickRow("Import\u2026");
  ASSERT_TRUE(WaitFor([&] { return window.importDialog() != nullptr; }, 20s));
  QTest::mouseClick(window.importDialog()->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window.footer()->isVisible(); }));
  EXPECT_TRUE(window.header()->errorText().isEmpty()) << window.header()->errorText().toStdString();
  EXPECT_EQ(window.footer()->text(), "1 unsaved change \u2014 auth required on save");

  window.footer()->saveButton()->click();
  ASSERT_TRUE(WaitFor([&] { return !policy.isDirty() && !policy.pending(); }, 20s))
      << (policy.lastError() ? policy.lastError()->message : "");
  EXPECT_FALSE(window.footer()->isVisible());
  EXPECT_EQ(prompts, 1);
  const GetLocalPolicyResponse live = CtlClient(CtlClient::defaultSocketPath()).getLocalPolicy();
  EXPECT_EQ(live.version, before + 1);
  ASSERT_EQ(live.policy.fileRules.size(), 2u);
  EXPECT_EQ(live.policy.fileRules[1].id, "no-keys");
  EXPECT_FALSE(live.policy.fileRules[1].noEvent);
  EXPECT_TRUE(window.header()->errorText().isEmpty());

  // Confirmed once the daemon has stopped: the sheet goes and the header
  // says why nothing was imported.
  window.sidebar()->clickRow("Import\u2026");
  ASSERT_TRUE(WaitFor([&] { return window.importDialog() != nullptr; }, 20s));
  ASSERT_EQ(daemon.Stop(), 0);
  ASSERT_TRUE(WaitFor([&] { return !model.canSubmitEdits(); }, 20s));
  QTest::mouseClick(window.importDialog()->confirmButton(), Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return window.header()->errorText().startsWith("Nothing was imported. The Orvane service"); }))
      << window.header()->errorText().toStdString();
  EXPECT_FALSE(policy.isDirty());

  // The service back: the header no longer says it isn't answering.
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(WaitFor([&] { return model.canSubmitEdits() && window.header()->errorText().isEmpty(); }, 30s))
      << window.header()->errorText().toStdString();
}

}  // namespace
}  // namespace vantorell::menu
