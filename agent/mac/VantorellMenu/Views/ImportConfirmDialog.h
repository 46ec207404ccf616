// The sheet that asks before an imported policy replaces the one being
// edited: a warning first when an unsaved draft would go, what changes
// (added, removed, changed, reordered), the notes on order-only changes and
// on built-in rules that become the user's own, and where the saved policy
// is backed up. "Cancel" or "Replace & Authenticate"; it changes nothing
// itself and never closes itself: the window removes it with the pending
// import.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/Views/Modals/SheetFrame.h"

class QLabel;

namespace vantorell::menu {

class KitButton;
class PolicyDiffRows;

class ImportConfirmDialog : public SheetDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 540;

  struct Content {
    PolicyJSON::Diff diff;
    std::string backupPath;
    bool replacesDraft = false;
    int64_t demoted = 0;
    // Why no backup can be made (saved rules the application can't read):
    // said in place of the backup's path and the differences, which would
    // be measured against nothing.
    std::optional<std::string> noBackupReason = std::nullopt;
  };

  ImportConfirmDialog(const Content& content, std::function<void()> onCancel, std::function<void()> onConfirm,
                      QWidget* parent = nullptr);

  // The sentence for `demoted` built-in rules that become the user's own.
  static QString demotedNote(int64_t demoted);

  KitButton* cancelButton() const { return cancel_; }
  KitButton* confirmButton() const { return confirm_; }
  PolicyDiffRows* diffRows() const { return rows_; }
  QWidget* draftWarning() const { return draftWarning_; }  // null without a draft
  QLabel* backupPathLabel() const { return backupPath_; }  // null when no backup can be made
  QLabel* noBackupLabel() const { return noBackup_; }      // null when a backup is made

 protected:
  void reject() override;  // Escape and the close button count as Cancel

 private:
  std::function<void()> onCancel_;
  PolicyDiffRows* rows_ = nullptr;
  QWidget* draftWarning_ = nullptr;
  QLabel* backupPath_ = nullptr;
  QLabel* noBackup_ = nullptr;
  KitButton* cancel_;
  KitButton* confirm_;
};

}  // namespace vantorell::menu
