#include "VantorellMenu/Theme/SchemeFollower.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

SchemeFollower::SchemeFollower(QWidget* view, std::function<tokens::Scheme()> shown, std::function<void()> follow)
    : QObject(view), view_(view), shown_(std::move(shown)), follow_(std::move(follow)) {
  view->installEventFilter(this);
}

bool SchemeFollower::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::PaletteChange && behind()) {
    QTimer::singleShot(0, this, [this] {
      if (behind()) follow_();
    });
  }
  return QObject::eventFilter(watched, event);
}

// A view outside every themed window has no scheme of its own to follow (the
// light fallback is not a switch).
bool SchemeFollower::behind() const {
  return ThemePalette::themed(view_) && ThemePalette::of(view_).scheme() != shown_();
}

}  // namespace vantorell::menu
