// Owns the setup window, "Finish setting up Orvane" (identifier "setup").
// Created on the first show and kept while the application lives: closing
// hides it, and showing it again fronts the same window with the models it
// was created with. The application deletes it when it goes, with the
// models it reads.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

#include "VantorellMenu/Theme/DesignTokens.h"

namespace vantorell::menu {

class NetworkFilterFirstRunCoordinator;
class SetupWindowContainer;
class StatusViewModel;
class SystemExtensionState;

class SetupWindowController {
 public:
  static constexpr int kMinWidth = 460;
  static constexpr int kMinHeight = 320;

  static SetupWindowController& shared();

  // How the window's grants reach the rest of the application; set once by
  // the application before the first show.
  std::function<void()> runFirstRunAndStartRelay;
  // Opens a settings deep link; unset: nothing opens on this platform.
  std::function<bool(const std::string& url)> openURL;
  tokens::Scheme scheme = tokens::Scheme::light;

  // Creates the window (sized to its content, at least 460 by 320, centred)
  // or fits and fronts the existing one; then brings it forward.
  void show(SystemExtensionState& seState, StatusViewModel& statusVM, NetworkFilterFirstRunCoordinator& netFilter);
  // Logs and closes the window if it exists.
  void close();

  QWidget* window() const { return window_; }
  SetupWindowContainer* container() const;

 private:
  void fitToContent();
  void bringForward();

  QPointer<QWidget> window_;
};

}  // namespace vantorell::menu
