// Answers the file dialog that opens over a window as a user does: types the
// path into its name field and clicks its accept button ("Open", "Save").
#pragma once

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <string>

#include "support/DaemonScene.h"

namespace vantorell::menu::testing {

// False when no dialog opens over `window`, or it has no enabled accept
// button once the path is typed, or it stays open after the click.
inline bool AnswerFileDialog(QWidget* window, const std::string& path) {
  QPointer<QFileDialog> panel;
  if (!WaitFor([&] {
        panel = window->findChild<QFileDialog*>();
        return panel && panel->isVisible();
      })) {
    return false;
  }
  auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (!name || !buttons) return false;
  name->setText(QString::fromStdString(path));
  QPushButton* accept = nullptr;
  for (QAbstractButton* b : buttons->buttons()) {
    if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = qobject_cast<QPushButton*>(b);
  }
  if (!accept || !accept->isEnabled()) return false;
  QTest::mouseClick(accept, Qt::LeftButton);
  return WaitFor([&] { return panel.isNull() || !panel->isVisible(); });
}

}  // namespace vantorell::menu::testing
