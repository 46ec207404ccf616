/*
 * Asks for a single group name and hands it to the confirm callback once the form accepts it. Each
 * keystroke goes into form_, and refresh derives the error text and the button's state from it.
 * The button and Return share confirm, which checks again before calling out; closing is left to
 * the opener.
 */
#include "VantorellMenu/Views/Modals/RuleGroupNameDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {

RuleGroupNameDialog::RuleGroupNameDialog(Inputs inputs, tokens::Scheme scheme, QWidget* parent)
    : RuleDialogFrame(420, scheme, std::move(inputs.onCancel), parent), onConfirm_(std::move(inputs.onConfirm)) {
  setObjectName("ruleGroupNameDialog");
  form_.name = inputs.initialName;
  form_.validate = std::move(inputs.validate);
  setHeading(QString::fromStdString(inputs.title), QString());
  setPrimaryTitle(QString::fromStdString(inputs.confirmTitle));
  // Tightens the field column for this short body: 4 above, 12 below and 4 between sections.
  setFieldMargins(4, 12, 4);

  QVBoxLayout* body = addSection(tr("Name"));
  field_ = makeField(tr("Group name"), FontUI());
  field_->setObjectName("groupNameField");
  // Filled before textChanged is connected, because refresh uses error_, which does not exist yet.
  field_->setText(QString::fromStdString(form_.name));
  body->addWidget(field_);
  error_ = PlainLabel(QString(), this);
  error_->setObjectName("groupNameError");
  error_->setFont(FontSmall());
  error_->setWordWrap(true);
  onScheme([this](const ThemePalette& theme) { SetTextColour(error_, ToQColor(theme.semantic().bad)); });
  body->addWidget(error_);

  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    form_.name = text.toStdString();
    refresh();
  });
  // The frame's buttons do not react to Return, so the field has to confirm by itself.
  connect(field_, &QLineEdit::returnPressed, this, [this] { confirm(); });
  connect(primaryButton(), &QAbstractButton::clicked, this, [this] { confirm(); });
  refresh();
}

// The message and the button come from separate questions to the form, so the button can be off
// with no message shown.
void RuleGroupNameDialog::refresh() {
  std::optional<std::string> shown = form_.shownError();
  error_->setText(shown ? QString::fromStdString(*shown) : QString());
  error_->setVisible(shown.has_value());
  primaryButton()->setEnabled(form_.canConfirm());
}

void RuleGroupNameDialog::confirm() {
  // The names around it can change while the sheet is open (a save made
  // elsewhere): a name refused now says why and the button follows.
  if (!form_.canConfirm()) return refresh();
  if (onConfirm_) onConfirm_(form_.confirmedName());
}

}  // namespace vantorell::menu
