#include "VantorellMenu/Views/Composites/TestPathBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

QString Css(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

TestPathBar::TestPathBar(const QString& placeholder, QWidget* extra, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("testPathBar"));
  ThemePalette theme = ThemePalette::of(parent ? parent : this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 8, 14, 8);
  row->setSpacing(8);
  row->addWidget(new SymbolView(Icons::search, ToQColor(theme.text().textDim), 11, this));
  QLabel* label = PlainLabel(QStringLiteral("Test path"), this);
  label->setFont(FontSmall());
  SetTextColour(label, ToQColor(theme.text().textDim));
  row->addWidget(label);

  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("testPathField"));
  field_->setPlaceholderText(placeholder);
  field_->setFont(FontMonoBody());
  field_->setFrame(false);
  field_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 0.5px solid %3; "
                                       "border-radius: 5px; padding: 3px 8px; }")
                            .arg(Css(ToQColor(theme.surface().bgAlt)), Css(ToQColor(theme.text().text)),
                                 Css(ToQColor(theme.text().border))));
  row->addWidget(field_, 1);
  if (extra) row->addWidget(extra);

  resultHost_ = new QWidget(this);
  auto* result = new QHBoxLayout(resultHost_);
  result->setContentsMargins(0, 0, 0, 0);
  result->setSpacing(6);
  matches_ = PlainLabel(QString::fromUtf8(TestPathResult::kMatchesLabel.data(),
                                          static_cast<int>(TestPathResult::kMatchesLabel.size())),
                        resultHost_);
  matches_->setFont(FontSmall());
  SetTextColour(matches_, ToQColor(theme.text().textDim));
  number_ = PlainLabel({}, resultHost_);
  QFont mono = FontMonoBody();
  mono.setWeight(QFont::DemiBold);
  number_->setFont(mono);
  SetTextColour(number_, ToQColor(theme.text().text));
  chip_ = PlainLabel({}, resultHost_);
  QFont chipFont = FontSmall();
  chipFont.setWeight(QFont::DemiBold);
  chip_->setFont(chipFont);
  chip_->setObjectName(QStringLiteral("actionChip"));
  qualifier_ = PlainLabel({}, resultHost_);
  qualifier_->setFont(FontSmall());
  SetTextColour(qualifier_, ToQColor(theme.text().textFaint));
  miss_ = PlainLabel({}, resultHost_);
  miss_->setFont(FontSmall());
  SetTextColour(miss_, ToQColor(theme.semantic().warn));
  for (QLabel* l : {matches_, number_, chip_, qualifier_, miss_}) result->addWidget(l);
  row->addWidget(resultHost_);

  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    render();
    emit inputChanged(text);
  });
  render();
}

QString TestPathBar::input() const { return field_->text(); }

void TestPathBar::setInput(const QString& text) { field_->setText(text); }

void TestPathBar::setResult(const std::optional<PolicyTestSimulator::Hit>& hit, bool approximate) {
  hit_ = hit;
  approximate_ = approximate;
  render();
}

void TestPathBar::render() {
  result_ = TestPathResult::of(field_->text().toStdString(), hit_, approximate_);
  bool isHit = result_.kind == TestPathResult::Kind::hit;
  bool isMiss = result_.kind == TestPathResult::Kind::miss;
  for (QLabel* l : {matches_, number_, chip_, qualifier_}) l->setVisible(isHit);
  miss_->setVisible(isMiss);
  resultHost_->setVisible(isHit || isMiss);
  if (isHit) {
    ThemePalette theme = ThemePalette::of(this);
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
    if (l->isVisibleTo(this) && !l->text().isEmpty()) out << l->text();
  }
  return out;
}

void TestPathBar::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.fillRect(rect(), ToQColor(theme.surface().bg));
  p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), ToQColor(theme.text().border));
}

}  // namespace vantorell::menu
