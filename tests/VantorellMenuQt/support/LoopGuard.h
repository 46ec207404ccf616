// Tells whether a click ran an event loop of its own. A zero timer runs only
// inside an event loop: armed before a click, it fires inside one the click
// runs, and ends that loop (closes the popup or the dialog it waits on) so
// the test reports rather than hangs.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace vantorell::menu::testing {

class LoopGuard {
 public:
  LoopGuard() {
    QTimer::singleShot(0, [armed = armed_, ran = ran_] {
      if (!*armed) return;
      *ran = true;
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
  }
  ~LoopGuard() { *armed_ = false; }
  bool ranInside() const { return *ran_; }

 private:
  std::shared_ptr<bool> armed_ = std::make_shared<bool>(true);
  std::shared_ptr<bool> ran_ = std::make_shared<bool>(false);
};

}  // namespace vantorell::menu::testing
