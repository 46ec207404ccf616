// The window that opens from the tray shield: a frameless Qt::Popup holding
// the popover root, placed at the icon and kept on its screen. Clicking
// outside closes it (the platform's popup behaviour).
#pragma once

#include <QRect>
#include <QWidget>

#include <functional>

#include "VantorellMenu/Views/Popover/PopoverRoot.h"

namespace vantorell::menu {

class PopoverWindow : public QWidget {
  Q_OBJECT

 public:
  PopoverWindow(StatusViewModel& vm, PopoverRoot::Setup setup, PopoverEnvironment env, tokens::Scheme scheme,
                QWidget* parent = nullptr);

  PopoverRoot* root() const { return root_; }
  // Shows the popover under `anchor` (the icon's screen rectangle), or above
  // it when there is no room below; an empty anchor centres it at the top of
  // the primary screen.
  void openAt(const QRect& anchor);

  // Where a popover of `size` goes for `anchor` on a screen of `available`.
  static QPoint placement(const QRect& anchor, const QSize& size, const QRect& available);

 private:
  PopoverRoot* root_;
};

}  // namespace vantorell::menu
