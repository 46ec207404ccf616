// The background of every file and process list row: the theme's row
// surface, and for a pack or group row a faint accent wash over it. Over
// that lie the marks of the highlighted rule and of the rule-test hit, whose
// strength eases out whenever the highlight comes or goes, on a row just
// built as on one already shown.
#pragma once

#include <QObject>
#include <QPointer>

class QPainter;
class QRect;
class QRectF;
class QVariantAnimation;
class QWidget;

namespace vantorell::menu {

void PaintRuleRowBackground(QPainter& painter, const QRect& rect, bool isAggregate, const QWidget* themed);

// The accent wash of a rule row: 0.22 for the highlighted rule, else 0.18
// for the rule-test hit, else none.
double RuleRowWashOpacity(bool highlighted, bool hit);
void PaintRuleRowWash(QPainter& painter, const QRectF& rect, double opacity);

// The strength of one row mark (the wash's opacity, or how much of a bar
// shows). A change that comes with a change of the highlight eases from
// what shows now to the new strength (ease-out, 0.3 s), from nothing on a
// row that comes on screen highlighted; any other change (a rule-test hit,
// the highlight unchanged) lands at once. The fade lives with its
// row; a list that builds a new widget for the same row hands the fade over
// with `follow`, so a running ease carries on.
class RuleRowFade : public QObject {
  Q_OBJECT

 public:
  static constexpr int kEaseMs = 300;

  explicit RuleRowFade(QWidget* row);
  void setStrength(double strength, bool highlightChanged);
  // What shows now, and where it is heading.
  double strength() const { return shown_; }
  double target() const { return target_; }
  // The running ease, if any (tests drive it with setCurrentTime).
  QVariantAnimation* easing() const { return easing_; }
  // Repaints `row` from now on and goes with it.
  void follow(QWidget* row);

 private:
  QPointer<QWidget> row_;
  QVariantAnimation* easing_;
  double shown_ = 0;
  double target_ = 0;
};

}  // namespace vantorell::menu
