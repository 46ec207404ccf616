#include "VantorellMenu/Views/Modals/BreakGlassDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "VantorellMenu/Models/BreakGlassDialogRules.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// A band tinted in `fill`, with an optional line along its bottom edge.
class Band : public QWidget {
 public:
  Band(QColor fill, QColor line, QWidget* parent) : QWidget(parent), fill_(fill), line_(line) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), fill_);
    if (line_.isValid()) p.fillRect(QRect(0, height() - 1, width(), 1), line_);
  }

 private:
  QColor fill_;
  QColor line_;
};

// The consent paragraph is our own Markdown; everything else is plain text.
QString ConsentHtml(const std::string& markdown) {
  QTextDocument doc;
  doc.setMarkdown(QString::fromStdString(markdown), QTextDocument::MarkdownDialectCommonMark);
  return doc.toHtml();
}

}  // namespace

BreakGlassDialog::BreakGlassDialog(Inputs inputs, tokens::Scheme scheme, Submit onSubmit, QWidget* parent)
    : QDialog(parent),
      inputs_(inputs),
      onSubmit_(std::move(onSubmit)),
      ttlSeconds_(breakglass::InitialTtlSeconds(inputs.initialDurationSeconds, inputs.maxSessionSeconds)) {
  setObjectName("breakGlassDialog");
  setWindowTitle(tr("Enable Break-glass"));
  setModal(true);
  setFixedWidth(520);
  ThemePalette::apply(this, scheme);
  ThemePalette palette(scheme);
  QColor bad = ToQColor(palette.semantic().bad);
  setStyleSheet(QString("#breakGlassDialog{background:%1}").arg(ToQColor(palette.surface().bg).name()));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new Band(ToQColor(palette.semantic().bad, palette.isDark() ? 0.1 : 0.06), bad, this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(18, 14, 18, 14);
  headerRow->setSpacing(10);
  headerRow->addWidget(new SymbolView(Icons::warning, bad, 18, header));
  QLabel* title = PlainLabel(tr("Enable Break-glass"), header);
  QFont large = FontLarge();
  large.setWeight(QFont::DemiBold);
  title->setFont(large);
  SetTextColour(title, bad);
  headerRow->addWidget(title);
  headerRow->addStretch();
  column->addWidget(header);

  auto* content = new QWidget(this);
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(18, 16, 18, 16);
  body->setSpacing(14);
  consent_ = new QLabel(content);
  consent_->setObjectName("consentText");
  consent_->setTextFormat(Qt::RichText);
  consent_->setText(ConsentHtml(breakglass::ConsentText(inputs_.edition, inputs_.auditUploadEnabled)));
  consent_->setWordWrap(true);
  consent_->setFont(FontUI());
  consent_->setTextInteractionFlags(Qt::NoTextInteraction);
  consent_->setOpenExternalLinks(false);
  SetTextColour(consent_, ToQColor(palette.text().text));
  body->addWidget(consent_);

  QLabel* label = PlainLabel(QString::fromStdString(breakglass::JustificationLabel(inputs_.edition)), content);
  label->setFont(FontLabel());
  SetTextColour(label, ToQColor(palette.text().textDim));
  body->addWidget(label);
  editor_ = new QPlainTextEdit(content);
  editor_->setObjectName("justification");
  editor_->setFont(FontUI());
  editor_->setMinimumHeight(56);
  editor_->setMaximumHeight(80);
  editor_->setTabChangesFocus(true);
  editor_->setStyleSheet(QString("QPlainTextEdit{background:%1;border:1px solid %2;border-radius:6px;color:%3}")
                             .arg(ToQColor(palette.surface().bgAlt).name(),
                                  ToQColor(palette.text().border).name(QColor::HexArgb),
                                  ToQColor(palette.text().text).name(QColor::HexArgb)));
  body->addWidget(editor_);
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });

  QLabel* caption = PlainLabel(tr("Auto-expires after"), content);
  caption->setFont(FontLabel());
  SetTextColour(caption, ToQColor(palette.text().textDim));
  body->addWidget(caption);
  auto* chipRow = new QHBoxLayout;
  chipRow->setSpacing(6);
  for (const auto& option : breakglass::OfferedTtlOptions(inputs_.maxSessionSeconds)) {
    auto* chip = new QPushButton(QString::fromUtf8(option.label), content);
    chip->setCheckable(true);
    chip->setAutoDefault(false);
    chip->setFixedHeight(26);
    chip->setFont(FontUI());
    chip->setProperty("seconds", static_cast<qlonglong>(option.seconds));
    chip->setStyleSheet(
        QString("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:6px;padding:0 12px}"
                "QPushButton:checked{background:%4;color:white;border:none}")
            .arg(ToQColor(palette.surface().bgAlt).name(), ToQColor(palette.text().text).name(QColor::HexArgb),
                 ToQColor(palette.text().border).name(QColor::HexArgb), bad.name()));
    int64_t seconds = option.seconds;
    connect(chip, &QPushButton::clicked, this, [this, seconds] { selectTtl(seconds); });
    chipRow->addWidget(chip);
    chips_.push_back(chip);
  }
  chipRow->addStretch();
  body->addLayout(chipRow);

  auto* helper = new Band(ToQColor(palette.surface().bgAlt), QColor(), content);
  auto* helperRow = new QHBoxLayout(helper);
  helperRow->setContentsMargins(10, 8, 10, 8);
  helperRow->setSpacing(8);
  helperRow->addWidget(new SymbolView(Icons::fingerprint, ToQColor(palette.text().textDim), 14, helper));
  QLabel* helperText =
      PlainLabel(tr("Touch ID will be required. After expiry, deny rules re-engage automatically."), helper);
  helperText->setFont(FontSmall());
  helperText->setWordWrap(true);
  SetTextColour(helperText, ToQColor(palette.text().textDim));
  helperRow->addWidget(helperText, 1);
  body->addWidget(helper);
  column->addWidget(content);

  auto* footer = new Band(ToQColor(palette.surface().bgAlt), QColor(), this);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(18, 12, 18, 12);
  footerRow->setSpacing(8);
  footerRow->addStretch();
  cancel_ = DefaultButton(tr("Cancel"), {}, footer);
  submit_ = DangerButton(QString(), true, {}, footer);
  footerRow->addWidget(cancel_);
  footerRow->addWidget(submit_);
  column->addWidget(footer);
  connect(cancel_, &QAbstractButton::clicked, this, [this] { reject(); });
  connect(submit_, &QAbstractButton::clicked, this, [this] {
    std::string typed = editor_->toPlainText().toStdString();
    if (!breakglass::CanSubmit(typed, inputs_.edition)) return;
    std::string justification = breakglass::EffectiveJustification(typed, inputs_.edition);
    int64_t seconds = ttlSeconds_;
    // The sheet closes first; the request follows.
    accept();
    if (onSubmit_) onSubmit_(justification, seconds);
  });
  refresh();
}

void BreakGlassDialog::selectTtl(int64_t seconds) {
  ttlSeconds_ = seconds;
  refresh();
}

void BreakGlassDialog::refresh() {
  for (QPushButton* chip : chips_) chip->setChecked(chip->property("seconds").toLongLong() == ttlSeconds_);
  submit_->setText(tr("Enable for ") + QString::fromStdString(breakglass::TtlLabel(ttlSeconds_)));
  submit_->setEnabled(breakglass::CanSubmit(editor_->toPlainText().toStdString(), inputs_.edition));
  submit_->updateGeometry();
}

}  // namespace vantorell::menu
