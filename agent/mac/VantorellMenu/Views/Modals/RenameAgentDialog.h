// The sheet that sets the display name of a tool the user added. It checks
// nothing: Save hands the field back and the policy model trims it (an empty
// name resets the tool to its own name).
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;

namespace vantorell::menu {

class KitButton;

class RenameAgentDialog : public QDialog {
  Q_OBJECT

 public:
  RenameAgentDialog(const std::string& agentName, const std::string& text, std::function<void()> onCancel,
                    std::function<void(const std::string& text)> onSave, QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  KitButton* saveButton() const { return save_; }
  KitButton* cancelButton() const { return cancel_; }

 private:
  QLineEdit* field_;
  KitButton* cancel_;
  KitButton* save_;
};

}  // namespace vantorell::menu
