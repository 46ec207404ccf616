// The pieces a folded rule list is built from: the cell that carries one
// top-level row with its selection, highlight, hit and fade marks, the grip
// spacer beside a row body, and the rounded panel behind rows or an empty view.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;

namespace vantorell::menu {

class RuleRowFade;

// One top-level row: the row background, the highlight or hit wash, the hit
// bar and the fade of rows the test passed over, around the row's body.
class RuleListCell : public QWidget {
 public:
  RuleListCell(std::string rowID, bool aggregate, QWidget* parent);
  const std::string& rowID() const { return rowID_; }
  QWidget* body() const { return body_; }
  const QString& kind() const { return kind_; }
  // Replaces the body; the old one is deleted later, since it may be the
  // sender of the change that rebuilt the list.
  void setBody(QWidget* body, const QString& kind, bool aggregate);
  void setMarks(bool selected, bool highlighted, bool hit, bool dimmed);
  // The highlight or hit wash, easing when the highlight comes or goes.
  RuleRowFade* wash() const { return wash_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string rowID_;
  QHBoxLayout* line_;
  QWidget* body_ = nullptr;
  QString kind_;
  RuleRowFade* wash_;
  bool aggregate_ = false;
  bool selected_ = false;
  bool highlighted_ = false;
  bool hit_ = false;
};

// The grip (a row that can be dragged) or its blank spacer, and a body side
// by side; the holder's "draggable" property says which.
QWidget* WithRuleGrip(QWidget* body, bool draggable);
// The grip spacer and a body side by side (members and rows without drag).
inline QWidget* WithRuleGripSpace(QWidget* body) { return WithRuleGrip(body, false); }
// The body a WithRuleGripSpace holder carries; none for anything else.
QWidget* RuleRowBodyOf(QWidget* holder);

// The row id of the top-level row that holds `pressed` (the cell itself or
// anything inside it); none outside the rows.
std::optional<std::string> RuleListRowIDOf(const QObject* pressed);

// The header buttons of the file and process lists, in their fixed order;
// a button whose action is empty is not offered, and without the edit
// right only the JSON buttons show. Replaces what `buttons` held.
struct RuleListHeaderActions {
  std::function<void()> smartOptimize, viewJson, viewMergedJson, addAllowAtTop, newGroup, addRule;
};
void FillRuleListHeaderButtons(QHBoxLayout* buttons, const RuleListHeaderActions& actions, bool canEdit,
                               bool hasRules, QWidget* owner);

// The panel behind the list and the empty view: bgAlt with a hairline.
class RuleListPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace vantorell::menu
