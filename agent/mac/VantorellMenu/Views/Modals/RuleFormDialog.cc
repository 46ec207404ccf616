/*
 * Keeps a form object in step with the widgets and builds a rule from it on confirm. Construction
 * has two stages: the constructor makes the heading and pattern section, the subclass adds its own
 * fields, then finish adds action and group and wires the primary button. Edits to the pattern or
 * group write into form_ and call refresh, which sets the button from canSubmit.
 */
#include "VantorellMenu/Views/Modals/RuleFormDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Modals/RuleGroupField.h"

namespace vantorell::menu {

// Takes the callbacks out of the inputs but leaves groupField there for the later call to finish.
template <class Form, class Rule>
RuleFormDialog<Form, Rule>::RuleFormDialog(RuleFormInputs<Rule>& inputs, Form form, const Look& look,
                                           tokens::Scheme scheme, QWidget* parent)
    : RuleDialogFrame(540, scheme, std::move(inputs.onCancel), parent),
      form_(std::move(form)),
      onSubmit_(std::move(inputs.onSubmit)),
      onSubmitGrouped_(std::move(inputs.onSubmitGrouped)) {
  setObjectName(look.objectName);
  setHeading(QString::fromStdString(form_.title()), look.subtitle);
  setPrimaryTitle(QString::fromStdString(form_.primaryTitle()));

  QVBoxLayout* patternSection = addSection(look.patternLabel);
  pattern_ = makeField(look.placeholder, FontMonoBody());
  pattern_->setObjectName(look.fieldName);
  pattern_->setText(QString::fromStdString(form_.*look.pattern));
  patternSection->addWidget(pattern_);
  hint_ = makeHint(look.hint);
  patternSection->addWidget(hint_);
  // The text is set before this connection, so filling it in triggers no refresh. The member
  // pointer is copied because the look need not outlive the constructor.
  connect(pattern_, &QLineEdit::textChanged, this, [this, member = look.pattern](const QString& text) {
    form_.*member = text.toStdString();
    refresh();
  });
}

template <class Form, class Rule>
void RuleFormDialog<Form, Rule>::finish(std::optional<RuleGroupFieldConfig> groupField) {
  QVBoxLayout* actionSection = addSection(tr("Action"));
  action_ = makeActionControl(QString::fromUtf8(RuleActionChoices::displayLabel(form_.choice)));
  actionSection->addWidget(action_, 0, Qt::AlignLeft);

  // The state must be in form_ before the field is made, as the field's handlers refer to it
  // there.
  form_.group = DialogGroupState::make(std::move(groupField));
  groupField_ = addGroupField(form_.group, [this] { refresh(); });

  connect(action_, &SegmentedTab::selectionChanged, this, [this](const QString& tag) {
    // A tag that does not parse leaves the choice as it was.
    if (auto c = RuleActionChoices::fromRaw(tag.toStdString())) form_.choice = *c;
  });
  connect(primaryButton(), &QAbstractButton::clicked, this, [this] { submit(); });
  refresh();
}

template <class Form, class Rule>
void RuleFormDialog<Form, Rule>::refresh() {
  if (groupField_) groupField_->setNameError(form_.group.nameError());
  primaryButton()->setEnabled(form_.canSubmit());
}

template <class Form, class Rule>
void RuleFormDialog<Form, Rule>::submit() {
  // Asked again at the click, since the button only reflects the last refresh.
  if (!form_.canSubmit()) return;
  // The grouped route needs both a config and its callback; otherwise the plain callback gets the
  // rule without a group choice.
  if (form_.group.config && onSubmitGrouped_) {
    onSubmitGrouped_(form_.build(), form_.editing, form_.groupChoice());
  } else if (onSubmit_) {
    onSubmit_(form_.build(), form_.editing);
  }
}

// The member definitions live in this source file, so another kind needs its own line here and a
// matching extern one in the header.
template class RuleFormDialog<FileRuleForm, FileRule>;
template class RuleFormDialog<ProcessRuleForm, ProcessRule>;

}  // namespace vantorell::menu
