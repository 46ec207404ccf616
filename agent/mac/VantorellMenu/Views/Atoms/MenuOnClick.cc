/*
 * Connects a button's click to toggling a menu. The menu is the connection's context, so
 * destroying either one ends it.
 */
#include "VantorellMenu/Views/Atoms/MenuOnClick.h"

#include <QMenu>
#include <QToolButton>

namespace vantorell::menu {

void OpenMenuOnClick(QToolButton* button, QMenu* menu) {
  QObject::connect(button, &QToolButton::clicked, menu, [button, menu] {
    if (menu->isVisible()) {
      menu->hide();
      return;
    }
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  });
}

}  // namespace vantorell::menu
