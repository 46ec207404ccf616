// The application started in this process as main() starts it, on a
// temporary HOME and root: from a development build tree, or from the
// installed layout under the root.
#pragma once

#include <stdlib.h>

#include <QApplication>

#include <memory>
#include <string>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/VantorellMenuApp.h"
#include "VantorellMenu/Views/MainWindow.h"

namespace vantorell::menu::testing {

// HOME and the root for one application, put back afterwards; the process's
// default authorization is the application's while it runs.
class AppEnvironment {
 public:
  explicit AppEnvironment(const std::string& root) : root_(root) {
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("VANTORELL_ROOT", root.c_str(), 1);
  }
  ~AppEnvironment() {
    SetDefaultAuthorizationServices(nullptr);
    ::unsetenv("VANTORELL_ROOT");
  }
  // $HOME as the application resolves it under the root.
  std::string home() const { return root_ + root_; }
  std::string prefsPath() const { return home() + "/Library/Preferences/com.brantova.orvane.menu.json"; }

 private:
  std::string root_;
};

// Where the application's executable lies in a development build tree under
// `root`, and where it is installed.
inline std::string DevTreeExecutable(const std::string& root) { return root + "/derived-ui/VantorellMenu"; }
inline std::string InstalledExecutable(const std::string& root) {
  return root + "/Applications/Orvane.app/Contents/MacOS/VantorellMenu";
}

// The application started with `executable` as its path (and the network
// filter's first run given `limits`) and its main window shown; none when
// start() refused.
inline std::unique_ptr<VantorellMenuApp> StartApp(const std::string& executable, FirstRunLimits limits = {}) {
  auto app = std::make_unique<VantorellMenuApp>(executable, limits);
  char name[] = "VantorellMenu";
  char* argv[] = {name, nullptr};
  if (!app->start(1, argv)) return nullptr;
  app->showMainWindow();
  return app;
}

// The application's main window on screen, or none.
inline MainWindow* OpenMainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<MainWindow*>(w); window && window->isVisible()) return window;
  }
  return nullptr;
}

}  // namespace vantorell::menu::testing
