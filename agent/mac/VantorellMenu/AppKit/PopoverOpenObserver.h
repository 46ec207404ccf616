// Tells the application when the status popover (the PopoverWindow, a
// frameless Qt::Popup) becomes visible or goes away. One observer for the application's
// life, started at launch; onOpen and onClose run on the GUI thread and must
// tolerate repeated calls.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace vantorell::menu {

class PopoverOpenObserver : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~PopoverOpenObserver() override;

  std::function<void()> onOpen;
  std::function<void()> onClose;

  // Watches every window of the application from now on (through
  // ApplicationEvents).
  void start();
  // True exactly for the popover window; no other popup (menus, combo-box
  // lists) counts.
  static bool isPopoverWindow(const QWidget* window);

 private:
  bool started_ = false;
};

}  // namespace vantorell::menu
