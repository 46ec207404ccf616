#include "VantorellMenu/Views/Modals/AppListAddFileRuleDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Modals/RuleGroupField.h"

namespace vantorell::menu {

AppListAddFileRuleDialog::AppListAddFileRuleDialog(Inputs inputs, tokens::Scheme scheme, QWidget* parent)
    : RuleDialogFrame(540, scheme, std::move(inputs.onCancel), parent),
      onSubmit_(std::move(inputs.onSubmit)),
      onSubmitGrouped_(std::move(inputs.onSubmitGrouped)),
      form_(FileRuleForm::make(inputs.prefill, inputs.editing, inputs.pathGrammar, inputs.initialChoice)) {
  setObjectName("fileRuleDialog");
  setHeading(QString::fromStdString(form_.title()), tr("File rules apply to all monitored AI agents."));
  setPrimaryTitle(QString::fromStdString(form_.primaryTitle()));

  QVBoxLayout* pathSection = addSection(tr("Path pattern"));
  path_ = makeField(QStringLiteral("/Users/..."), FontMonoBody());
  path_->setObjectName("pathField");
  path_->setText(QString::fromStdString(form_.path));
  pathSection->addWidget(path_);
  hint_ = makeHint(QString::fromStdString(form_.hint()));
  pathSection->addWidget(hint_);

  QVBoxLayout* operationSection = addSection(tr("Operation"));
  operation_ = new SegmentedTab({{"any", tr("Any")}, {"read", tr("Read")}, {"modify", tr("Modify")}},
                                QString::fromUtf8(FileOperationText(form_.operation)), this);
  operationSection->addWidget(operation_, 0, Qt::AlignLeft);

  QVBoxLayout* actionSection = addSection(tr("Action"));
  action_ = makeActionControl(QString::fromUtf8(RuleActionChoices::displayLabel(form_.choice)));
  actionSection->addWidget(action_, 0, Qt::AlignLeft);

  form_.group = DialogGroupState::make(std::move(inputs.groupField));
  groupField_ = addGroupField(form_.group, [this] { refresh(); });

  connect(path_, &QLineEdit::textChanged, this, [this](const QString& text) {
    form_.path = text.toStdString();
    refresh();
  });
  connect(operation_, &SegmentedTab::selectionChanged, this, [this](const QString& tag) {
    if (auto op = ParseFileOperation(tag.toStdString())) form_.operation = *op;
  });
  connect(action_, &SegmentedTab::selectionChanged, this, [this](const QString& tag) {
    if (auto c = RuleActionChoices::fromRaw(tag.toStdString())) form_.choice = *c;
  });
  connect(primaryButton(), &QAbstractButton::clicked, this, [this] { submit(); });
  refresh();
}

void AppListAddFileRuleDialog::refresh() {
  if (groupField_) groupField_->setNameError(form_.group.nameError());
  primaryButton()->setEnabled(form_.canSubmit());
}

void AppListAddFileRuleDialog::submit() {
  if (!form_.canSubmit()) return;
  if (form_.group.config && onSubmitGrouped_) {
    onSubmitGrouped_(form_.build(), form_.editing, form_.groupChoice());
  } else if (onSubmit_) {
    onSubmit_(form_.build(), form_.editing);
  }
}

}  // namespace vantorell::menu
