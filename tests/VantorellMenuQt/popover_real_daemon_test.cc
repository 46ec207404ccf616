// The popover against the real orvaned on a temporary root: once the daemon
// answers, the content shows its own pid and "Enforce".
#include <gtest/gtest.h>
#include <stdlib.h>

#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/StatusPill.h"
#include "VantorellMenu/Views/Popover/PopoverHeader.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "support/DaemonScene.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

// Starts a RealDaemon, points a polling StatusViewModel at its control socket and opens a
// PopoverWindow over that model. Status then flows from the socket through the model into the
// header and pill, and the test waits until both show what this daemon process reports.
TEST(PopoverAgainstDaemon, ShowsTheDaemonsPidAndEnforce) {
  testsupport::RealDaemon daemon;
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  testing::TempDir dir;
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options options;
  options.socketPath = daemon.ctl_socket();
  options.pollInterval = std::chrono::milliseconds(10);
  StatusViewModel vm(prefs, options);
  vm.start();

  PopoverRoot::Setup setup;
  // The gate derives protection anew on each call, so the popover can move from prompt to content
  // as soon as a poll brings an enforcing status.
  setup.gateOpen = [&vm] { return ProtectionState::derive(vm.status(), vm.health()).isProtected(); };
  PopoverWindow popover(vm, setup, {}, tokens::Scheme::light);
  popover.openAt(QRect());
  // Looks the header up on each call, because the content may not exist yet; an empty string then
  // keeps the wait going.
  auto header = [&]() -> QString {
    PopoverHeader* h = popover.findChild<PopoverHeader*>();
    return h ? h->daemonLineText() : QString();
  };
  auto pill = [&]() -> QString {
    StatusPill* p = popover.findChild<StatusPill*>();
    return p ? p->label() : QString();
  };
  // Only a prefix is compared, since the uptime after "up" depends on how long the daemon has run.
  const QString wantPid = QStringLiteral("daemon \u00B7 pid %1 \u00B7 up ").arg(daemon.pid());
  EXPECT_TRUE(testing::WaitFor([&] { return header().startsWith(wantPid) && pill() == "Enforce"; }))
      << header().toStdString() << " / " << pill().toStdString() << "\n" << daemon.log();
  ::unsetenv("VANTORELL_ROOT");
}

}  // namespace
}  // namespace vantorell::menu
