#include "VantorellMenu/Views/Atoms/PathText.h"

#include <QAccessible>
#include <QPainter>

#include <algorithm>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/PathSplit.h"

namespace vantorell::menu {
namespace {

// Qt's elision works on fractional widths and may cut a text whose rounded
// advance fits exactly; a text that fits is always shown whole.
QString Fit(const QFontMetrics& fm, const QString& text, Qt::TextElideMode mode, int width) {
  if (fm.horizontalAdvance(text) <= width) return text;
  return fm.elidedText(text, mode, width);
}

}  // namespace

PathText::PathText(const QString& path, QWidget* parent) : QWidget(parent) {
  PathParts parts = SplitPath(path.toStdString());
  dir_ = QString::fromStdString(parts.dir);
  base_ = QString::fromStdString(parts.base);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(path);
}

QSize PathText::sizeHint() const {
  QFontMetrics fm(FontMonoBody());
  return {fm.horizontalAdvance(dir_) + fm.horizontalAdvance(base_), fm.height()};
}

QSize PathText::minimumSizeHint() const { return {0, QFontMetrics(FontMonoBody()).height()}; }

QString PathText::shownBase() const {
  QFontMetrics fm(FontMonoBody());
  return Fit(fm, base_, Qt::ElideMiddle, width());
}

QString PathText::shownDir() const {
  QFontMetrics fm(FontMonoBody());
  int room = std::max(0, width() - fm.horizontalAdvance(base_));
  return Fit(fm, dir_, Qt::ElideRight, room);
}

void PathText::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.setFont(FontMonoBody());
  QFontMetrics fm(p.font());
  QString dir = shownDir();
  int dirWidth = fm.horizontalAdvance(dir);
  p.setPen(ToQColor(theme.text().textDim));
  p.drawText(QRect(0, 0, dirWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, dir);
  p.setPen(ToQColor(theme.text().text));
  p.drawText(QRect(dirWidth, 0, width() - dirWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, shownBase());
}

NetworkTargetText::NetworkTargetText(const QString& target, const QString& host, const QFont& font, QWidget* parent)
    : QWidget(parent), target_(target), host_(host), font_(font) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(target + separator() + host);
}

QSize NetworkTargetText::sizeHint() const {
  QFontMetrics fm(font_);
  return {fm.horizontalAdvance(target_) + fm.horizontalAdvance(separator()) + fm.horizontalAdvance(host_), fm.height()};
}

QSize NetworkTargetText::minimumSizeHint() const {
  QFontMetrics fm(font_);
  return {fm.horizontalAdvance(separator()), fm.height()};
}

std::pair<int, int> NetworkTargetText::widths() const {
  QFontMetrics fm(font_);
  int room = std::max(0, width() - fm.horizontalAdvance(separator()));
  int target = std::min(fm.horizontalAdvance(target_), room);
  int host = std::max(0, room - target);
  // The host gives way first; the target then shares what is left evenly.
  if (host < fm.horizontalAdvance(host_) && target == room) {
    target = room * 2 / 3;
    host = room - target;
  }
  return {target, host};
}

QString NetworkTargetText::shownTarget() const {
  return Fit(QFontMetrics(font_), target_, Qt::ElideMiddle, widths().first);
}

QString NetworkTargetText::shownHost() const {
  return Fit(QFontMetrics(font_), host_, Qt::ElideLeft, widths().second);
}

void NetworkTargetText::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.setFont(font_);
  QFontMetrics fm(font_);
  QString target = shownTarget();
  int x = 0;
  p.setPen(ToQColor(theme.text().text));
  p.drawText(QRect(x, 0, fm.horizontalAdvance(target), height()), Qt::AlignLeft | Qt::AlignVCenter, target);
  x += fm.horizontalAdvance(target);
  p.setPen(ToQColor(theme.text().textDim));
  p.drawText(QRect(x, 0, fm.horizontalAdvance(separator()), height()), Qt::AlignLeft | Qt::AlignVCenter, separator());
  x += fm.horizontalAdvance(separator());
  p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shownHost());
}

}  // namespace vantorell::menu
