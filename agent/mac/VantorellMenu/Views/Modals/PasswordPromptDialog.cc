#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/SchemePainters.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Atoms/TextFieldLook.h"

namespace vantorell::menu {

PasswordPromptDialog::PasswordPromptDialog(const QString& message, tokens::Scheme scheme, QWidget* parent)
    : QDialog(parent) {
  setObjectName("passwordPrompt");
  setWindowTitle(tr("Orvane"));
  setModal(true);
  setFixedWidth(420);
  ThemePalette::apply(this, scheme);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(12);

  auto* top = new QHBoxLayout();
  top->setSpacing(12);
  auto* symbol = new SymbolView(Icons::fingerprint, QColor(), 28, this);
  top->addWidget(symbol, 0, Qt::AlignTop);
  message_ = PlainLabel(message, this);
  message_->setWordWrap(true);
  top->addWidget(message_, 1);
  column->addLayout(top);

  field_ = new QLineEdit(this);
  field_->setEchoMode(QLineEdit::Password);
  field_->setPlaceholderText(tr("Password"));
  field_->setObjectName("passwordField");
  field_->setFixedHeight(static_cast<int>(tokens::kButtonHeight));
  // The symbol and the field follow a scheme switch while the prompt is open.
  (new SchemePainters(this))->add([symbol, field = field_](const ThemePalette& theme) {
    symbol->setColor(ToQColor(theme.semantic().orgC));
    StyleTextField(field, theme);
  });
  column->addWidget(field_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  cancel_ = DefaultButton(tr("Cancel"), {}, this);
  ok_ = PrimaryButton(tr("OK"), {}, this);
  buttons->addWidget(cancel_);
  buttons->addWidget(ok_);
  column->addLayout(buttons);

  connect(cancel_, &QAbstractButton::clicked, this, [this] { reject(); });
  connect(ok_, &QAbstractButton::clicked, this, [this] { accept(); });
  // Return in the field answers, as the system's dialog does.
  connect(field_, &QLineEdit::returnPressed, this, [this] { accept(); });
  field_->setFocus();
}

PasswordPromptDialog::~PasswordPromptDialog() { field_->clear(); }

std::string PasswordPromptDialog::takePassword() {
  std::string password = field_->text().toStdString();
  field_->clear();
  return password;
}

std::optional<std::string> AskAccountPassword(const std::string& message, std::function<tokens::Scheme()> scheme) {
  if (!qApp) return std::nullopt;
  std::optional<std::string> answer;
  auto ask = [&] {
    PasswordPromptDialog dialog(QString::fromStdString(message), scheme ? scheme() : tokens::Scheme::light,
                                QApplication::activeWindow());
    if (dialog.exec() == QDialog::Accepted) answer = dialog.takePassword();
  };
  // Owner checks and rights requests block a worker thread; the dialog belongs to the UI thread.
  if (QThread::currentThread() == qApp->thread()) {
    ask();
  } else {
    QMetaObject::invokeMethod(qApp, ask, Qt::BlockingQueuedConnection);
  }
  return answer;
}

}  // namespace vantorell::menu
