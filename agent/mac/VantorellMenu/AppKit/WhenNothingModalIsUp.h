// Holds back what would take a window down while a popup (a menu, a combo
// box's list, a field's editing menu) or an application-modal window is up:
// a save that lands then closes its window only once they have gone, so no
// window is deleted under a popup that belongs to it, nor inside the loop a
// menu or a box of Qt's own runs (Qt's static boxes are application-modal).
// A window-modal dialog (a sheet opened with open(), an export panel) runs no
// loop and belongs to its window: given that window, what would close it
// waits for the dialog's answer too.
#pragma once

#include <functional>

class QObject;
class QWidget;

namespace vantorell::menu {

// True while a popup or an application-modal window is up, or (given
// `sheetsOf`) a modal dialog opened over `sheetsOf` is on screen.
bool SomethingModalIsUp(const QWidget* sheetsOf = nullptr);

// Runs `action` now when nothing modal is up; else when the event loop next
// wakes or waits with nothing up (not inside the event that closed the last
// of them). Dropped if `context` goes first. With `sheetsOf`, a modal dialog
// opened over that window (an export's save panel, a rule dialog, a
// confirmation) holds it back too: what would close the window waits until
// the dialog is answered, so nothing the user typed or chose there is
// dropped.
void WhenNothingModalIsUp(QObject* context, std::function<void()> action, const QWidget* sheetsOf = nullptr);

}  // namespace vantorell::menu
