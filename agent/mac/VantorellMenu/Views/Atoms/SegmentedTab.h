// A row of mutually exclusive segments in a rounded track. Segments are
// identified by their tags; clicking one selects it and emits
// selectionChanged, also when it was already selected.
#pragma once

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

namespace vantorell::menu {

class SegmentedTab : public QWidget {
  Q_OBJECT

 public:
  using Tab = std::pair<QString, QString>;  // tag, label (shown as given)

  SegmentedTab(std::vector<Tab> tabs, QString selection, QWidget* parent = nullptr);

  const QString& selection() const { return selection_; }
  void setSelection(const QString& tag);
  const std::vector<Tab>& tabs() const { return tabs_; }
  // The segment rectangles, in tab order (tests click them).
  std::vector<QRect> segmentRects() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  void selectionChanged(const QString& tag);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int segmentWidth(size_t index) const;

  std::vector<Tab> tabs_;
  QString selection_;
};

}  // namespace vantorell::menu
