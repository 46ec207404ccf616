/*
 * Builds the widgets a settings pane is put together from. Rows are handed to a SettingsGroup,
 * which keeps one hairline per row, works out again which of them show when a row is added, shown
 * or hidden, and paints the card behind them. A SettingsRow sets a label and hint beside a
 * control, and a SettingsStepper reports clicks on its arrows through valueChanged(). Text colours
 * are read once, at construction; the card's colours are read at each paint.
 */
#include "VantorellMenu/Views/Settings/SettingsBlocks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {

PaneTitle::PaneTitle(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
  ThemePalette palette = ThemePalette::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 18);
  column->setSpacing(4);
  QLabel* heading = PlainLabel(title, this);
  heading->setObjectName("paneTitle");
  heading->setFont(SystemFont(18, QFont::DemiBold));
  SetTextColour(heading, ToQColor(palette.text().text));
  column->addWidget(heading);
  if (!subtitle.isEmpty()) {
    QLabel* sub = PlainLabel(subtitle, this);
    sub->setFont(FontSmall());
    SetTextColour(sub, ToQColor(palette.text().textDim));
    column->addWidget(sub);
  }
}

SettingsGroup::SettingsGroup(const QString& title, QWidget* parent) : QWidget(parent) {
  ThemePalette palette = ThemePalette::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 20);
  column->setSpacing(6);
  title_ = PlainLabel(title.toUpper(), this);
  title_->setFont(SystemFont(10, QFont::DemiBold));
  SetTextColour(title_, ToQColor(palette.text().textDim));
  column->addWidget(title_);
  card_ = new QWidget(this);
  cardLayout_ = new QVBoxLayout(card_);
  cardLayout_->setContentsMargins(0, 0, 0, 0);
  cardLayout_->setSpacing(0);
  column->addWidget(card_);
}

QString SettingsGroup::shownTitle() const { return title_->text(); }

// Each row gets a hairline above it, the first row included, and both lists grow together so that
// one index serves both. The row is watched from here on, so showing or hiding it later needs no
// call to the group.
void SettingsGroup::addRow(QWidget* row) {
  auto* hairline = new HairlineView(Qt::Horizontal, card_, 14);
  cardLayout_->addWidget(hairline);
  hairlines_.push_back(hairline);
  row->setParent(card_);
  cardLayout_->addWidget(row);
  rows_.push_back(row);
  row->installEventFilter(this);
  placeHairlines();
}

// A row's hairline shows when the row shows and a shown row comes before it.
void SettingsGroup::placeHairlines() {
  // With rows shown, hidden, shown, only the third hairline is set visible: the first has nothing
  // above it, and shownAbove stays true past the hidden row. isVisibleTo() gives the right answer
  // even before the window is on screen, when isVisible() would be false.
  bool shownAbove = false;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const bool shown = rows_[i]->isVisibleTo(card_);
    hairlines_[i]->setVisible(shown && shownAbove);
    shownAbove = shownAbove || shown;
  }
}

int SettingsGroup::dividerCount() const {
  int n = 0;
  for (QWidget* h : hairlines_) n += h->isVisibleTo(card_) ? 1 : 0;
  return n;
}

bool SettingsGroup::eventFilter(QObject* watched, QEvent* event) {
  // These two events reach a row when its own visibility changes, even while the window is hidden.
  // The hairlines are not watched, so changing them here does not start the filter again.
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) placeHairlines();
  return QWidget::eventFilter(watched, event);
}

void SettingsGroup::paintEvent(QPaintEvent*) {
  ThemePalette palette = ThemePalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen is 0.5 wide and centred on the path, so an inset of half that, 0.25, keeps the whole
  // border inside the card's rectangle.
  QRectF r = QRectF(card_->geometry()).adjusted(0.25, 0.25, -0.25, -0.25);
  QPainterPath path;
  path.addRoundedRect(r, 8, 8);
  p.fillPath(path, ToQColor(palette.surface().bg));
  p.setPen(QPen(ToQColor(palette.text().border), 0.5));
  p.drawPath(path);
}

SettingsRow::SettingsRow(const QString& label, const QString& hint, QWidget* control, QWidget* parent)
    : QWidget(parent), control_(control) {
  ThemePalette palette = ThemePalette::of(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 9, 14, 9);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  label_ = PlainLabel(label, this);
  label_->setFont(FontUI());
  SetTextColour(label_, ToQColor(palette.text().text));
  texts->addWidget(label_);
  hint_ = PlainLabel(hint, this);
  hint_->setFont(FontSmall());
  hint_->setWordWrap(true);
  SetTextColour(hint_, ToQColor(palette.text().textDim));
  hintLine_ = new QHBoxLayout;
  hintLine_->setSpacing(4);
  // The hint takes the width its text wants before anything after it does,
  // and wraps only when the line is too short for it.
  hintLine_->addWidget(hint_, 1);
  hintLine_->addStretch(0);
  // Comes after the font is set, because setHint() measures the text with it.
  setHint(hint);
  texts->addLayout(hintLine_);
  row->addLayout(texts, 1);
  if (control_) row->addWidget(control_, 0, Qt::AlignVCenter);
}

QString SettingsRow::label() const { return label_->text(); }

void SettingsRow::addToHintLine(QWidget* widget) {
  widget->setParent(this);
  // The last item of the line is the stretch, so inserting at count() - 1 puts widgets after the
  // hint in the order they are added.
  hintLine_->insertWidget(hintLine_->count() - 1, widget);
}
QString SettingsRow::hint() const { return hint_->isVisibleTo(this) ? hint_->text() : QString(); }

void SettingsRow::setHint(const QString& hint) {
  hint_->setText(hint);
  // Capping the label at its one-line width keeps added widgets close behind the text instead of
  // at the far end.
  hint_->setMaximumWidth(hint_->fontMetrics().horizontalAdvance(hint) + 1);
  hint_->setVisible(!hint.isEmpty());
}

SettingsStepper::SettingsStepper(int64_t value, int64_t minimum, int64_t maximum, const QString& suffix,
                                 QWidget* parent)
    : QWidget(parent), value_(value), minimum_(minimum), maximum_(maximum), suffix_(suffix) {
  ThemePalette palette = ThemePalette::of(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  text_ = PlainLabel(text(), this);
  text_->setFont(FontUI());
  text_->setMinimumWidth(40);
  text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetTextColour(text_, ToQColor(palette.text().text));
  row->addWidget(text_);
  auto* arrows = new QVBoxLayout;
  arrows->setSpacing(0);
  up_ = new QToolButton(this);
  up_->setArrowType(Qt::UpArrow);
  up_->setAccessibleName(tr("Increment"));
  down_ = new QToolButton(this);
  down_->setArrowType(Qt::DownArrow);
  down_->setAccessibleName(tr("Decrement"));
  for (QToolButton* b : {up_, down_}) {
    b->setFixedSize(18, 11);
    b->setAutoRaise(true);
    arrows->addWidget(b);
  }
  row->addLayout(arrows);
  connect(up_, &QToolButton::clicked, this, [this] { step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
}

QString SettingsStepper::text() const {
  QString number = QString::number(static_cast<qlonglong>(value_));
  return suffix_.isEmpty() ? number : number + ' ' + suffix_;
}

// Takes the value as given, without clamping or a signal, so loading a value from code does not
// set off valueChanged().
void SettingsStepper::setValue(int64_t value) {
  value_ = value;
  text_->setText(text());
}

void SettingsStepper::step(int64_t delta) {
  // A stored value outside the range first steps back into it.
  int64_t next = value_ < minimum_ ? minimum_ : value_ > maximum_ ? maximum_ : value_;
  // In a range of 1 to 90, a stored 100 becomes 90 on either arrow: Down does not go on to 89,
  // because value_ was above the maximum. A stored 90 becomes 89 on Down, while Up leaves it alone
  // and no signal is sent.
  if (delta > 0 && next < maximum_ && value_ >= minimum_) ++next;
  if (delta < 0 && next > minimum_ && value_ <= maximum_) --next;
  if (next == value_) return;
  setValue(next);
  emit valueChanged(next);
}

}  // namespace vantorell::menu
