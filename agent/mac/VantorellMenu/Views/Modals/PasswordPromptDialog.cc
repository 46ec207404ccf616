#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QVBoxLayout>

#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "VantorellMenu/Theme/SchemePainters.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/AppLog.h"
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

PasswordPromptDialog* OpenPasswordPrompt(const QString& message, tokens::Scheme scheme, QWidget* parent,
                                         std::function<void(std::optional<std::string>)> answer) {
  auto* dialog = new PasswordPromptDialog(message, scheme, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto pending = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(answer));
  auto give = [pending](std::optional<std::string> password) {
    if (!*pending) return;
    auto answerOnce = std::move(*pending);
    *pending = nullptr;
    answerOnce(std::move(password));
  };
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, give](int result) {
    give(result == QDialog::Accepted ? std::optional<std::string>(dialog->takePassword()) : std::nullopt);
  });
  // Gone with its owner before anyone answered: the asker hears "cancelled".
  QObject::connect(dialog, &QObject::destroyed, [give] { give(std::nullopt); });
  dialog->open();
  return dialog;
}

namespace {

// The waiting thread's side of one prompt, answered once. The last holder
// letting go unanswered (the prompt went with its window, or the application
// ended before the prompt could open) answers "cancelled", so no check waits
// for ever.
class PromptAnswer {
 public:
  ~PromptAnswer() { give(std::nullopt); }
  void give(std::optional<std::string> password) {
    std::call_once(once_, [&] { promise_.set_value(std::move(password)); });
  }
  std::future<std::optional<std::string>> future() { return promise_.get_future(); }

 private:
  std::once_flag once_;
  std::promise<std::optional<std::string>> promise_;
};

}  // namespace

std::optional<std::string> AskAccountPassword(const std::string& message, std::function<tokens::Scheme()> scheme) {
  if (!qApp) return std::nullopt;
  // Waiting here on the UI thread would need a loop of its own under some
  // handler; owner checks and rights requests run on worker threads.
  if (QThread::currentThread() == qApp->thread()) {
    AppLog("VantorellMenu: password prompt asked on the UI thread; treated as cancelled");
    return std::nullopt;
  }
  auto answer = std::make_shared<PromptAnswer>();
  std::future<std::optional<std::string>> answered = answer->future();
  QMetaObject::invokeMethod(
      qApp,
      [answer, message, scheme = std::move(scheme)]() mutable {
        OpenPasswordPrompt(QString::fromStdString(message), scheme ? scheme() : tokens::Scheme::light,
                           QApplication::activeWindow(),
                           [answer](std::optional<std::string> password) { answer->give(std::move(password)); });
      },
      Qt::QueuedConnection);
  answer.reset();
  return answered.get();
}

}  // namespace vantorell::menu
