// The shield in the system tray: plain (in the application palette's text
// colour, redrawn when that palette changes) while protected, yellow with a white slash while protection is not
// confirmed, red while a denial is unread; a blue dot while an update is on
// offer. Images are drawn once per colour and dot and then shared.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>

#include "VantorellMenu/Models/ShieldColor.h"

class QSystemTrayIcon;

namespace vantorell::menu {

class StatusViewModel;

// Where the update dot sits on the 18-point artwork (whole, top right).
extern const QRectF kUpdateDot;

// The 18-point artwork at `scale` pixels per point.
QImage StatusIconArtwork(ShieldColor color, bool pending, double scale = 2.0);

namespace StatusIconImages {
// "white#false", "red#true", ...
QString cacheKey(ShieldColor color, bool pending);
// From the cache or newly drawn (at scale 2); white is a template (mask)
// image in the application palette's window-text colour.
QIcon rendered(ShieldColor color, bool pending);
size_t cachedCount();
}  // namespace StatusIconImages

// The tray entry over the status model.
class StatusIcon : public QObject {
  Q_OBJECT

 public:
  explicit StatusIcon(StatusViewModel& vm, QObject* parent = nullptr);
  ~StatusIcon() override;

  ShieldColor shownColor() const { return color_; }
  bool shownPending() const { return pending_; }
  QSystemTrayIcon& tray() { return *tray_; }

 signals:
  // The user clicked the shield (the shell opens the popover).
  void activated();

 private:
  void refresh();

  StatusViewModel& vm_;
  QSystemTrayIcon* tray_;
  ShieldColor color_ = ShieldColor::yellow;
  bool pending_ = false;
  bool shown_ = false;
  QColor shownInk_;
};

}  // namespace vantorell::menu
