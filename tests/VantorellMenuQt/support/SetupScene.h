// The setup window's world for tests: a scripted daemon behind the status
// view model, an extension state over a counting manager and a network-filter
// first run whose steps all succeed at once; opened URLs and log lines are
// recorded.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "VantorellMenu/AppKit/SetupWindowController.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Setup/SetupWindow.h"
#include "support/DaemonScene.h"

namespace vantorell::menu::testing {

// Runs the setup window against scripted parts, so a test can drive it and read back what it
// shows. The scene's constructor points the shared window controller's hooks at the scene, and
// show() hands that controller the extension state, the status view model and the filter run.
// Daemon replies reach the window through fetchStatus(), while the row helpers look widgets up in
// the controller's current list, so they need show() first.
class CountingManager : public mac::SystemExtensionManager {
 public:
  // Counts activations alone and drops every request unanswered, so no activation submitted here
  // ever completes.
  void submit(std::shared_ptr<mac::SystemExtensionRequest> request) override {
    std::lock_guard<std::mutex> lock(mu);
    if (request->kind() == mac::SystemExtensionRequest::Kind::activation) ++activations;
  }
  std::mutex mu;
  int activations = 0;
};

struct SetupScene {
  // Declaration order matters: prefs needs dir, status needs prefs and the daemon's socket path,
  // and extension needs manager. Destruction runs in reverse, so each user goes before what it
  // uses.
  TempDir dir;
  DaemonScene daemon;
  PreferencesStore prefs{dir.path() + "/prefs.json"};
  StatusViewModel status{prefs, StatusViewModel::Options{daemon.socketPath(), std::chrono::milliseconds(5000), 2}};
  std::shared_ptr<CountingManager> manager = std::make_shared<CountingManager>();
  SystemExtensionState extension{SystemExtensionState::Deps{manager, [] { return SystemExtensionState::ToolRun{}; }, 60000}};
  NetworkFilterFirstRunCoordinator filter{Steps()};
  std::vector<std::string> opened;
  std::vector<std::string> logs;
  AppLogSink previousSink;

  static NetworkFilterFirstRunCoordinator::Steps Steps() {
    NetworkFilterFirstRunCoordinator::Steps s;
    s.preflightDisable = [] {};
    s.firstSubscribeMessage = [](double) { return std::string("{}"); };
    s.prepareForActivation = [](const std::string&) {};
    s.submitActivation = [](double) { return NetfilterActivationResult{NetfilterActivationResult::Kind::approved, {}}; };
    s.enableFilter = [] {};
    s.clock = std::make_shared<RealSleepClock>();
    s.drawJitter = [](double, double) { return 0.0; };
    return s;
  }

  SetupScene() {
    previousSink = SetAppLogSink([this](const std::string& line) { logs.push_back(line); });
    SetupWindowController& controller = SetupWindowController::shared();
    controller.openURL = [this](const std::string& url) {
      opened.push_back(url);
      return false;
    };
    controller.runFirstRunAndStartRelay = [this] { filter.runFirstRun(); };
    // Nothing installed yet: the extension reports no properties.
    extension.applyView(SystemExtensionPropertiesAdapter({"com.brantova.orvane.es", "", false, false, false}));
  }
  ~SetupScene() {
    // The window goes while the models passed to show() still exist, since members are destroyed
    // only after this body.
    delete SetupWindowController::shared().window();
    SetAppLogSink(previousSink);
  }
  void show() { SetupWindowController::shared().show(extension, status, filter); }
  // Sets the reply before polling, then runs the event loop until the callback arrives. A timeout
  // fails the test but returns only from here, so the caller carries on.
  void fetchStatus(const std::string& keys) {
    daemon.setStatus(keys);
    bool done = false;
    status.fetchStatus([&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
  }
  SetupWindow* list() const { return SetupWindowController::shared().container()->list(); }
  // Null when no row is named "step:" plus the id; rowTitle() and action() dereference the result,
  // so they need an existing row.
  QWidget* row(const char* id) const { return list()->findChild<QWidget*>(QStringLiteral("step:") + id); }
  QString rowTitle(const char* id) const { return row(id)->findChildren<QLabel*>().value(0)->text(); }
  KitButton* action(const char* id) const { return row(id)->findChild<KitButton*>(QStringLiteral("stepAction")); }
  // Matches a whole line, not a part of one.
  bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
};

}  // namespace vantorell::menu::testing
