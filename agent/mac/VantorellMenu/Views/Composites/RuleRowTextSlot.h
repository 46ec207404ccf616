// The middle of a file or process rule row: the rule's path (or app) as one
// middle-elided line, the inline field that replaces it while it is edited,
// the shadow mark right after it, then the row's flexible space. The text
// asks for its whole width and is the one part that gives way, so the mark
// stays beside the path however narrow the row; an open field takes the
// free width instead of the flexible space.
#pragma once

#include <QString>

#include <optional>

class QColor;
class QHBoxLayout;
class QLineEdit;
class QObject;
class QWidget;

namespace vantorell::menu {

class ElidedLabel;
class ShadowMark;

struct RuleRowTextSlot {
  ElidedLabel* text = nullptr;
  QLineEdit* field = nullptr;
  ShadowMark* mark = nullptr;
  QHBoxLayout* line = nullptr;

  // Adds the four parts to `line`; both the text and the field report their
  // events to `filter`.
  static RuleRowTextSlot add(QHBoxLayout* line, QWidget* owner, QObject* filter, const QString& placeholder);
  // Shows the text (`shown` in `colour`) or the field, and the mark when
  // there is a note.
  void show(bool fieldShown, const QString& shown, const QColor& colour, const std::optional<QString>& note) const;
};

}  // namespace vantorell::menu
