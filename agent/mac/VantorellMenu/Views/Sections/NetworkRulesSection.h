// The main window's Network Rules tab: the connection test bar above the
// network rule list, and the tab's sheets (add / edit rule, raw JSON, smart
// optimise, group rename, group delete). All state and every change live in
// NetworkRulesSectionController; this widget renders it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/ViewModels/NetworkRulesSectionController.h"

class QDialog;
class QMessageBox;

namespace vantorell::menu {

class AppListAddNetworkRuleDialog;
class LocalNetworkRulesSection;
class NetworkTestConnectionBar;

class NetworkRulesSection : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    std::function<ModeCapabilities()> caps;
    std::function<bool()> canSubmitEdits;
    // Takes the window's pending highlight for this tab (none when there is none).
    std::function<std::optional<std::string>()> takeHighlight;
    tokens::Scheme scheme = tokens::Scheme::light;
    NetworkRulesSectionController::Scheduler schedule;  // none: Qt timers
  };

  NetworkRulesSection(PolicyViewModel& vm, Inputs inputs, QWidget* parent = nullptr);
  ~NetworkRulesSection() override;

  NetworkRulesSectionController& controller() { return *controller_; }
  NetworkTestConnectionBar* testBar() const { return bar_; }
  LocalNetworkRulesSection* list() const { return list_; }
  AppListAddNetworkRuleDialog* ruleDialog() const;
  // The window's highlight may have changed.
  void takePendingHighlight();
  // The window's rights may have changed (the service gone or back): rights
  // that moved redraw the tab.
  void followRights();

 private:
  void refresh();
  void syncSheets();

  Inputs inputs_;
  std::unique_ptr<NetworkRulesSectionController> controller_;
  NetworkTestConnectionBar* bar_;
  LocalNetworkRulesSection* list_;
  QPointer<AppListAddNetworkRuleDialog> ruleDialog_;
  int ruleDialogSerial_ = 0;
  QPointer<QDialog> jsonViewer_;
  QPointer<QDialog> smartSheet_;
  QPointer<QDialog> renameDialog_;
  QPointer<QMessageBox> deleteAlert_;
};

}  // namespace vantorell::menu
