// The account-password prompt that stands in for the system's authorisation
// dialog and its device-owner check: a message, the password field, Cancel and
// "OK". The authority (rights) or PAM (presence) checks what is typed; the
// dialog only collects it.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Theme/DesignTokens.h"

class QLabel;
class QLineEdit;

namespace vantorell::menu {

class KitButton;

class PasswordPromptDialog : public QDialog {
  Q_OBJECT

 public:
  PasswordPromptDialog(const QString& message, tokens::Scheme scheme, QWidget* parent = nullptr);
  ~PasswordPromptDialog() override;

  QLineEdit* passwordField() const { return field_; }
  KitButton* okButton() const { return ok_; }
  KitButton* cancelButton() const { return cancel_; }
  QLabel* messageLabel() const { return message_; }
  // What was typed; the field is emptied so the text does not outlive the answer.
  std::string takePassword();

 private:
  QLabel* message_ = nullptr;
  QLineEdit* field_ = nullptr;
  KitButton* ok_ = nullptr;
  KitButton* cancel_ = nullptr;
};

// Shows the prompt modally on the UI thread and waits for the answer; from any
// other thread the caller blocks until the user has answered. nullopt when
// cancelled or when there is no application to show it. `scheme` is asked on
// the UI thread.
std::optional<std::string> AskAccountPassword(const std::string& message, std::function<tokens::Scheme()> scheme);

}  // namespace vantorell::menu
