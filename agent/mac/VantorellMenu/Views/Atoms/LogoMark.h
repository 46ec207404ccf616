// The product mark, drawn in code: a shield with a three-stroke letter glyph
// on a 24-unit design grid centred in whatever rectangle it fills.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

class QPainter;

namespace vantorell::menu {

QPainterPath OrvaneShieldPath(const QRectF& rect);
QPainterPath OrvaneLetterPath(const QRectF& rect);

// The solid mark: shield filled with `fill`, glyph stroked with `glyph`
// (width side · 1.9 / 24, round caps and joins), in a square of `side`.
void PaintLogoMark(QPainter& painter, const QRectF& square, const QColor& fill, const QColor& glyph = Qt::white);
// The outline mark: shield at 16 % fill and stroked, glyph stroked, all `colour`.
void PaintGlyphOutline(QPainter& painter, const QRectF& offered, const QColor& colour = Qt::white);

class LogoMark : public QWidget {
  Q_OBJECT

 public:
  LogoMark(const QColor& fill, double size, const QColor& glyph = Qt::white, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_, glyph_;
};

class GlyphOutline : public QWidget {
  Q_OBJECT

 public:
  explicit GlyphOutline(const QColor& colour = Qt::white, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

}  // namespace vantorell::menu
