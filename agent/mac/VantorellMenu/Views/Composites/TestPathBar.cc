/*
 * Turns the field's text and the result last handed in into one result line. A change of the text
 * renders at once with the stored result and then emits inputChanged, to which the listener can
 * answer with setResult(), which stores the new result and renders again. render() alone decides
 * which labels show. recolour() applies the scheme in effect and ends in render(), because the
 * action chip's colours depend on both scheme and result.
 */
#include "VantorellMenu/Views/Composites/TestPathBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// HexArgb writes #AARRGGBB, which Qt style sheets read with the alpha first. The default name()
// would drop the alpha and paint the chip's 0.12 fill solid.
QString Css(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

TestPathBar::TestPathBar(const QString& placeholder, QWidget* extra, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("testPathBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 8, 14, 8);
  row->setSpacing(8);
  // Built without a colour; recolour() sets it at the end of the constructor.
  icon_ = new SymbolView(Icons::search, QColor(), 11, this);
  row->addWidget(icon_);
  label_ = PlainLabel(QStringLiteral("Test path"), this);
  label_->setFont(FontSmall());
  row->addWidget(label_);

  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("testPathField"));
  field_->setPlaceholderText(placeholder);
  field_->setFont(FontMonoBody());
  field_->setFrame(false);
  row->addWidget(field_, 1);
  // Adding it to the layout makes the bar its parent, and so its owner.
  if (extra) row->addWidget(extra);

  // The result labels share one host, so hiding it frees their width and the row's spacing before
  // them.
  resultHost_ = new QWidget(this);
  auto* result = new QHBoxLayout(resultHost_);
  result->setContentsMargins(0, 0, 0, 0);
  result->setSpacing(6);
  matches_ = PlainLabel(QString::fromUtf8(TestPathResult::kMatchesLabel.data(),
                                          static_cast<int>(TestPathResult::kMatchesLabel.size())),
                        resultHost_);
  matches_->setFont(FontSmall());
  number_ = PlainLabel({}, resultHost_);
  QFont mono = FontMonoBody();
  mono.setWeight(QFont::DemiBold);
  number_->setFont(mono);
  chip_ = PlainLabel({}, resultHost_);
  QFont chipFont = FontSmall();
  chipFont.setWeight(QFont::DemiBold);
  chip_->setFont(chipFont);
  chip_->setObjectName(QStringLiteral("actionChip"));
  qualifier_ = PlainLabel({}, resultHost_);
  qualifier_->setFont(FontSmall());
  miss_ = PlainLabel({}, resultHost_);
  miss_->setFont(FontSmall());
  for (QLabel* l : {matches_, number_, chip_, qualifier_, miss_}) result->addWidget(l);
  row->addWidget(resultHost_);

  // textChanged also fires for setText(), so setInput() takes this same path; setting the text the
  // field already has emits nothing.
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    render();
    emit inputChanged(text);
  });
  // Comes last because it and render() use the child pointers set above.
  recolour();
}

void StyleTestBarField(QLineEdit* field, const ThemePalette& theme) {
  field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 0.5px solid %3; "
                                      "border-radius: 5px; padding: 3px 8px; }")
                           .arg(Css(ToQColor(theme.surface().bgAlt)), Css(ToQColor(theme.text().text)),
                                Css(ToQColor(theme.text().border))));
}

void TestPathBar::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  const QColor dim = ToQColor(theme.text().textDim);
  icon_->setColor(dim);
  SetTextColour(label_, dim);
  StyleTestBarField(field_, theme);
  SetTextColour(matches_, dim);
  SetTextColour(number_, ToQColor(theme.text().text));
  SetTextColour(qualifier_, ToQColor(theme.text().textFaint));
  SetTextColour(miss_, ToQColor(theme.semantic().warn));
  // The chip's colours are written into a style sheet by render(), so a new scheme reaches the
  // chip only through this call.
  render();
}

void TestPathBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new parent can bring another palette, so a move is treated like a change of scheme.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
}

QString TestPathBar::input() const { return field_->text(); }

void TestPathBar::setInput(const QString& text) { field_->setText(text); }

void TestPathBar::setResult(const std::optional<PolicyTestSimulator::Hit>& hit, bool approximate, bool volumesCut,
                            std::optional<std::string> unavailable) {
  // Kept and not just drawn, since typing and scheme changes render again without a new result.
  hit_ = hit;
  approximate_ = approximate;
  volumesCut_ = volumesCut;
  unavailable_ = std::move(unavailable);
  render();
}

void TestPathBar::render() {
  const std::string input = field_->text().toStdString();
  // A reason why nothing can be tested wins over a stored hit, which is then ignored.
  result_ = unavailable_ ? TestPathResult::unavailable(input, *unavailable_)
                         : TestPathResult::of(input, hit_, approximate_, volumesCut_);
  bool isHit = result_.kind == TestPathResult::Kind::hit;
  bool isMiss = result_.kind == TestPathResult::Kind::miss || result_.kind == TestPathResult::Kind::unavailable;
  for (QLabel* l : {matches_, number_, chip_, qualifier_}) l->setVisible(isHit);
  miss_->setVisible(isMiss);
  // For a kind that is neither hit nor miss, both flags are false and the whole host goes. The
  // labels keep their old texts, which resultTexts() leaves out because they are hidden.
  resultHost_->setVisible(isHit || isMiss);
  if (isHit) {
    ThemePalette theme = ThemePalette::of(this);
    // One tone serves twice: in full for the chip's text and at 0.12 opacity for its fill.
    tokens::Rgba tone = result_.denies ? theme.semantic().bad : theme.semantic().ok;
    number_->setText(QString::fromStdString(result_.ruleNumber));
    chip_->setText(QString::fromStdString(result_.actionText));
    chip_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 2px 5px; }")
                             .arg(Css(ToQColor(tone)), Css(ToQColor(tone, 0.12))));
    qualifier_->setText(QString::fromStdString(result_.qualifier));
  }
  if (isMiss) miss_->setText(QString::fromStdString(result_.missText));
}

QStringList TestPathBar::resultTexts() const {
  QStringList out;
  for (QLabel* l : {matches_, number_, chip_, qualifier_, miss_}) {
    // isVisibleTo() asks whether the label would show if the bar did, so this also works before
    // the bar is on screen, where isVisible() would be false. A hidden host counts as hiding its
    // labels.
    if (l->isVisibleTo(this) && !l->text().isEmpty()) out << l->text();
  }
  return out;
}

void TestPathBar::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.fillRect(rect(), ToQColor(theme.surface().bg));
  // Drawn after the fill, which would otherwise cover it.
  p.fillRect(BottomHairline(this), ToQColor(theme.text().border));
}

}  // namespace vantorell::menu
