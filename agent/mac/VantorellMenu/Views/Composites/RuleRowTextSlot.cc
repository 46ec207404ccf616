/*
 * Lays an elided text, an inline edit field and a shadow mark into a row's layout, then swaps text
 * and field by visibility and stretch alone, so no widget is made or removed after add().
 */
#include "VantorellMenu/Views/Composites/RuleRowTextSlot.h"

#include <QHBoxLayout>
#include <QLineEdit>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/ElidedLabel.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/ShadowMark.h"

namespace vantorell::menu {

RuleRowTextSlot RuleRowTextSlot::add(QHBoxLayout* line, QWidget* owner, QObject* filter, const QString& placeholder) {
  RuleRowTextSlot slot;
  slot.line = line;
  slot.text = new ElidedLabel(QString(), Qt::ElideMiddle, owner);
  slot.text->setFont(FontMonoBody());
  slot.text->setMinimumWidth(40);
  slot.text->installEventFilter(filter);
  line->addWidget(slot.text);
  slot.field = new QLineEdit(owner);
  slot.field->setFrame(false);
  slot.field->setFont(FontMonoBody());
  slot.field->setPlaceholderText(placeholder);
  slot.field->installEventFilter(filter);
  line->addWidget(slot.field);
  slot.mark = new ShadowMark(QString(), owner);
  line->addWidget(slot.mark);
  line->addStretch(1);
  return slot;
}

void RuleRowTextSlot::show(bool fieldShown, const QString& shown, const QColor& colour,
                           const std::optional<QString>& note) const {
  field->setVisible(fieldShown);
  text->setVisible(!fieldShown);
  line->setStretchFactor(field, fieldShown ? 1 : 0);
  // The spacer has no pointer of its own and is found as the item right after the mark, so nothing
  // may be inserted between them. Field and spacer trade a stretch of 1; if both had it, they
  // would share the free width.
  line->setStretch(line->indexOf(mark) + 1, fieldShown ? 0 : 1);
  text->setFullText(shown);
  SetTextColour(text, colour);
  mark->setNote(note.value_or(QString()));
  // A note that is present but empty still shows the mark.
  mark->setVisible(note.has_value());
}

}  // namespace vantorell::menu
