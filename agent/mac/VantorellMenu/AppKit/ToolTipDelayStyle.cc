/*
 * A proxy style that changes two things and leaves the rest to its base: the tooltip wake-up delay
 * and the drawing of item text in half-pixel font sizes. install() puts it over the running
 * application's style, after which Qt calls the two overrides itself.
 */
#include "VantorellMenu/AppKit/ToolTipDelayStyle.h"

#include <QApplication>
#include <QPainter>

#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/KitText.h"

namespace vantorell::menu {

ToolTipDelayStyle::ToolTipDelayStyle(int delayMs, QStyle* base) : QProxyStyle(base), delayMs_(delayMs) {}

int ToolTipDelayStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
  if (hint == SH_ToolTip_WakeUpDelay) return delayMs_;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void ToolTipDelayStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
                                     const QString& text, QPalette::ColorRole textRole) const {
  if (text.isEmpty() || !IsHalfPixelSize(painter->font())) {
    QProxyStyle::drawItemText(painter, rect, flags, pal, enabled, text, textRole);
    return;
  }
  // The base style's steps, with the text at its exact size.
  painter->save();
  // NoRole keeps the painter's own pen. Otherwise only the brush changes and the pen's width is
  // carried over.
  if (textRole != QPalette::NoRole) painter->setPen(QPen(pal.brush(textRole), painter->pen().widthF()));
  // Asked through proxy(), so a style wrapped around this one can still answer the hint.
  if (!enabled && proxy()->styleHint(SH_DitherDisabledText)) {
    QRectF drawn;
    DrawKitText(*painter, rect, flags, text, &drawn);
    painter->fillRect(drawn, QBrush(painter->background().color(), Qt::Dense5Pattern));
    painter->restore();
    return;
  }
  // The light copy goes down first, one pixel right and down (a rect at 10,20 is drawn at 11,21),
  // so that the real text lands on top of it.
  if (!enabled && proxy()->styleHint(SH_EtchDisabledText)) {
    const QPen pen = painter->pen();
    painter->setPen(pal.light().color());
    DrawKitText(*painter, rect.adjusted(1, 1, 1, 1), flags, text);
    painter->setPen(pen);
  }
  DrawKitText(*painter, rect, flags, text);
  painter->restore();
}

void ToolTipDelayStyle::install(PreferencesStore& prefs, std::string_view key) {
  prefs.setInteger(key, kDelayMs);
  // A second call only updates the delay; without this check each call would wrap the proxy in
  // another proxy.
  if (auto* current = qobject_cast<ToolTipDelayStyle*>(QApplication::style())) {
    current->delayMs_ = kDelayMs;
    return;
  }
  // The proxy keeps the application's style (one given on the command line
  // included) as its base, and owns it from here on.
  QApplication::setStyle(new ToolTipDelayStyle(kDelayMs, QApplication::style()));
}

}  // namespace vantorell::menu
