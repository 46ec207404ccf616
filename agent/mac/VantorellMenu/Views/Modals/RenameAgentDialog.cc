/*
 * Lays out a one-field sheet and turns its buttons into calls to the two callbacks given at
 * construction. The shared sheet helpers supply the header, body and button row; the constructor
 * fills them, registers a painter for the colours and sizes the sheet at the end. Save passes on
 * the field's text as it stands and leaves closing to the callback.
 */
#include "VantorellMenu/Views/Modals/RenameAgentDialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/SchemePainters.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Atoms/TextFieldLook.h"
#include "VantorellMenu/Views/Modals/SheetFrame.h"

namespace vantorell::menu {

RenameAgentDialog::RenameAgentDialog(const std::string& agentName, const std::string& text,
                                     std::function<void()> onCancel, std::function<void(const std::string&)> onSave,
                                     QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("renameAgent"));
  setWindowTitle(QStringLiteral("Rename AI tool"));
  PrepareSheet(this, 460);
  const QString name = QString::fromStdString(agentName);
  auto* column = new QVBoxLayout(this);
  SheetParts parts = BuildSheet(
      this, column, QStringLiteral("Rename ") + name,
      QStringLiteral("Changes the display name only \u2014 the tool's identity is unchanged. Leave blank to reset."));
  field_ = new QLineEdit(QString::fromStdString(text), this);
  field_->setObjectName(QStringLiteral("displayName"));
  // The tool's own name shows through while the field is blank, and Save then hands on an empty
  // string.
  field_->setPlaceholderText(name);
  field_->setFont(FontMonoBody());
  field_->setFixedHeight(static_cast<int>(tokens::kButtonHeight));
  // The header and the field follow a scheme switch while the sheet is open.
  (new SchemePainters(this))->add([parts, field = field_](const ThemePalette& theme) {
    // The parts and the field pointer are captured by value because this runs again after the
    // constructor has returned.
    PaintSheetHeader(parts, theme);
    StyleTextField(field, theme);
  });
  parts.body->addWidget(field_);
  parts.buttons->addStretch(1);
  cancel_ = DefaultButton(QStringLiteral("Cancel"), {}, this);
  save_ = PrimaryButton(QStringLiteral("Save"), Icons::checkmark, this);
  parts.buttons->addWidget(cancel_);
  parts.buttons->addWidget(save_);
  // The click only runs the callback and leaves the dialog open; Esc goes through QDialog::reject,
  // which hides it and then emits rejected.
  connect(cancel_, &QAbstractButton::clicked, this, [onCancel] {
    if (onCancel) onCancel();
  });
  connect(this, &QDialog::rejected, this, [onCancel] {
    if (onCancel) onCancel();
  });
  connect(save_, &QAbstractButton::clicked, this, [this, onSave] {
    if (onSave) onSave(field_->text().toStdString());
  });
  // Comes last so that the height takes in the field and buttons added above.
  FitSheetHeight(this);
}

}  // namespace vantorell::menu
