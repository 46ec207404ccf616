#include "VantorellMenu/Views/ImportConfirmDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {
namespace {

QString DiffLine(const PolicyJSON::Diff& d) {
  return QStringLiteral("%1 added \u00b7 %2 removed \u00b7 %3 changed \u00b7 %4 reordered")
      .arg(d.added)
      .arg(d.removed)
      .arg(d.changed)
      .arg(d.reordered);
}

}  // namespace

ImportConfirmDialog::ImportConfirmDialog(const Content& content, std::function<void()> onCancel,
                                         std::function<void()> onConfirm, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("importConfirm"));
  setWindowTitle(QStringLiteral("Import Policy"));
  setWindowModality(Qt::WindowModal);
  setMinimumWidth(460);
  ThemePalette palette = ThemePalette::of(parent ? parent : this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(8);

  QLabel* title = PlainLabel(QStringLiteral("Replace your policy with the imported file?"), this);
  title->setFont(FontLarge());
  column->addWidget(title);
  column->addWidget(PlainLabel(DiffLine(content.diff), this));
  if (content.demoted > 0) {
    column->addWidget(PlainLabel(
        QStringLiteral("%1 built-in %2 from the file will be kept as your own.")
            .arg(content.demoted)
            .arg(content.demoted == 1 ? QStringLiteral("rule") : QStringLiteral("rules")),
        this));
  }
  if (content.replacesDraft) {
    QLabel* draft = PlainLabel(QStringLiteral("Your unsaved changes will be discarded."), this);
    SetTextColour(draft, ToQColor(palette.semantic().warn));
    column->addWidget(draft);
  }
  QLabel* caption = PlainLabel(QStringLiteral("The saved policy is backed up first to:"), this);
  SetTextColour(caption, ToQColor(palette.text().textDim));
  column->addWidget(caption);
  QLabel* path = PlainLabel(QString::fromStdString(content.backupPath), this);
  path->setFont(FontMono());
  path->setWordWrap(true);
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(path);
  QLabel* note = PlainLabel(QStringLiteral("The import becomes a draft; saving it asks for authentication."), this);
  SetTextColour(note, ToQColor(palette.text().textDim));
  note->setFont(FontSmall());
  column->addWidget(note);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = DefaultButton(QStringLiteral("Cancel"), {}, this);
  confirm_ = PrimaryButton(QStringLiteral("Replace & Authenticate"), {}, this);
  buttons->addWidget(cancel_);
  buttons->addWidget(confirm_);
  column->addSpacing(6);
  column->addLayout(buttons);

  // Escape and the window's close button count as Cancel.
  connect(this, &QDialog::rejected, this, [onCancel] {
    if (onCancel) onCancel();
  });
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QAbstractButton::clicked, this, [this, onConfirm] {
    // Closed without the cancel action, then confirmed.
    blockSignals(true);
    done(QDialog::Accepted);
    blockSignals(false);
    if (onConfirm) onConfirm();
  });
}

QStringList ImportConfirmDialog::visibleTexts() const {
  QStringList out;
  for (QLabel* label : findChildren<QLabel*>()) {
    if (label->isVisibleTo(this) && !label->text().isEmpty()) out << label->text();
  }
  return out;
}

}  // namespace vantorell::menu
