// Text at the design's exact sizes, half pixels included.
//
// The design sizes a few fonts in half points (10.5, 11.5, 12.5), used as
// logical pixels. Qt's font engine is always asked for whole pixels, so a
// font given 10.5 px draws at 11. The kit therefore keeps the exact size in
// the QFont itself: whole sizes stay pixel fonts, half sizes are point fonts
// whose points make the design's pixels at the primary screen's logical DPI.
// The size then travels with the font (into painters, style calls, copies and
// inherited widget fonts), which a widget property would not; a QFont cannot
// hold a fractional pixel size. Where nothing below is in the way (an edit
// field, say), Qt draws such a font rounded to the whole pixel, as before.
//
// DrawKitText() draws a half size from a font of twice the size under a half
// scale, which the engine honours exactly; whole sizes draw as Qt draws them.
// The application style sends labels and buttons through it, and the kit's
// own painters call it. KitFontMetrics measures what it draws.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QSize>
#include <QString>

class QPainter;
class QRectF;

namespace vantorell::menu {

// `font` at `pixels` logical pixels of the design (a half size kept exactly).
QFont WithDesignSize(QFont font, double pixels);
// The logical pixel size `font` was made for; 0 for a font sized otherwise.
double DesignPixelSize(const QFont& font);
// Whether `font` is at a half pixel size, which Qt alone would round.
bool IsHalfPixelSize(const QFont& font);

// painter.drawText(rect, flags, text, bounding) with the painter's font at its exact size.
void DrawKitText(QPainter& painter, const QRectF& rect, int flags, const QString& text, QRectF* bounding = nullptr);

// The metrics of text as DrawKitText() draws it with `font`.
class KitFontMetrics {
 public:
  explicit KitFontMetrics(const QFont& font);
  qreal horizontalAdvance(const QString& text) const { return metrics_.horizontalAdvance(text) * scale_; }
  qreal height() const { return metrics_.height() * scale_; }
  qreal ascent() const { return metrics_.ascent() * scale_; }
  QString elidedText(const QString& text, Qt::TextElideMode mode, qreal width) const {
    return metrics_.elidedText(text, mode, width / scale_);
  }
  // The whole pixels that hold `text` on one line.
  QSize size(const QString& text) const;

 private:
  QFontMetricsF metrics_;
  qreal scale_;
};

}  // namespace vantorell::menu
