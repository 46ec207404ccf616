/*
 * Builds the break glass sheet and keeps it in step with two pieces of state, the editor's text
 * and ttlSeconds_. Typing and picking a chip both end in refresh, which works out the checked
 * chip, the button's text and whether it is enabled from that state. The submit handler tests the
 * text again, closes the sheet and then passes the effective justification and the seconds to the
 * callback. The offered durations, the wording and the test for submitting come from the
 * breakglass functions, so the widgets here hold no such rules.
 */
#include "VantorellMenu/Views/Modals/BreakGlassDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "VantorellMenu/Models/BreakGlassDialogRules.h"
#include "VantorellMenu/Theme/SchemePainters.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Modals/SheetFrame.h"

namespace vantorell::menu {
namespace {

// The consent paragraph is our own Markdown; everything else is plain text.
QString ConsentHtml(const std::string& markdown) {
  // The label shows rich text, not Markdown, so the paragraph passes through a temporary document
  // that turns it into HTML.
  QTextDocument doc;
  doc.setMarkdown(QString::fromStdString(markdown), QTextDocument::MarkdownDialectCommonMark);
  return doc.toHtml();
}

}  // namespace

// The parameter is copied into inputs_ and not moved, and ttlSeconds_ is then set from the same
// parameter, with the wanted duration and the session maximum both taken into account.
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
  // The colours handed to Qt follow a switch of the scheme while the sheet is open.
  auto* painters = new SchemePainters(this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new FilledBand(
      [](const ThemePalette& t) { return ToQColor(t.semantic().bad, t.isDark() ? 0.1 : 0.06); },
      [](const ThemePalette& t) { return ToQColor(t.semantic().bad); }, this);
  header->setObjectName("redHeader");
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(18, 14, 18, 14);
  headerRow->setSpacing(10);
  auto* warning = new SymbolView(Icons::warning, QColor(), 18, header);
  headerRow->addWidget(warning);
  QLabel* title = PlainLabel(tr("Enable Break-glass"), header);
  QFont large = FontLarge();
  large.setWeight(QFont::DemiBold);
  title->setFont(large);
  headerRow->addWidget(title);
  headerRow->addStretch();
  column->addWidget(header);

  auto* content = new QWidget(this);
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(18, 16, 18, 16);
  body->setSpacing(14);
  consent_ = new QLabel(content);
  consent_->setObjectName("consentText");
  // Set explicitly so that the label does not have to detect the format from the text.
  consent_->setTextFormat(Qt::RichText);
  consent_->setText(ConsentHtml(breakglass::ConsentText(inputs_.edition, inputs_.auditUploadEnabled)));
  consent_->setWordWrap(true);
  consent_->setFont(FontUI());
  // The paragraph can be neither selected nor clicked; a link in it would not open.
  consent_->setTextInteractionFlags(Qt::NoTextInteraction);
  consent_->setOpenExternalLinks(false);
  body->addWidget(consent_);

  QLabel* label = PlainLabel(QString::fromStdString(breakglass::JustificationLabel(inputs_.edition)), content);
  label->setFont(FontLabel());
  body->addWidget(label);
  editor_ = new QPlainTextEdit(content);
  editor_->setObjectName("justification");
  editor_->setFont(FontUI());
  editor_->setMinimumHeight(56);
  editor_->setMaximumHeight(80);
  // Tab moves on to the next control instead of typing a tab character, so the sheet can be worked
  // from the keyboard.
  editor_->setTabChangesFocus(true);
  body->addWidget(editor_);
  // refresh uses submit_, which is created further down. The editor's text must therefore not be
  // set in this constructor before the footer exists.
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });

  QLabel* caption = PlainLabel(tr("Auto-expires after"), content);
  caption->setFont(FontLabel());
  body->addWidget(caption);
  auto* chipRow = new QHBoxLayout;
  chipRow->setSpacing(6);
  for (const auto& option : breakglass::OfferedTtlOptions(inputs_.maxSessionSeconds)) {
    auto* chip = new QPushButton(QString::fromUtf8(option.label), content);
    chip->setCheckable(true);
    // Push buttons in a dialog are auto-default unless told otherwise; without this, Return could
    // press a chip and change the duration.
    chip->setAutoDefault(false);
    chip->setFixedHeight(26);
    chip->setFont(FontUI());
    // refresh finds the selected chip by comparing this property with ttlSeconds_, so it must hold
    // the same number that the click handler passes on.
    chip->setProperty("seconds", static_cast<qlonglong>(option.seconds));
    int64_t seconds = option.seconds;
    connect(chip, &QPushButton::clicked, this, [this, seconds] { selectTtl(seconds); });
    chipRow->addWidget(chip);
    chips_.push_back(chip);
  }
  chipRow->addStretch();
  body->addLayout(chipRow);

  auto* helper = new FilledBand([](const ThemePalette& t) { return ToQColor(t.surface().bgAlt); }, std::nullopt, content);
  auto* helperRow = new QHBoxLayout(helper);
  helperRow->setContentsMargins(10, 8, 10, 8);
  helperRow->setSpacing(8);
  auto* fingerprint = new SymbolView(Icons::fingerprint, QColor(), 14, helper);
  helperRow->addWidget(fingerprint);
  QLabel* helperText =
      PlainLabel(tr("Touch ID will be required. After expiry, deny rules re-engage automatically."), helper);
  helperText->setFont(FontSmall());
  helperText->setWordWrap(true);
  helperRow->addWidget(helperText, 1);
  body->addWidget(helper);
  column->addWidget(content);

  auto* footer = new FilledBand([](const ThemePalette& t) { return ToQColor(t.surface().bgAlt); }, std::nullopt, this);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(18, 12, 18, 12);
  footerRow->setSpacing(8);
  footerRow->addStretch();
  cancel_ = DefaultButton(tr("Cancel"), {}, footer);
  // Created without text; refresh writes the duration into it.
  submit_ = DangerButton(QString(), true, {}, footer);
  footerRow->addWidget(cancel_);
  footerRow->addWidget(submit_);
  column->addWidget(footer);

  // The local pointers are captured by value because this runs again after the constructor has
  // returned. The symbols were created with invalid colours and get their real ones here. chips_
  // is read through this, so the painter is added after the loop that fills it.
  painters->add([=, this](const ThemePalette& t) {
    const QColor bad = ToQColor(t.semantic().bad);
    const QColor dim = ToQColor(t.text().textDim);
    warning->setColor(bad);
    SetTextColour(title, bad);
    SetTextColour(consent_, ToQColor(t.text().text));
    SetTextColour(label, dim);
    SetTextColour(caption, dim);
    fingerprint->setColor(dim);
    SetTextColour(helperText, dim);
    // QColor::name() alone drops the alpha, so the border and text colours are written as HexArgb
    // to keep any transparency.
    editor_->setStyleSheet(QString("QPlainTextEdit{background:%1;border:1px solid %2;border-radius:6px;color:%3}")
                               .arg(ToQColor(t.surface().bgAlt).name(), ToQColor(t.text().border).name(QColor::HexArgb),
                                    ToQColor(t.text().text).name(QColor::HexArgb)));
    const QString chipStyle =
        QString("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:6px;padding:0 12px}"
                "QPushButton:checked{background:%4;color:white;border:none}")
            .arg(ToQColor(t.surface().bgAlt).name(), ToQColor(t.text().text).name(QColor::HexArgb),
                 ToQColor(t.text().border).name(QColor::HexArgb), bad.name());
    for (QPushButton* chip : chips_) chip->setStyleSheet(chipStyle);
  });

  connect(cancel_, &QAbstractButton::clicked, this, [this] { reject(); });
  connect(submit_, &QAbstractButton::clicked, this, [this] {
    // The text is read and tested afresh at the click, so the handler does not rely on the
    // button's enabled state alone.
    std::string typed = editor_->toPlainText().toStdString();
    if (!breakglass::CanSubmit(typed, inputs_.edition)) return;
    std::string justification = breakglass::EffectiveJustification(typed, inputs_.edition);
    // Taken before accept(), like the justification, so nothing that runs on closing can change
    // what is requested.
    int64_t seconds = ttlSeconds_;
    // The sheet closes first; the request follows.
    accept();
    if (onSubmit_) onSubmit_(justification, seconds);
  });
  // The first call checks the initial chip and gives the submit button its text and enabled state;
  // until then the button is blank.
  refresh();
  // Measured last, when the consent text, the chips and the button's text are all in place.
  FitSheetHeight(this);
}

QSize BreakGlassDialog::sizeHint() const { return SizeAtFixedWidth(*this, QDialog::sizeHint()); }

// A click on a checkable button toggles it, so clicking the chip already selected would uncheck
// it. The refresh puts the check back, which makes the chips behave like radio buttons.
void BreakGlassDialog::selectTtl(int64_t seconds) {
  ttlSeconds_ = seconds;
  refresh();
}

void BreakGlassDialog::refresh() {
  // With ttlSeconds_ at 900, only a chip whose property is 900 ends up checked. If no chip has the
  // value, all are unchecked while the button still names the duration.
  for (QPushButton* chip : chips_) chip->setChecked(chip->property("seconds").toLongLong() == ttlSeconds_);
  submit_->setText(tr("Enable for ") + QString::fromStdString(breakglass::TtlLabel(ttlSeconds_)));
  submit_->setEnabled(breakglass::CanSubmit(editor_->toPlainText().toStdString(), inputs_.edition));
  // The text differs in width from one duration to the next, so the layout is told to ask for the
  // button's size again.
  submit_->updateGeometry();
}

}  // namespace vantorell::menu
