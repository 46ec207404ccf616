// The File Rules tab: the path test bar over the file rule list, the drop
// target that turns dropped files and folders into deny rules, and the
// dialogs the list asks for (add, edit, prefill, group rename and delete,
// the JSON viewer). The headless FileRulesSectionModel owns the state; this
// view renders it and forwards gestures.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/PendingAddRulePrefill.h"
#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/ViewModels/FileRulesSectionModel.h"

class QComboBox;
class QLabel;
class QMessageBox;

namespace vantorell::menu {

class LocalFileRulesList;
class PolicyViewModel;
class TestPathBar;

class FileRulesSection : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    PolicyViewModel* policy = nullptr;
    std::function<ModeCapabilities()> caps;
    std::function<bool()> canSubmitEdits;
    std::function<std::string()> modifiedAt;
    std::function<std::string()> modifiedBy;
    // The window's one-shot requests for this section.
    std::function<std::optional<std::string>()> takeHighlight;
    std::function<std::optional<PendingAddRulePrefill>()> takePrefill;
    FileRulesSectionModel::Timer timer;  // injected by tests
  };

  explicit FileRulesSection(Inputs inputs, QWidget* parent = nullptr);

  FileRulesSectionModel& model() { return *model_; }
  LocalFileRulesList* list() const { return list_; }
  TestPathBar* testBar() const { return testBar_; }
  QComboBox* testOperationPicker() const { return testOperation_; }
  QWidget* dropOverlay() const { return overlay_; }
  QLabel* dropNotice() const { return dropNotice_; }
  QWidget* openDialog() const { return dialog_; }
  QMessageBox* deleteGroupAlert() const { return deleteAlert_; }
  QWidget* smartOptimizeDialog() const { return smartSheet_; }
  QWidget* mergedJsonViewer() const { return mergedViewer_; }

  // The window asks again whenever its requests may have changed.
  void consumeRequests();
  // Opens the add dialog: at the top (allow first) or appended.
  void openAddDialog(bool atTop);
  // Opens the add dialog with its group field preset (a group's "Add rule",
  // "New group").
  void openAddDialog(const GroupChoice& groupPreset);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the tab shows of the window's state, as last rendered.
  struct WindowShown {
    ModeCapabilities caps;
    std::string modifiedAt;
    std::string modifiedBy;
    friend bool operator==(const WindowShown&, const WindowShown&) = default;
  };
  WindowShown windowShown() const;
  void render();
  void openEditDialog(const std::string& ruleId);
  void openPrefillDialog(const PendingAddRulePrefill& prefill);
  void showDialog(QWidget* dialog);
  void closeDialog();
  void syncGroupDialogs();
  void syncToolSheets();
  void openAddDialog(bool atTop, const GroupChoice& groupPreset);
  void submitGrouped(const FileRule& rule, bool isEdit, const GroupChoice& group);
  Inputs in_;
  FileRulesSectionModel* model_;
  WindowShown windowShown_;
  TestPathBar* testBar_ = nullptr;
  QComboBox* testOperation_ = nullptr;
  LocalFileRulesList* list_ = nullptr;
  QWidget* overlay_ = nullptr;
  QLabel* dropNotice_ = nullptr;  // what the last drop did besides adding a rule per item
  QPointer<QWidget> dialog_;
  QPointer<QMessageBox> deleteAlert_;
  QPointer<QWidget> renameDialog_;
  QPointer<QWidget> smartSheet_;
  QPointer<QWidget> mergedViewer_;
};

}  // namespace vantorell::menu
