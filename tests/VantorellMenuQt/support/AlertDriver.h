// Answers the next application-modal message box the way a user would: it
// waits for the box to come up inside its own event loop, records what it
// showed, then clicks the button with the given title. Works offscreen.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace vantorell::menu::testing {

struct AlertSeen {
  bool shown = false;
  QString text;
  QString informativeText;
  QStringList buttons;  // sorted by title
  QString defaultButton;
  QString escapeButton;
  QPointer<QTimer> timer;
  // Stops waiting (for a box that should never come).
  void disarm() {
    if (timer) timer->deleteLater();
  }
};

inline std::shared_ptr<AlertSeen> AnswerNextAlert(const QString& button) {
  auto seen = std::make_shared<AlertSeen>();
  auto* timer = new QTimer();
  timer->setInterval(10);
  seen->timer = timer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, seen, button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    seen->shown = true;
    seen->text = box->text();
    seen->informativeText = box->informativeText();
    for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
    seen->buttons.sort();
    if (box->defaultButton()) seen->defaultButton = box->defaultButton()->text();
    if (box->escapeButton()) seen->escapeButton = box->escapeButton()->text();
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == button) {
        b->click();
        return;
      }
    }
    box->reject();
  });
  timer->start();
  return seen;
}

}  // namespace vantorell::menu::testing
