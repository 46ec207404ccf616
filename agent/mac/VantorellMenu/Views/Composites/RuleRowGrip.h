// The drag handle at the leading edge of a rule row that can be reordered,
// and a blank of the same width for rows that cannot, so both kinds start
// their content at the same place. The grip takes no clicks: presses and
// drags fall through to the row, which carries the reordering.
#pragma once

#include <QWidget>

namespace vantorell::menu {

inline constexpr int kRuleRowGripWidth = 18;

class RuleRowGrip : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString symbolName READ symbolName)

 public:
  explicit RuleRowGrip(QWidget* parent = nullptr);
  QString symbolName() const { return QStringLiteral("line.3.horizontal"); }
  QSize sizeHint() const override { return {kRuleRowGripWidth, 14}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class RuleRowGripSpacer : public QWidget {
  Q_OBJECT

 public:
  explicit RuleRowGripSpacer(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {kRuleRowGripWidth, 0}; }
};

// The grip for a row that can be dragged, else the spacer.
QWidget* RuleRowGripOrSpacer(bool draggable, QWidget* parent);

}  // namespace vantorell::menu
