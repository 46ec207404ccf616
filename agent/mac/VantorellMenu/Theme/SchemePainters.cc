/*
 * Keeps colouring callbacks for one root widget and replays them in the order added when the
 * root's palette changes.
 */
#include "VantorellMenu/Theme/SchemePainters.h"

#include <QEvent>
#include <QWidget>

namespace vantorell::menu {

SchemePainters::SchemePainters(QWidget* root) : QObject(root), root_(root) { root->installEventFilter(this); }

void SchemePainters::add(Paint paint) {
  paint(ThemePalette::of(root_));
  painters_.push_back(std::move(paint));
}

bool SchemePainters::eventFilter(QObject* watched, QEvent* event) {
  // The change is only observed: the event still goes on to the root.
  if (watched == root_ && event->type() == QEvent::PaletteChange) repaint();
  return QObject::eventFilter(watched, event);
}

void SchemePainters::repaint() {
  if (painting_) return;
  painting_ = true;
  const ThemePalette theme = ThemePalette::of(root_);
  for (const Paint& paint : painters_) paint(theme);
  painting_ = false;
}

}  // namespace vantorell::menu
