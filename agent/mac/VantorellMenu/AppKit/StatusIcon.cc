#include "VantorellMenu/AppKit/StatusIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSystemTrayIcon>

#include <map>

#include "VantorellMenu/AppKit/ApplicationEvents.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/LogoMark.h"

namespace vantorell::menu {

const QRectF kUpdateDot(18 - 6 - 0.25, 0.25, 6, 6);

namespace {
QColor TemplateInk() { return QGuiApplication::palette().color(QPalette::WindowText); }
// The letter stays cut out of the shield against either ink.
QColor TemplateGlyph() { return QGuiApplication::palette().color(QPalette::Window); }
}  // namespace

QImage StatusIconArtwork(ShieldColor color, bool pending, double scale) {
  const int px = static_cast<int>(18 * scale + 0.5);
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF mark(0.5, 0.5, 17, 17);
  switch (color) {
    case ShieldColor::white: PaintLogoMark(p, mark, TemplateInk(), TemplateGlyph()); break;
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
// The plain shield remembers the ink it was drawn in: a new palette draws it again.
struct Cached {
  QIcon icon;
  QColor ink;
};
std::map<QString, Cached>& Cache() {
  static std::map<QString, Cached> cache;
  return cache;
}
}  // namespace

QString cacheKey(ShieldColor color, bool pending) {
  return QString::fromUtf8(ShieldColorName(color).data()) + QLatin1Char('#') +
         (pending ? QLatin1String("true") : QLatin1String("false"));
}

QIcon rendered(ShieldColor color, bool pending) {
  QString key = cacheKey(color, pending);
  const QColor ink = color == ShieldColor::white ? TemplateInk() : QColor();
  auto it = Cache().find(key);
  if (it != Cache().end() && it->second.ink == ink) return it->second.icon;
  QImage art = StatusIconArtwork(color, pending, 2.0);
  if (art.isNull()) {
    art = QImage(36, 36, QImage::Format_ARGB32_Premultiplied);
    art.fill(Qt::transparent);
  }
  QIcon icon(QPixmap::fromImage(art));
  // Only macOS recolours a mask to the menu bar's colour; elsewhere the ink
  // above (the palette's text colour) is what keeps it visible on the panel.
  icon.setIsMask(color == ShieldColor::white);
  Cache()[key] = Cached{icon, ink};
  return icon;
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
  // A new application palette (the desktop's or the appearance preference's)
  // changes the plain shield's ink.
  connect(&ApplicationEvents::shared(), &ApplicationEvents::paletteChanged, this, [this] {
    shownInk_ = QColor();
    refresh();
  });
  refresh();
  // Without a tray host there is nothing to show it in (the shell then opens
  // the main window instead).
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
}

StatusIcon::~StatusIcon() = default;

void StatusIcon::refresh() {
  ShieldColor color = vm_.shieldColor();
  bool pending = vm_.updatePending();
  const QColor ink = color == ShieldColor::white ? TemplateInk() : QColor();
  if (shown_ && color == color_ && pending == pending_ && ink == shownInk_) return;
  shownInk_ = ink;
  color_ = color;
  pending_ = pending;
  shown_ = true;
  tray_->setIcon(StatusIconImages::rendered(color, pending));
}

}  // namespace vantorell::menu
