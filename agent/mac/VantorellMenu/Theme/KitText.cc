/*
 * Carries half-pixel font sizes through Qt by storing them as point sizes and recovering them when
 * text is drawn or measured. WithDesignSize() encodes a size and DesignPixelSize() decodes it with
 * the same DPI, so the two conversions cancel out. DrawKitText() and KitFontMetrics both switch to
 * the doubled font on IsHalfPixelSize(), which keeps measured and painted text in step.
 */
#include "VantorellMenu/Theme/KitText.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRectF>
#include <QScreen>

#include <cmath>

namespace vantorell::menu {
namespace {

// The DPI Qt turns a point font into pixels with when nothing says otherwise
// (its own default, mirrored: Qt keeps it private).
double LogicalDpi() {
  if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) return 96;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) return std::round(screen->logicalDotsPerInchY());
  return 96;
}

// The same font at twice its exact size, to be drawn under a half scale.
QFont Doubled(const QFont& font) {
  QFont doubled = font;
  doubled.setPixelSize(static_cast<int>(std::lround(DesignPixelSize(font) * 2)));
  // Absolute spacing is in pixels and has to double with the glyphs; percentage spacing scales by
  // itself.
  if (font.letterSpacingType() == QFont::AbsoluteSpacing) {
    doubled.setLetterSpacing(QFont::AbsoluteSpacing, font.letterSpacing() * 2);
  }
  doubled.setWordSpacing(font.wordSpacing() * 2);
  return doubled;
}

}  // namespace

QFont WithDesignSize(QFont font, double pixels) {
  const double whole = std::round(pixels);
  if (std::abs(pixels - whole) < 1e-9) {
    font.setPixelSize(static_cast<int>(whole));
  } else {
    // At 96 DPI, 10.5 pixels become 7.875 points.
    font.setPointSizeF(pixels * 72.0 / LogicalDpi());
  }
  return font;
}

double DesignPixelSize(const QFont& font) {
  if (font.pixelSize() > 0) return font.pixelSize();
  if (font.pointSizeF() > 0) return font.pointSizeF() * LogicalDpi() / 72.0;
  return 0;
}

bool IsHalfPixelSize(const QFont& font) {
  if (font.pixelSize() > 0) return false;
  const double twice = DesignPixelSize(font) * 2;
  const double whole = std::round(twice);
  // Half sizes double to an odd whole number: 11.5 gives 23, while 12 gives 24 and is left to Qt.
  // The tolerance absorbs rounding from the point conversion.
  return std::abs(twice - whole) < 1e-6 && static_cast<long>(whole) % 2 == 1;
}

void DrawKitText(QPainter& painter, const QRectF& rect, int flags, const QString& text, QRectF* bounding) {
  if (!IsHalfPixelSize(painter.font())) {
    painter.drawText(rect, flags, text, bounding);
    return;
  }
  QRectF drawn;
  painter.save();
  painter.setFont(Doubled(painter.font()));
  painter.scale(0.5, 0.5);
  painter.drawText(QRectF(rect.topLeft() * 2, rect.size() * 2), flags, text, &drawn);
  painter.restore();
  // Qt reported the bounds in doubled coordinates, so they are halved for the caller.
  if (bounding) *bounding = QRectF(drawn.topLeft() / 2, drawn.size() / 2);
}

KitFontMetrics::KitFontMetrics(const QFont& font)
    : metrics_(IsHalfPixelSize(font) ? Doubled(font) : font), scale_(IsHalfPixelSize(font) ? 0.5 : 1.0) {}

QSize KitFontMetrics::size(const QString& text) const {
  return {static_cast<int>(std::ceil(horizontalAdvance(text))), static_cast<int>(std::ceil(height()))};
}

}  // namespace vantorell::menu
