/*
 * Builds the file-rule form on top of RuleFormDialog: it sets the hint, adds a segmented operation
 * control whose changes are written into `form_`, and then calls finish() with the group field.
 */
#include "VantorellMenu/Views/Modals/AppListAddFileRuleDialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Views/Atoms/SegmentedTab.h"

namespace vantorell::menu {

AppListAddFileRuleDialog::AppListAddFileRuleDialog(Inputs inputs, tokens::Scheme scheme, QWidget* parent)
    : RuleFormDialog(inputs, FileRuleForm::make(inputs.prefill, inputs.editing, inputs.pathGrammar, inputs.initialChoice),
                     {"fileRuleDialog", tr("File rules apply to all monitored AI agents."), tr("Path pattern"),
                      QStringLiteral("/Users/..."), "pathField", QString(), &FileRuleForm::path},
                     scheme, parent) {
  hint_->setText(QString::fromStdString(form_.hint()));  // the hint depends on the grammar in the form

  QVBoxLayout* operationSection = addSection(tr("Operation"));
  operation_ = new SegmentedTab({{"any", tr("Any")}, {"read", tr("Read")}, {"modify", tr("Modify")}},
                                QString::fromUtf8(FileOperationText(form_.operation)), this);
  operationSection->addWidget(operation_, 0, Qt::AlignLeft);
  connect(operation_, &SegmentedTab::selectionChanged, this, [this](const QString& tag) {
    // A tag that does not parse leaves the operation as it was.
    if (auto op = ParseFileOperation(tag.toStdString())) form_.operation = *op;
  });
  // The base initializer above still reads `inputs`, so the group field is moved out only here, at
  // its last use.
  finish(std::move(inputs.groupField));
}

}  // namespace vantorell::menu
