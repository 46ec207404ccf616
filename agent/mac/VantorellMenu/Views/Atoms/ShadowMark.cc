/*
 * Paints a small centred warning triangle and spreads one note over the tooltip and the accessible
 * texts. The colour is looked up in the theme at each paint instead of being stored.
 */
#include "VantorellMenu/Views/Atoms/ShadowMark.h"

#include <QPainter>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {

ShadowMark::ShadowMark(const QString& note, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setNote(note);
}

void ShadowMark::setNote(const QString& note) {
  note_ = note;
  // A rule an allow above takes only in part is named by what it loses.
  static const QString inPart = QStringLiteral("Decides nothing for ");
  // Takes the first sentence without its full stop: "Decides nothing for reads. See above" is
  // named "Decides nothing for reads". A note that starts otherwise gets the fixed name.
  setAccessibleName(note.startsWith(inPart) ? note.section(QStringLiteral(". "), 0, 0) : tr("Never applies"));
  SetPlainToolTip(this, note);
  setAccessibleDescription(note);
}

QColor ShadowMark::color() const { return ToQColor(ThemePalette::of(this).semantic().warn); }

void ShadowMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double side = 11;
  QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  PaintSymbol(p, symbolName(), box, color());
}

}  // namespace vantorell::menu
