// The Process Rules tab: the command test bar over the process rule list, and
// the sheets the list asks for (add, prefilled add, edit, group rename and
// delete, the raw JSON viewer, smart-optimise suggestions). The headless
// ProcessRulesSectionModel owns the state; this view renders it and forwards
// gestures.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/Models/PendingAddRulePrefill.h"
#include "VantorellMenu/ViewModels/ProcessRulesSectionModel.h"
#include "VantorellMenu/Views/Modals/AppListAddProcessRuleDialog.h"


namespace vantorell::menu {

class LocalProcessRulesList;
class PolicyViewModel;
class TestPathBar;

class ProcessRulesSection : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    std::function<ModeCapabilities()> caps;
    std::function<bool()> canSubmitEdits;
    // The window's one-shot requests for this tab.
    std::function<std::optional<std::string>()> takeHighlight;
    std::function<std::optional<PendingAddRulePrefill>()> takePrefill;
    ProcessRulesSectionModel::Timer timer;  // none: Qt timers
  };

  ProcessRulesSection(PolicyViewModel& policy, Inputs inputs, QWidget* parent = nullptr);
  ~ProcessRulesSection() override;

  ProcessRulesSectionModel& model() { return *model_; }
  LocalProcessRulesList* list() const { return list_; }
  TestPathBar* testBar() const { return testBar_; }
  // The add, prefilled add or edit dialog on screen, if any.
  AppListAddProcessRuleDialog* ruleDialog() const { return ruleDialog_.data(); }
  QDialog* jsonViewer() const { return jsonViewer_.data(); }
  QDialog* smartSheet() const { return smartSheet_.data(); }
  QDialog* renameDialog() const { return renameDialog_.data(); }
  QMessageBox* deleteGroupAlert() const { return deleteAlert_.data(); }

  // The window asks again whenever its requests or its rights may have
  // changed: rights that moved (the service gone or back) redraw the tab.
  void consumeRequests();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  enum class DialogFor { none, add, prefill, edit };
  void refresh();
  void syncSheets();
  void syncRuleDialog();
  // Runs a gesture on the model, then shows its outcome.
  void act(const std::function<void(ProcessRulesSectionModel&)>& gesture);

  PolicyViewModel& policy_;
  Inputs in_;
  std::unique_ptr<ProcessRulesSectionModel> model_;
  TestPathBar* testBar_ = nullptr;
  LocalProcessRulesList* list_ = nullptr;
  QPointer<AppListAddProcessRuleDialog> ruleDialog_;
  DialogFor ruleDialogFor_ = DialogFor::none;
  QPointer<QDialog> jsonViewer_;
  QPointer<QDialog> smartSheet_;
  QPointer<QDialog> renameDialog_;
  QPointer<QMessageBox> deleteAlert_;
  std::optional<ModeCapabilities> shownCaps_;
};

}  // namespace vantorell::menu
