/*
 * Wraps a PopoverRoot in a popup window that follows its content's size, and works out where it
 * goes. openAt picks the screen, asks placement for the corner, moves the window and only then
 * shows it. placement is plain arithmetic on its arguments.
 */
#include "VantorellMenu/Views/Popover/PopoverWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

PopoverWindow::PopoverWindow(StatusViewModel& vm, PopoverRoot::Setup setup, PopoverEnvironment env,
                             tokens::Scheme scheme, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("popover"));
  ThemePalette::apply(this, scheme);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(ThemePalette(scheme).surface().bg));
  setPalette(pal);
  // Must come before env is moved into the root below, or the root would not get this default.
  if (!env.dismiss) env.dismiss = [this] { close(); };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Ties the window to its layout's size hint, so it resizes when the root changes its face.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  root_ = new PopoverRoot(vm, std::move(setup), std::move(env), scheme, this);
  layout->addWidget(root_);
}

QPoint PopoverWindow::placement(const QRect& anchor, const QSize& size, const QRect& available) {
  if (anchor.isEmpty()) return {available.center().x() - size.width() / 2, available.top()};
  int x = anchor.center().x() - size.width() / 2;
  int y = anchor.bottom() + 1;
  if (y + size.height() > available.bottom() + 1) y = anchor.top() - size.height();
  // With 1440 wide and a popover of 360, an x of 1231 is pulled back to 1080. The inner max keeps
  // the upper bound from falling below the lower one, so an oversized popover starts at the left
  // edge.
  x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
  y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
  return {x, y};
}

void PopoverWindow::openAt(const QRect& anchor) {
  adjustSize();
  QScreen* screen = anchor.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(anchor.center());
  // An icon whose centre lies on no screen also falls back to the primary one.
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  move(placement(anchor, sizeHint(), available));
  show();
  raise();
  activateWindow();
}

}  // namespace vantorell::menu
