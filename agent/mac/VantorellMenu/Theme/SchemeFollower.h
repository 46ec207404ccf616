// For views that build their content in the colours of their scheme (rather
// than recolour it, as SchemePainters does): builds it again when the scheme
// of the window switches, so an open view follows the appearance.
//
// The build runs on a later turn: the switch may come from a click inside
// what is about to be built again, and the palette is still on its way down
// the tree when the view hears of it.
#pragma once

#include <QObject>

#include <functional>

#include "VantorellMenu/Theme/DesignTokens.h"

class QWidget;

namespace vantorell::menu {

class SchemeFollower : public QObject {
  Q_OBJECT

 public:
  // Owned by `view`. `shown` tells the scheme the view was last built in;
  // `follow` builds it again in ThemePalette::of(view) and records that
  // scheme, so `shown` tells it from then on.
  SchemeFollower(QWidget* view, std::function<tokens::Scheme()> shown, std::function<void()> follow);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool behind() const;

  QWidget* view_;
  std::function<tokens::Scheme()> shown_;
  std::function<void()> follow_;
};

}  // namespace vantorell::menu
