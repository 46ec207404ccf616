// The sheet that asks before an imported policy replaces the one being
// edited: what changes, where the saved policy is backed up, whether the
// unsaved draft goes, and how many built-in rules were kept as the user's
// own. "Cancel" or "Replace & Authenticate"; it changes nothing itself.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

#include "VantorellMenu/Models/PolicyJSON.h"

namespace vantorell::menu {

class KitButton;

class ImportConfirmDialog : public QDialog {
  Q_OBJECT

 public:
  struct Content {
    PolicyJSON::Diff diff;
    std::string backupPath;
    bool replacesDraft = false;
    int64_t demoted = 0;
  };

  ImportConfirmDialog(const Content& content, std::function<void()> onCancel, std::function<void()> onConfirm,
                      QWidget* parent = nullptr);

  // Every text the sheet shows, top to bottom.
  QStringList visibleTexts() const;
  KitButton* cancelButton() const { return cancel_; }
  KitButton* confirmButton() const { return confirm_; }

 private:
  KitButton* cancel_;
  KitButton* confirm_;
};

}  // namespace vantorell::menu
