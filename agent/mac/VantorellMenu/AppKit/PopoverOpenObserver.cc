#include "VantorellMenu/AppKit/PopoverOpenObserver.h"

#include <QCoreApplication>
#include <QWidget>

#include "VantorellMenu/AppKit/ApplicationEvents.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"

namespace vantorell::menu {

PopoverOpenObserver::~PopoverOpenObserver() = default;

void PopoverOpenObserver::start() {
  if (started_ || !QCoreApplication::instance()) return;
  ApplicationEvents& events = ApplicationEvents::shared();
  connect(&events, &ApplicationEvents::windowShown, this, [this](QWidget* window) {
    if (isPopoverWindow(window) && onOpen) onOpen();
  });
  connect(&events, &ApplicationEvents::windowHidden, this, [this](QWidget* window) {
    if (isPopoverWindow(window) && onClose) onClose();
  });
  started_ = true;
}

bool PopoverOpenObserver::isPopoverWindow(const QWidget* window) {
  // Menus, combo-box lists and completers are popup windows as well; opening
  // one of them must not count as the user seeing the popover.
  return qobject_cast<const PopoverWindow*>(window) != nullptr;
}

}  // namespace vantorell::menu
