/*
 * Fits one-line texts into a width by cutting chosen parts, and returns the pieces as positioned
 * runs. Each layout() measures, shortens and then chains its runs from x = 0, and PaintTextRuns()
 * draws them. Painting and the getters for the shown text run the layout anew with the current
 * width and palette, so they agree without stored state.
 */
#include "VantorellMenu/Views/Atoms/PathText.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/PathSplit.h"

namespace vantorell::menu {
namespace {

// A text that fits is always shown whole.
QString Fit(const KitFontMetrics& fm, const QString& text, Qt::TextElideMode mode, qreal width) {
  if (fm.horizontalAdvance(text) <= width) return text;
  return fm.elidedText(text, mode, width);
}

// Moves x on by the run's width, so the order of calls is the order on the line. The width is
// measured before the text is moved out.
TextRun Run(const KitFontMetrics& fm, QString text, const QColor& colour, qreal& x) {
  qreal width = fm.horizontalAdvance(text);
  TextRun run{std::move(text), colour, x, width};
  x += width;
  return run;
}

// Rounds up, since a hint cut to 80 for a text 80.2 wide would make Fit() shorten it.
int Ceil(qreal value) { return static_cast<int>(std::ceil(value)); }

}  // namespace

void PaintTextRuns(QPainter& painter, const QRect& rect, const QFont& font, const std::vector<TextRun>& runs) {
  painter.setFont(font);
  for (const TextRun& run : runs) {
    if (run.text.isEmpty()) continue;
    painter.setPen(run.colour);
    // One pixel of slack: a glyph's ink may reach past its advance.
    DrawKitText(painter, QRectF(rect.left() + run.x, rect.top(), run.width + 1, rect.height()),
                Qt::AlignLeft | Qt::AlignVCenter, run.text);
  }
}

std::vector<TextRun> PathText::layout(const QString& path, const ThemePalette& theme, int width) {
  PathParts parts = SplitPath(path.toStdString());
  QString dir = QString::fromStdString(parts.dir), base = QString::fromStdString(parts.base);
  KitFontMetrics fm(FontMonoBody());
  width = std::max(0, width);
  // The name keeps its width; the folder takes what is left.
  QString shownBase = Fit(fm, base, Qt::ElideMiddle, width);
  // Takes off the whole name's width, not the shortened one's. In a width of 100, a name of 70
  // leaves the folder 30; a name of 120 gives -20, which becomes 0.
  QString shownDir = Fit(fm, dir, Qt::ElideRight, std::max<qreal>(0, width - fm.horizontalAdvance(base)));
  qreal x = 0;
  std::vector<TextRun> runs;
  // Pushed even when empty, because shownDir() and shownBase() rely on places 0 and 1; painting
  // skips empty runs.
  runs.push_back(Run(fm, shownDir, ToQColor(theme.text().textDim), x));
  runs.push_back(Run(fm, shownBase, ToQColor(theme.text().text), x));
  return runs;
}

PathText::PathText(const QString& path, QWidget* parent) : QWidget(parent), path_(path) {
  PathParts parts = SplitPath(path.toStdString());
  dir_ = QString::fromStdString(parts.dir);
  base_ = QString::fromStdString(parts.base);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The accessible name stays whole however short the drawn text is.
  setAccessibleName(path);
}

QSize PathText::sizeHint() const {
  KitFontMetrics fm(FontMonoBody());
  return {Ceil(fm.horizontalAdvance(dir_) + fm.horizontalAdvance(base_)), Ceil(fm.height())};
}

QSize PathText::minimumSizeHint() const { return {0, Ceil(KitFontMetrics(FontMonoBody()).height())}; }

QString PathText::shownDir() const { return layout(path_, ThemePalette::of(this), width())[0].text; }

QString PathText::shownBase() const { return layout(path_, ThemePalette::of(this), width())[1].text; }

void PathText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintTextRuns(p, rect(), FontMonoBody(), layout(path_, ThemePalette::of(this), width()));
}

std::vector<TextRun> NetworkTargetText::layout(const QString& target, const QString& host, const QFont& font,
                                               const ThemePalette& theme, int width) {
  KitFontMetrics fm(font);
  // The separator keeps its natural width whatever is left.
  qreal room = std::max<qreal>(0, width - fm.horizontalAdvance(separator()));
  // In a room of 90, a target of 60 stays whole and a host of 50 is cut to 30.
  qreal targetW = std::min(fm.horizontalAdvance(target), room);
  qreal hostW = std::max<qreal>(0, room - targetW);
  // The host gives way first; the target then shares what is left.
  if (hostW < fm.horizontalAdvance(host) && targetW == room) {
    targetW = room * 2 / 3;
    hostW = room - targetW;
  }
  qreal x = 0;
  std::vector<TextRun> runs;
  QColor dim = ToQColor(theme.text().textDim);
  // x moves by the width of the text as shown, which may be less than targetW, so the separator
  // follows the target without a gap.
  runs.push_back(Run(fm, Fit(fm, target, Qt::ElideMiddle, targetW), ToQColor(theme.text().text), x));
  runs.push_back(Run(fm, separator(), dim, x));
  runs.push_back(Run(fm, Fit(fm, host, Qt::ElideLeft, hostW), dim, x));
  return runs;
}

NetworkTargetText::NetworkTargetText(const QString& target, const QString& host, const QFont& font, QWidget* parent)
    : QWidget(parent), target_(target), host_(host), font_(font) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(target + separator() + host);
}

QSize NetworkTargetText::sizeHint() const {
  KitFontMetrics fm(font_);
  return {Ceil(fm.horizontalAdvance(target_) + fm.horizontalAdvance(separator()) + fm.horizontalAdvance(host_)),
          Ceil(fm.height())};
}

QSize NetworkTargetText::minimumSizeHint() const {
  KitFontMetrics fm(font_);
  // The separator is the one part layout() does not shorten, so it sets the least width.
  return {Ceil(fm.horizontalAdvance(separator())), Ceil(fm.height())};
}

QString NetworkTargetText::shownTarget() const {
  return layout(target_, host_, font_, ThemePalette::of(this), width())[0].text;
}

QString NetworkTargetText::shownHost() const {
  // Run 1 is the separator, so the host is at 2.
  return layout(target_, host_, font_, ThemePalette::of(this), width())[2].text;
}

void NetworkTargetText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintTextRuns(p, rect(), font_, layout(target_, host_, font_, ThemePalette::of(this), width()));
}

}  // namespace vantorell::menu
