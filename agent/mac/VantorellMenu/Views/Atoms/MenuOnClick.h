// A tool button that shows a menu on its click. Qt's own popup modes
// (InstantPopup, DelayedPopup, MenuButtonPopup) run QMenu::exec, a loop of
// its own inside the button's press: a list rebuilt meanwhile would free the
// button under its own event. Here the click returns at once and the menu
// stays up by itself; its action runs from the main loop.
#pragma once

class QMenu;
class QToolButton;

namespace vantorell::menu {

// `menu` (best a child of `button`, so it goes with it) pops up below
// `button` when the button is clicked, and a click while it is up closes
// it. The menu is not set as the button's own menu.
void OpenMenuOnClick(QToolButton* button, QMenu* menu);

}  // namespace vantorell::menu
