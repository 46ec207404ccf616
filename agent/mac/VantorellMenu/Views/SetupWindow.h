// The setup checklist's window, "Finish setting up Orvane" (identifier
// "setup"). Its checklist comes with the onboarding views; this first form
// says what is missing and how the daemon is doing. One window at a time:
// show() fronts the open one.
#pragma once

#include <QPointer>
#include <QWidget>

namespace vantorell::menu {

class StatusViewModel;

class SetupWindowController {
 public:
  static SetupWindowController& shared();
  // Creates the window centred, or fronts the existing one; then raises and
  // activates it.
  void show(StatusViewModel& statusVM);
  QWidget* window() const { return window_; }

 private:
  QPointer<QWidget> window_;
};

}  // namespace vantorell::menu
