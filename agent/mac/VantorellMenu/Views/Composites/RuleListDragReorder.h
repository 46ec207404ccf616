// Drag-to-reorder for a rule list built from top-level row widgets stacked
// in one content widget: a press on a row and a drag past the platform's
// start distance picks the row up, a line marks the gap it would land in,
// and the release reports the move (row offset, destination counted before
// the move) unless the row would stay where it is. Presses that a child
// control takes (switches, buttons, text fields) never reach it.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QWidget;

namespace vantorell::menu {

class RuleListDragReorder : public QObject {
  Q_OBJECT

 public:
  // The rows in list order, and whether the row at an offset may be dragged.
  using Rows = std::function<std::vector<QWidget*>()>;
  using CanDrag = std::function<bool(size_t offset)>;
  using OnMove = std::function<void(const std::set<size_t>& from, long to)>;
  RuleListDragReorder(QWidget* content, Rows rows, CanDrag canDrag, OnMove onMove);

  // Follows presses and drags on this row widget.
  void watch(QWidget* row);
  bool isDragging() const { return dragging_; }
  QWidget* dropLine() const { return line_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<size_t> offsetOf(QObject* row) const;
  size_t gapAt(const QPoint& contentPos) const;
  void showLine(size_t gap);
  void finish();
  QPointer<QWidget> content_;
  Rows rows_;
  CanDrag canDrag_;
  OnMove onMove_;
  QWidget* line_ = nullptr;
  std::optional<size_t> source_;
  QPoint pressAt_;
  bool dragging_ = false;
};

}  // namespace vantorell::menu
