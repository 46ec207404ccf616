// Holds back what would take a window down while a popup (a menu, a combo
// box's list, a field's editing menu) or an application-modal window is up:
// a save that lands then closes its window only once they have gone, so no
// window is deleted under a popup that belongs to it, nor inside the loop a
// menu or a box of Qt's own runs (Qt's static boxes are application-modal).
// A window-modal dialog (a sheet opened with open(), an export panel) runs no
// loop and belongs to its window: it goes with it.
#pragma once

#include <functional>

class QObject;

namespace vantorell::menu {

// True while a popup or an application-modal window is up.
bool SomethingModalIsUp();

// Runs `action` now when nothing modal is up; else when the event loop next
// wakes or waits with nothing up (not inside the event that closed the last
// of them). Dropped if `context` goes first.
void WhenNothingModalIsUp(QObject* context, std::function<void()> action);

}  // namespace vantorell::menu
