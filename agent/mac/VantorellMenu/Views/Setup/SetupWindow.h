// The setup checklist, "Finish setting up Orvane": one row per setup step
// with its status glyph, explanation, note and, where the user can act, one
// button. SetupWindow draws a step set; SetupWindowContainer keeps it live
// from the application's shared models, performs the rows' grants and closes
// the window once setup is complete.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

#include "VantorellMenu/Onboarding/SetupGrant.h"
#include "VantorellMenu/Onboarding/SetupState.h"
#include "VantorellMenu/Theme/ThemePalette.h"

class QLabel;
class QVBoxLayout;

namespace vantorell::menu {

class NetworkFilterFirstRunCoordinator;
class StatusViewModel;
class SystemExtensionState;

class SetupWindow : public QWidget {
  Q_OBJECT

 public:
  using OnGrant = std::function<void(const SetupStep&)>;
  static constexpr int kWidth = 460;
  // Under the rows: this platform has no settings panes to open.
  static constexpr const char* kNoSettingsPaneNote =
      "System Settings links open nothing on this computer: approve Orvane with your system's own tools.";

  SetupWindow(const ThemePalette& theme, OnGrant onGrant, QWidget* parent = nullptr);
  void setStepSet(const SetupStepSet& stepSet);
  const SetupStepSet& stepSet() const { return stepSet_; }

 private:
  // Inside a window themed again: drawn again in its scheme.
  void followScheme();
  QWidget* row(const SetupStep& step);
  void buildRows();

  ThemePalette theme_;
  OnGrant onGrant_;
  SetupStepSet stepSet_;
  QLabel* heading_;
  QLabel* note_;
  QVBoxLayout* rows_;
};

// The root of the setup window: observes the extension state, the status
// view model and the network filter's first run, recomputes the checklist on
// every change and closes the window when its gate opens.
class SetupWindowContainer : public QWidget {
  Q_OBJECT

 public:
  // What a grant does besides asking the extension state for activation.
  struct Effects {
    std::function<void()> runFirstRunAndStartRelay;
    std::function<bool(const std::string& url)> openURL;  // false: nothing opened
    std::function<void()> close;  // closes the window (the controller's close())
  };

  SetupWindowContainer(SystemExtensionState& seState, StatusViewModel& statusVM,
                       NetworkFilterFirstRunCoordinator& netFilter, Effects effects, tokens::Scheme scheme,
                       QWidget* parent = nullptr);

  SetupStepSet stepSet() const;
  // Performs the row's grant; the first run is started, not awaited.
  void handleGrant(const SetupStep& step);
  SetupWindow* list() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  SystemExtensionState& seState_;
  StatusViewModel& statusVM_;
  NetworkFilterFirstRunCoordinator& netFilter_;
  Effects effects_;
  SetupWindow* list_;
  bool gateWasOpen_ = false;
};

}  // namespace vantorell::menu
