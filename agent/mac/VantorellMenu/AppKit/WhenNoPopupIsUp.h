// Holds back what would take a window down while a popup (a menu, a combo
// box's list, a field's editing menu) is up over the application: a save
// that lands then closes its window only once the popup has gone, so no
// window is deleted under a popup that belongs to it, nor inside the loop of
// a menu of Qt's own that runs one.
#pragma once

#include <functional>

class QObject;

namespace vantorell::menu {

// Runs `action` now when no popup is up; else when the event loop next wakes
// or waits with none up (not inside the event that closed it). Dropped if
// `context` goes first.
void WhenNoPopupIsUp(QObject* context, std::function<void()> action);

}  // namespace vantorell::menu
