/*
 * Takes widgets off the screen and out of their layouts at once, but leaves their deletion to the
 * event loop. One route takes out a single widget, the other empties a whole layout; both delete
 * only layout items on the spot.
 */
#include "VantorellMenu/Views/Atoms/RetireWidget.h"

#include <QLayout>
#include <QWidget>

namespace vantorell::menu {
namespace {

bool TakeOut(QLayout* layout, QWidget* widget) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == widget) {
      // Deleting the item frees the layout's entry, not the widget it stood for.
      delete layout->takeAt(i);
      return true;
    }
    if (QLayout* inner = item->layout(); inner && TakeOut(inner, widget)) return true;
  }
  return false;
}

}  // namespace

void RetireWidget(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  if (QWidget* parent = widget->parentWidget(); parent && parent->layout()) TakeOut(parent->layout(), widget);
  // The parent stays: should it go first, the widget goes with it.
  widget->deleteLater();
}

void RetireLayoutItems(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      // A nested layout is its own item, so it is emptied here before the delete below frees it.
      RetireLayoutItems(inner);
    }
    delete item;
  }
}

}  // namespace vantorell::menu
