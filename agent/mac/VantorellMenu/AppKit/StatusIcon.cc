#include "VantorellMenu/AppKit/StatusIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include <map>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/LogoMark.h"

namespace vantorell::menu {

const QRectF kUpdateDot(18 - 6 - 0.25, 0.25, 6, 6);

QImage StatusIconArtwork(ShieldColor color, bool pending, double scale) {
  const int px = static_cast<int>(18 * scale + 0.5);
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF mark(0.5, 0.5, 17, 17);
  switch (color) {
    case ShieldColor::white: PaintLogoMark(p, mark, Qt::black, Qt::white); break;
    case ShieldColor::red: PaintLogoMark(p, mark, ToQColor(tokens::kSystemRed), Qt::white); break;
    case ShieldColor::yellow: {
      PaintLogoMark(p, mark, ToQColor(tokens::kSystemYellow), Qt::white);
      // A white slash from lower left to upper right across the mark.
      p.save();
      p.translate(mark.center());
      p.rotate(-45);
      QPainterPath capsule;
      capsule.addRoundedRect(QRectF(-10, -1.1, 20, 2.2), 1.1, 1.1);
      p.fillPath(capsule, Qt::white);
      p.restore();
      break;
    }
  }
  if (pending) {
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(tokens::kSystemBlue));
    // Inside the 18-point square, so the tray never clips it.
    p.drawEllipse(kUpdateDot);
  }
  return image;
}

namespace StatusIconImages {
namespace {
std::map<QString, QIcon>& Cache() {
  static std::map<QString, QIcon> cache;
  return cache;
}
}  // namespace

QString cacheKey(ShieldColor color, bool pending) {
  return QString::fromUtf8(ShieldColorName(color).data()) + QLatin1Char('#') +
         (pending ? QLatin1String("true") : QLatin1String("false"));
}

QIcon rendered(ShieldColor color, bool pending) {
  QString key = cacheKey(color, pending);
  auto it = Cache().find(key);
  if (it != Cache().end()) return it->second;
  QImage art = StatusIconArtwork(color, pending, 2.0);
  if (art.isNull()) {
    art = QImage(36, 36, QImage::Format_ARGB32_Premultiplied);
    art.fill(Qt::transparent);
  }
  QIcon icon(QPixmap::fromImage(art));
  // The tray recolours a template image to its own foreground colour.
  icon.setIsMask(color == ShieldColor::white);
  return Cache().emplace(key, icon).first->second;
}

size_t cachedCount() { return Cache().size(); }

}  // namespace StatusIconImages

StatusIcon::StatusIcon(StatusViewModel& vm, QObject* parent)
    : QObject(parent), vm_(vm), tray_(new QSystemTrayIcon(this)) {
  tray_->setToolTip(tr("Orvane status"));
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit activated();
  });
  connect(&vm_, &StatusViewModel::changed, this, &StatusIcon::refresh);
  refresh();
  // Without a tray host there is nothing to show it in (the shell then opens
  // the main window instead).
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
}

StatusIcon::~StatusIcon() = default;

void StatusIcon::refresh() {
  ShieldColor color = vm_.shieldColor();
  bool pending = vm_.updatePending();
  if (shown_ && color == color_ && pending == pending_) return;
  color_ = color;
  pending_ = pending;
  shown_ = true;
  tray_->setIcon(StatusIconImages::rendered(color, pending));
}

}  // namespace vantorell::menu
