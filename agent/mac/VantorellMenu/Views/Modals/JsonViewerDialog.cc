/*
 * Shows a text in a read-only editor that sets its own height from the lines it wraps to. The
 * constructor stores the subtitle and the text and hands build a lambda that creates the widgets;
 * the lambda reads both through this, so a later run shows the current values. setContent replaces
 * them and calls rebuild. Done and Escape both end in onClose_ and leave the sheet open.
 */
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

#include "VantorellMenu/AppKit/Pasteboard.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// The body grows with its text up to the limit, then scrolls.
class JsonBody : public QPlainTextEdit {
 public:
  JsonBody(const QString& text, int maxHeight, QWidget* parent) : QPlainTextEdit(parent), maxHeight_(maxHeight) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(12);
    setPlainText(text);
    setCursorWidth(0);  // read-only: a caret would suggest editing
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  QSize sizeHint() const override {
    // Lines as laid out at the current width, each one font line high.
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
      // A block not laid out yet can report no lines and still counts as one: blocks with 1, 4 and
      // 0 lines add up to 6.
      lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    }
    // The 24 is the document margin of 12 above and below, and 4 more are spare. At a line spacing
    // of 15, 10 lines give 178, while 30 lines give 478 and are cut to a limit of 320.
    int h = lines * fontMetrics().lineSpacing() + 24 + 4;
    return {QPlainTextEdit::sizeHint().width(), std::min(h, maxHeight_)};
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QPlainTextEdit::resizeEvent(e);
    int want = sizeHint().height();
    // A new width changes the wrapping and so the height. setFixedHeight causes another resize,
    // and this test ends the cycle once the height fits.
    if (want != height()) setFixedHeight(want);
  }

 private:
  int maxHeight_;
};

}  // namespace

JsonViewerDialog::JsonViewerDialog(const QString& title, const QString& subtitle, const QString& json,
                                   std::function<void()> onClose, QWidget* parent, Pasteboard* pasteboard)
    : SheetDialog(kWidth, parent), onClose_(std::move(onClose)), subtitle_(subtitle), json_(json) {
  setObjectName(QStringLiteral("jsonViewer"));
  setWindowTitle(title);
  // The copy handler keeps this raw pointer, so a pasteboard passed in must outlive the sheet.
  Pasteboard* board = pasteboard ? pasteboard : &Pasteboard::general();
  build([this, title, board] {
    ThemePalette theme = ThemePalette::of(this);
    column()->addWidget(SheetHeader(title, subtitle_, this));

    body_ = new JsonBody(json_, kMaxBodyHeight, this);
    body_->setObjectName(QStringLiteral("jsonBody"));
    body_->setFont(FontMono());
    QPalette pal = body_->palette();
    pal.setColor(QPalette::Base, ToQColor(theme.surface().bgAlt));
    pal.setColor(QPalette::Text, ToQColor(theme.text().text));
    body_->setPalette(pal);
    body_->setFixedWidth(kWidth);
    column()->addWidget(body_);

    QHBoxLayout* buttons = SheetButtonRow(column(), this);
    copy_ = DefaultButton(QStringLiteral("Copy"), Icons::copy, this);
    done_ = PrimaryButton(QStringLiteral("Done"), {}, this);
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    buttons->addWidget(done_);

    // Copies the whole stored text, whatever is selected in the body.
    connect(copy_, &QAbstractButton::clicked, this, [this, board] { board->replaceWithString(json_); });
    connect(done_, &QAbstractButton::clicked, this, [this] {
      if (onClose_) onClose_();
    });
  });
}

void JsonViewerDialog::setContent(const QString& subtitle, const QString& json) {
  // Unchanged content leaves the widgets alone, so the reader keeps the scroll position and
  // selection.
  if (subtitle == subtitle_ && json == json_) return;
  subtitle_ = subtitle;
  json_ = json;
  rebuild();
}

void JsonViewerDialog::reject() {
  if (onClose_) onClose_();
}

}  // namespace vantorell::menu
