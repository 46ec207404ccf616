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
#include <QWidget>

#include <functional>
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
  // Stops waiting (for a box that should never come). Stopped at once: a
  // deferred delete posted outside a running loop may wait for good, and a
  // timer left ticking would answer a later test's box.
  void disarm() {
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
  }
};

// A button's title as shown: "&&" is an ampersand, a lone "&" marks a mnemonic.
inline QString ShownTitle(const QAbstractButton* b) {
  QString t = b->text();
  t.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  t.remove(QLatin1Char('&'));
  t.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return t;
}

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
    for (QAbstractButton* b : box->buttons()) seen->buttons << ShownTitle(b);
    seen->buttons.sort();
    if (box->defaultButton()) seen->defaultButton = ShownTitle(box->defaultButton());
    if (box->escapeButton()) seen->escapeButton = ShownTitle(box->escapeButton());
    for (QAbstractButton* b : box->buttons()) {
      if (ShownTitle(b) == button) {
        b->click();
        return;
      }
    }
    box->reject();
  });
  timer->start();
  return seen;
}

// Runs `act` once a visible top-level widget matching `seen` is up, from
// whichever loop runs then: the main loop, or one a handler started. Lets a
// test land something (a save, a rebuild) under a dialog or menu while it is
// up.
class WhenShown {
 public:
  WhenShown(std::function<bool(QWidget*)> seen, std::function<void()> act) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this, seen = std::move(seen), act = std::move(act)] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && seen(w)) {
          timer_.stop();
          act();
          return;
        }
      }
    });
    timer_.start();
  }

 private:
  QTimer timer_;
};

}  // namespace vantorell::menu::testing
