// Answers every password dialog of the application that comes up: types
// the password and presses OK, or presses Cancel when the password is empty.
// Records each dialog's message.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <string>
#include <vector>

#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"

namespace vantorell::menu::testing {

class PasswordDialogAnswerer {
 public:
  explicit PasswordDialogAnswerer(std::string password) : password_(std::move(password)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<PasswordPromptDialog*>(w);
        if (!dialog || !dialog->isVisible()) continue;
        messages.push_back(dialog->messageLabel()->text().toStdString());
        if (password_.empty()) {
          dialog->cancelButton()->click();
        } else {
          dialog->passwordField()->setText(QString::fromStdString(password_));
          dialog->okButton()->click();
        }
      }
    });
    timer_.start();
  }
  std::vector<std::string> messages;

 private:
  std::string password_;
  QTimer timer_;
};

}  // namespace vantorell::menu::testing
