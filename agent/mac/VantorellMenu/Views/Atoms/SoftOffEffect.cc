/*
 * Renders a widget into a pixmap, greys it if asked, and paints it back at reduced opacity. A
 * widget counts as soft-off exactly while such an effect is installed on it, so the helpers keep
 * no state of their own.
 */
#include "VantorellMenu/Views/Atoms/SoftOffEffect.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace vantorell::menu {

SoftOffEffect::SoftOffEffect(double opacity, bool greyscale, QObject* parent)
    : QGraphicsEffect(parent), opacity_(opacity), greyscale_(greyscale) {}

void SoftOffEffect::draw(QPainter* painter) {
  QPoint offset;
  QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
  if (source.isNull()) return;
  QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (greyscale_) {
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const QRgb px = line[x];
        // The weights are 11, 16 and 5 parts in 32, so the grey never exceeds the alpha: red 128
        // at alpha 128 gives 44.
        const int g = qGray(px);  // premultiplied channels keep the grey premultiplied too
        line[x] = qRgba(g, g, g, qAlpha(px));
      }
    }
  }
  painter->save();
  // The pixmap and its offset are already in device coordinates; the painter's transform would
  // otherwise be applied twice.
  painter->setWorldTransform(QTransform());
  painter->setOpacity(painter->opacity() * opacity_);
  painter->drawImage(offset, image);
  painter->restore();
}

void SetSoftOff(QWidget* widget, bool off, double opacity, bool greyscale) {
  auto* effect = qobject_cast<SoftOffEffect*>(widget->graphicsEffect());
  // New settings install a new effect, and the widget deletes the old one. An effect of another
  // kind is replaced when switching on but left alone when switching off.
  if (off && (!effect || effect->opacity() != opacity || effect->greyscale() != greyscale)) {
    widget->setGraphicsEffect(new SoftOffEffect(opacity, greyscale, widget));
    return;
  }
  if (!off && effect) widget->setGraphicsEffect(nullptr);
}

bool IsSoftOff(const QWidget* widget) { return qobject_cast<SoftOffEffect*>(widget->graphicsEffect()) != nullptr; }

}  // namespace vantorell::menu
