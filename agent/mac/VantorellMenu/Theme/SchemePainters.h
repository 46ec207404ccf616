// Colours a widget tree takes from its scheme, set once when built and again
// each time ThemePalette::apply() switches the scheme of the root, so a
// window or dialog left open while the appearance changes follows it.
// Widgets that paint themselves read ThemePalette::of(this) when drawn and
// need none of this; it is for colours handed to Qt (text colours, style
// sheets, icons).
#pragma once

#include <QObject>

#include <functional>
#include <vector>

#include "VantorellMenu/Theme/ThemePalette.h"

class QWidget;

namespace vantorell::menu {

class SchemePainters : public QObject {
  Q_OBJECT

 public:
  using Paint = std::function<void(const ThemePalette&)>;

  // Owned by `root`; listens to its palette changes.
  explicit SchemePainters(QWidget* root);

  // Runs `paint` with the root's scheme now, and again on every change.
  void add(Paint paint);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void repaint();

  QWidget* root_;
  std::vector<Paint> painters_;
  bool painting_ = false;  // style sheets set while painting may echo a palette change
};

}  // namespace vantorell::menu
