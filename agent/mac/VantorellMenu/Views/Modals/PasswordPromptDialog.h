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

// Opens the prompt over `parent` and returns at once; `answer` runs once on
// the UI thread: with what was typed on OK, nullopt on Cancel or when the
// prompt goes with its parent unanswered. The prompt deletes itself when
// closed.
PasswordPromptDialog* OpenPasswordPrompt(const QString& message, tokens::Scheme scheme, QWidget* parent,
                                         std::function<void(std::optional<std::string>)> answer);

// For a worker thread: opens the prompt on the UI thread over the active
// window and blocks the caller until it is answered. nullopt when cancelled,
// when the window under the prompt closes, when there is no application, or
// when asked on the UI thread itself (which must never wait).
std::optional<std::string> AskAccountPassword(const std::string& message, std::function<tokens::Scheme()> scheme);

}  // namespace vantorell::menu
