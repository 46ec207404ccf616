// The main window's "AI Tools" tab: the list of built-in and user-added
// tools with their live sessions, built from the registry, the displayed
// policy's agents and the status model's watched processes. Switches,
// renames and removals go into the policy draft; adding writes to the daemon
// at once and is offered only without a draft. Whether edits are allowed is
// asked of `canSubmitEdits` on every drawing and before every change.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/AIToolsRow.h"
#include "VantorellMenu/ViewModels/AddAgentPickerViewModel.h"

namespace vantorell::menu {

class AIToolsList;
class AddAgentDialog;
class BundledAgentRegistry;
class PolicyViewModel;
class RenameAgentDialog;
class StatusViewModel;

class AIToolsSection : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    StatusViewModel* status = nullptr;  // none: no session counts
    PolicyViewModel* policy = nullptr;
    BundledAgentRegistry* registry = nullptr;
    std::function<bool()> canSubmitEdits;
    // The add dialog's candidates; none: the policy model's.
    AddAgentPickerViewModel::Fetch pickerFetch;
  };

  explicit AIToolsSection(Inputs inputs, QWidget* parent = nullptr);

  AIToolsList* list() const { return list_; }
  AddAgentDialog* addDialog() const;
  RenameAgentDialog* renameDialog() const;
  const std::optional<AIToolsRow>& renaming() const { return renaming_; }
  const std::string& renameText() const { return renameText_; }

  // The list's gestures, as the list reports them.
  void toggleVendor(const std::string& name, bool on);
  void toggleUser(const std::string& name, bool on);
  void rename(const AIToolsRow& row);
  void remove(const AIToolsRow& row);
  void openAddDialog();

  void render();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool allowed() const { return inputs_.canSubmitEdits && inputs_.canSubmitEdits(); }
  void closeAddDialog();
  void closeRenameDialog();

  Inputs inputs_;
  AIToolsList* list_;
  QPointer<AddAgentDialog> addDialog_;
  QPointer<RenameAgentDialog> renameDialog_;
  std::optional<AIToolsRow> renaming_;
  std::string renameText_;
};

}  // namespace vantorell::menu
