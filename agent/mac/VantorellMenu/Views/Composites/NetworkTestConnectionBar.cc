/*
 * Shows a test result in one of three states: the warning label, the group of hit labels, or
 * neither. Typed text leaves through inputChanged, and nothing in the bar reacts to it until the
 * owner answers with setResult(). The last result is kept in result_, because the action badge's
 * colours depend on both the result and the scheme, so recolour() has to apply it again.
 */
#include "VantorellMenu/Views/Composites/NetworkTestConnectionBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"

namespace vantorell::menu {
namespace {
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

NetworkTestConnectionBar::NetworkTestConnectionBar(QWidget* parent) : QWidget(parent) {
  setObjectName("networkTestBar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 8, 14, 8);
  row->setSpacing(8);
  icon_ = new SymbolView(Icons::search, QColor(), 11, this);
  row->addWidget(icon_);
  label_ = PlainLabel(Q(network_test_texts::kLabel), this);
  label_->setFont(FontSmall());
  row->addWidget(label_);

  field_ = new QLineEdit(this);
  field_->setObjectName("networkTestInput");
  field_->setFont(FontMonoBody());
  field_->setPlaceholderText(Q(network_test_texts::kPlaceholder));
  field_->setMinimumWidth(260);
  // textEdited is raised by typing and not by setText(). With textChanged, text set by the owner
  // would come straight back to it as a new input.
  connect(field_, &QLineEdit::textEdited, this, &NetworkTestConnectionBar::inputChanged);
  row->addWidget(field_, 1);

  noMatch_ = PlainLabel(Q(network_test_texts::kNoMatch), this);
  noMatch_->setObjectName("networkTestNoMatch");
  noMatch_->setFont(FontSmall());
  row->addWidget(noMatch_);

  // The four hit labels share one parent, so a single setVisible() shows or hides them together.
  hitRow_ = new QWidget(this);
  auto* hit = new QHBoxLayout(hitRow_);
  hit->setContentsMargins(0, 0, 0, 0);
  hit->setSpacing(6);
  matches_ = PlainLabel(Q(network_test_texts::kMatches), hitRow_);
  matches_->setFont(FontSmall());
  hit->addWidget(matches_);
  number_ = PlainLabel({}, hitRow_);
  number_->setObjectName("networkTestRuleNumber");
  QFont mono = FontMonoBody();
  mono.setWeight(QFont::DemiBold);
  number_->setFont(mono);
  hit->addWidget(number_);
  action_ = PlainLabel({}, hitRow_);
  action_->setObjectName("networkTestAction");
  QFont small = FontSmall();
  small.setWeight(QFont::DemiBold);
  action_->setFont(small);
  hit->addWidget(action_);
  fidelity_ = PlainLabel({}, hitRow_);
  fidelity_->setObjectName("networkTestFidelity");
  fidelity_->setFont(FontSmall());
  hit->addWidget(fidelity_);
  row->addWidget(hitRow_);
  row->addStretch(0);
  // The labels must exist before this point, since recolour() itself calls setResult().
  recolour();
  setResult({});
}

void NetworkTestConnectionBar::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  const QColor dim = ToQColor(theme.text().textDim);
  icon_->setColor(dim);
  SetTextColour(label_, dim);
  StyleTestBarField(field_, theme);
  SetTextColour(noMatch_, ToQColor(theme.semantic().warn));
  SetTextColour(matches_, dim);
  SetTextColour(number_, ToQColor(theme.text().text));
  SetTextColour(fidelity_, ToQColor(theme.text().textFaint));
  // The action badge has its colours written into a style sheet, so a new scheme reaches it only
  // by applying the stored result again.
  setResult(result_);
}

void NetworkTestConnectionBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new parent can bring another scheme with it, just as a palette change can.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
}

QString NetworkTestConnectionBar::text() const { return field_->text(); }

void NetworkTestConnectionBar::setText(const QString& text) {
  // Setting equal text would still move the cursor to the end, which would disturb typing when the
  // owner hands back what was just entered.
  if (field_->text() != text) field_->setText(text);
}

void NetworkTestConnectionBar::setResult(const NetworkTestResult& result) {
  // recolour() passes result_ itself, so the reference may name the very member being assigned;
  // the copy then leaves it unchanged.
  result_ = result;
  // The warning line says either that no rule matches or why no rule was
  // tested.
  const bool unavailable = result.kind == NetworkTestResult::Kind::unavailable;
  // One label serves both warnings. For a hit it gets the no-match text too, but the next line
  // hides it.
  noMatch_->setText(unavailable ? QString::fromStdString(result.unavailableLine) : Q(network_test_texts::kNoMatch));
  noMatch_->setVisible(result.kind == NetworkTestResult::Kind::noMatch || unavailable);
  hitRow_->setVisible(result.kind == NetworkTestResult::Kind::hit);
  // The hit labels keep the texts of the last hit while hitRow_ is hidden, so their text means
  // something only when the row is visible.
  if (result.kind != NetworkTestResult::Kind::hit) return;
  ThemePalette theme = ThemePalette::of(this);
  number_->setText(QString::fromStdString(result.ruleNumber));
  action_->setText(QString::fromStdString(result.actionText));
  // A deny is shown in the bad colour and other hits in the ok colour. The fill below is the same
  // colour at 12 percent, so text and background change together.
  const tokens::Rgba colour = result.isDeny ? theme.semantic().bad : theme.semantic().ok;
  action_->setStyleSheet(QString("QLabel{color:%1;background:%2;border-radius:4px;padding:2px 5px}")
                             .arg(ToQColor(colour).name(QColor::HexArgb), ToQColor(colour, 0.12).name(QColor::HexArgb)));
  fidelity_->setText(QString::fromStdString(result.fidelity));
  SetPlainToolTip(fidelity_, QString::fromStdString(result.fidelityHelp));
}

void NetworkTestConnectionBar::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  // The background goes first because it covers the whole rectangle and would paint over the
  // hairline.
  p.fillRect(rect(), ToQColor(theme.surface().bg));
  p.fillRect(BottomHairline(this), ToQColor(theme.text().border));
}

}  // namespace vantorell::menu
