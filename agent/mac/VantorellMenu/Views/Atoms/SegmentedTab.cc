/*
 * Draws a row of tabs by hand and turns a mouse release into a selection. Painting, the size hint
 * and hit testing share one width rule, so the area drawn for a segment is the area that can be
 * clicked. The selected tag feeds back into that rule, because its label is measured in a heavier
 * font. A selection set from code only repaints; a click also emits the signal.
 */
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {
namespace {
constexpr int kTrackPadding = 2;
constexpr int kSegmentHeight = 18;
constexpr int kLabelPadding = 12;
}  // namespace

SegmentedTab::SegmentedTab(std::vector<Tab> tabs, QString selection, QWidget* parent)
    : QWidget(parent), tabs_(std::move(tabs)), selection_(std::move(selection)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedTab::setSelection(const QString& tag) {
  selection_ = tag;
  update();
}

int SegmentedTab::segmentWidth(size_t index) const {
  const bool selected = tabs_[index].first == selection_;
  // Measured in the weight paintEvent draws with, so the label keeps 12 free on either side: a
  // label 30 wide gives a segment of 54.
  return QFontMetrics(FontUI(selected ? QFont::Medium : QFont::Normal)).horizontalAdvance(tabs_[index].second) +
         2 * kLabelPadding;
}

std::vector<QRect> SegmentedTab::segmentRects() const {
  std::vector<QRect> rects;
  int x = kTrackPadding;
  for (size_t i = 0; i < tabs_.size(); ++i) {
    int w = segmentWidth(i);
    rects.emplace_back(x, kTrackPadding, w, kSegmentHeight);
    x += w;
  }
  return rects;
}

QSize SegmentedTab::sizeHint() const {
  int width = 0;
  for (size_t i = 0; i < tabs_.size(); ++i) width += segmentWidth(i);
  // Segments of 54 and 60 give 54 + 60 + 4 = 118 by 18 + 4 = 22, which makes the track's corner
  // radius of 11 a full half circle.
  return {width + 2 * kTrackPadding, kSegmentHeight + 2 * kTrackPadding};
}

void SegmentedTab::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath track;
  track.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(sizeHint())), 11, 11);
  p.fillPath(track,
             theme.isDark() ? ToQColor(tokens::kWhite.withAlpha(0.06)) : ToQColor(tokens::kBlack.withAlpha(0.06)));

  std::vector<QRect> rects = segmentRects();
  for (size_t i = 0; i < tabs_.size(); ++i) {
    const bool selected = tabs_[i].first == selection_;
    if (selected) {
      p.save();
      // The opacity multiplies the shadow's own alpha as well, 0.15 * 0.15 = 0.0225 in the dark
      // scheme; the restore below lifts it again before the label is drawn.
      p.setOpacity(theme.isDark() ? 0.15 : 1.0);
      QPainterPath shadow;
      shadow.addRoundedRect(QRectF(rects[i]).translated(0, 0.5), 9, 9);
      p.fillPath(shadow, ToQColor(tokens::kBlack.withAlpha(0.15)));
      QPainterPath pill;
      pill.addRoundedRect(QRectF(rects[i]), 9, 9);
      p.fillPath(pill, Qt::white);
      p.restore();
    }
    p.setFont(FontUI(selected ? QFont::Medium : QFont::Normal));
    p.setPen(ToQColor(selected ? theme.text().text : theme.text().textDim));
    DrawKitText(p, rects[i], Qt::AlignCenter, tabs_[i].second);
  }
}

void SegmentedTab::mouseReleaseEvent(QMouseEvent* event) {
  std::vector<QRect> rects = segmentRects();
  for (size_t i = 0; i < rects.size(); ++i) {
    if (rects[i].contains(event->position().toPoint())) {
      // Stored before the signal goes out, so a slot that reads selection() sees the new tag.
      setSelection(tabs_[i].first);
      emit selectionChanged(tabs_[i].first);
      return;
    }
  }
}

}  // namespace vantorell::menu
