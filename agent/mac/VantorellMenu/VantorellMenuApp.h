// The application: the start-up sequence (probe mode, one instance per user,
// appearance, login item, the status poll), the process-wide objects, the
// tray shield, the main window and the delegate. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

#include "VantorellMenu/Theme/DesignTokens.h"

namespace vantorell::menu {

class AppDelegate;
class BreakGlassViewModel;
class EventsViewModel;
class MainWindow;
class MainWindowModel;
class PopoverOpenObserver;
class PopoverWindow;
class PreferencesStore;
class StatusIcon;
class StatusViewModel;

class VantorellMenuApp : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kProbeFlag = "--probe-netfilter";
  static constexpr const char* kLoginItemName = "com.brantova.orvane.menu";
  static constexpr const char* kAppearanceKey = "com.brantova.orvane.menu.prefs.appearanceMode";
  static constexpr const char* kStartAtLoginKey = "com.brantova.orvane.menu.prefs.startAtLogin";
  static constexpr const char* kToolTipDelayKey = "NSInitialToolTipDelay";

  // `bundlePath` is where the executable runs from (the dev-tree test).
  explicit VantorellMenuApp(std::string bundlePath);
  ~VantorellMenuApp() override;

  // Runs the start-up sequence; false when this process must end (exit 0).
  bool start(int argc, char** argv);

  void showMainWindow();
  // Opens the popover at the tray shield, or closes it when it is open.
  void togglePopover();
  // Quits through the delegate's guard (unsaved policy edits ask first).
  void requestQuit();

 private:
  void registerLaunchAgentIfNeeded();
  tokens::Scheme scheme() const;
  bool setupGateOpen() const;

  std::string bundlePath_;
  bool devBuildTree_;
  std::unique_ptr<PreferencesStore> prefs_;
  std::unique_ptr<StatusViewModel> statusVM_;
  std::unique_ptr<BreakGlassViewModel> bgVM_;
  std::unique_ptr<EventsViewModel> eventsVM_;
  std::unique_ptr<MainWindowModel> mainModel_;
  std::unique_ptr<StatusIcon> statusIcon_;
  std::unique_ptr<PopoverOpenObserver> popoverObserver_;
  std::unique_ptr<AppDelegate> delegate_;
  QPointer<MainWindow> mainWindow_;
  QPointer<PopoverWindow> popover_;
};

}  // namespace vantorell::menu
