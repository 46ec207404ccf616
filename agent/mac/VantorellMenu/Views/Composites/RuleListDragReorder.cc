/*
 * Turns mouse events on watched rows into a reorder gesture. A press on a draggable row records
 * its offset and widens the event filter to the whole application; moves past the start distance
 * show the drop line, and the release computes the destination and reports it. Rows are fetched
 * anew through the callback at each step, since the list may be rebuilt in mid-gesture. source_
 * marks a gesture in progress, dragging_ one that has passed the start distance.
 */
#include "VantorellMenu/Views/Composites/RuleListDragReorder.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

#include "VantorellMenu/Models/RuleListDrop.h"
#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

RuleListDragReorder::RuleListDragReorder(QWidget* content, Rows rows, CanDrag canDrag, OnMove onMove)
    : QObject(content),
      content_(content),
      rows_(std::move(rows)),
      canDrag_(std::move(canDrag)),
      onMove_(std::move(onMove)) {
  line_ = new QWidget(content);
  line_->setObjectName("ruleListDropLine");
  // The line lies under the pointer during a drag and must not take its mouse events.
  line_->setAttribute(Qt::WA_TransparentForMouseEvents);
  line_->setAutoFillBackground(true);
  QPalette palette = line_->palette();
  palette.setColor(QPalette::Window, ToQColor(tokens::kAccentBlue));
  line_->setPalette(palette);
  line_->hide();
}

void RuleListDragReorder::watch(QWidget* row) { row->installEventFilter(this); }

std::optional<size_t> RuleListDragReorder::offsetOf(QObject* row) const {
  const std::vector<QWidget*> rows = rows_();
  auto it = std::find(rows.begin(), rows.end(), row);
  if (it == rows.end()) return std::nullopt;
  return static_cast<size_t>(it - rows.begin());
}

// Row positions are used as content coordinates, so the rows must be direct children of the
// content widget.
size_t RuleListDragReorder::gapAt(const QPoint& contentPos) const {
  std::vector<RuleListRowSpan> spans;
  for (QWidget* w : rows_()) spans.push_back({double(w->y()), double(w->height())});
  return RuleListDrop::offsetAt(spans, contentPos.y());
}

void RuleListDragReorder::showLine(size_t gap) {
  const std::vector<QWidget*> rows = rows_();
  if (rows.empty()) return;
  // A gap equal to the row count means after the last row. QRect's bottom is y + height - 1, hence
  // the + 1: a last row at 80 of height 40 gives 120, and the 2-pixel line starts at 119.
  const int y = gap < rows.size() ? rows[gap]->y() : rows.back()->geometry().bottom() + 1;
  line_->setGeometry(0, std::max(0, y - 1), content_->width(), 2);
  line_->raise();
  line_->show();
}

void RuleListDragReorder::finish() {
  // The application filter is installed only together with source_, so this check must come before
  // the reset.
  if (source_) qApp->removeEventFilter(this);
  source_.reset();
  dragging_ = false;
  line_->hide();
}

bool RuleListDragReorder::eventFilter(QObject* watched, QEvent* event) {
  if (!content_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      if (source_) break;  // the same press on its way up through a parent
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      std::optional<size_t> at = offsetOf(watched);
      if (!at || !canDrag_(*at)) break;
      source_ = at;
      pressAt_ = e->globalPosition().toPoint();
      // The press may rebuild the row under the pointer (selection), so the
      // rest of the gesture is followed wherever Qt delivers it.
      qApp->installEventFilter(this);
      break;
    }
    case QEvent::MouseMove: {
      if (!source_) break;
      auto* e = static_cast<QMouseEvent*>(event);
      // The button went up without a release seen here, so the gesture ends and no move is
      // reported.
      if (!(e->buttons() & Qt::LeftButton)) {
        finish();
        break;
      }
      const QPoint global = e->globalPosition().toPoint();
      // The distance counts only until the drag starts; moving back near the press point
      // afterwards does not cancel it.
      if (!dragging_ && (global - pressAt_).manhattanLength() < QApplication::startDragDistance()) break;
      dragging_ = true;
      showLine(gapAt(content_->mapFromGlobal(global)));
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (!source_) break;
      auto* e = static_cast<QMouseEvent*>(event);
      // A plain click: the release is passed on so that the row can handle it.
      if (!dragging_) {
        finish();
        break;
      }
      // Offset, gap and count are read first because finish clears source_.
      const size_t from = *source_;
      const size_t gap = gapAt(content_->mapFromGlobal(e->globalPosition().toPoint()));
      const size_t count = rows_().size();
      finish();
      // The move rebuilds the list: report it last and touch nothing after.
      if (std::optional<long> to = RuleListDrop::destination(from, gap, count); to && onMove_) onMove_({from}, *to);
      return true;
    }
    default:
      break;
  }
  return false;
}

}  // namespace vantorell::menu
