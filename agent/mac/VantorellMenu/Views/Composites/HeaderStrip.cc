/*
 * Lays out one horizontal strip whose parts are made in the constructor and afterwards shown,
 * hidden or refilled. update() stores the model and pushes it into the widgets; the constructor
 * ends by calling it with the default model, so the strip starts out consistent. The error pill is
 * the most involved part: its width and its cut text come from fitError(), which runs at each
 * update and again when the label is resized. Colours follow two paths: recolour() sets those held
 * by labels and icons, while the paint handlers read the theme at each paint.
 */
#include "VantorellMenu/Views/Composites/HeaderStrip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/BannerMotion.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/KeyValueRow.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/StatusDot.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// The error pill's widest; past it the message is cut and read in full in
// the pill's tooltip.
constexpr int kErrorPillMaxWidth = 440;

// The switch has no default, so a compiler can warn when a state is added. The return after it
// catches a value outside the enum and shows it as stopped.
StatusKind KindFor(DaemonHealthState s) {
  switch (s) {
    case DaemonHealthState::healthy: return StatusKind::healthy;
    case DaemonHealthState::degraded: return StatusKind::degraded;
    case DaemonHealthState::stopped: return StatusKind::stopped;
  }
  return StatusKind::stopped;
}

// A capsule (or rounded rectangle) behind a row of content.
class Capsule : public QWidget {
 public:
  // An empty stroke means no outline, and a negative radius asks for fully round ends, worked out
  // from the height at paint time. The colours are functions of the theme, so a repaint picks up
  // the current scheme without the capsule being told.
  Capsule(std::function<QColor(const ThemePalette&)> fill, std::function<QColor(const ThemePalette&)> stroke,
          double radius, QWidget* parent = nullptr)
      : QWidget(parent), fill_(std::move(fill)), stroke_(std::move(stroke)), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    ThemePalette theme = ThemePalette::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 0.5-wide pen falls outside the path, so the inset of 0.25 keeps the outline
    // inside the widget. At a height of 22, r is 21.5 high and a negative radius becomes 10.75.
    QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    double radius = radius_ < 0 ? r.height() / 2 : radius_;
    p.setBrush(fill_(theme));
    p.setPen(stroke_ ? QPen(stroke_(theme), 0.5) : QPen(Qt::NoPen));
    p.drawRoundedRect(r, radius, radius);
  }

 private:
  std::function<QColor(const ThemePalette&)> fill_, stroke_;
  double radius_;
};

// A circle of 6 by 6 in the theme's bad colour; the strip's blink timer changes its opacity.
class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(6, 6); }
  void setOpacity(double opacity) {
    opacity_ = opacity;
    QWidget::update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(ThemePalette::of(this).semantic().bad, opacity_));
    p.drawEllipse(QRectF(0, 0, 6, 6));
  }

 private:
  double opacity_ = 1.0;
};

}  // namespace

HeaderStrip::HeaderStrip(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(18);

  auto* daemonBlock = new QWidget(this);
  auto* daemonRow = new QHBoxLayout(daemonBlock);
  daemonRow->setContentsMargins(0, 0, 0, 0);
  daemonRow->setSpacing(8);
  dot_ = new StatusDot(StatusKind::stopped, daemonBlock);
  daemon_ = PlainLabel(QString(), daemonBlock);
  daemon_->setFont(SystemFont(12, QFont::DemiBold));
  daemonRow->addWidget(dot_, 0, Qt::AlignVCenter);
  daemonRow->addWidget(daemon_, 0, Qt::AlignVCenter);
  row->addWidget(daemonBlock, 0, Qt::AlignVCenter);

  personalDivider_ = new HairlineView(Qt::Vertical, this);
  personalDivider_->setFixedHeight(30);
  row->addWidget(personalDivider_, 0, Qt::AlignVCenter);
  personalBadge_ = new Capsule([](const ThemePalette&) { return ToQColor(tokens::kAccentBlue, 0.15); }, nullptr, -1,
                               this);
  auto* badgeRow = new QHBoxLayout(personalBadge_);
  badgeRow->setContentsMargins(8, 3, 8, 3);
  badgeRow->setSpacing(4);
  // Made without a parent; adding it to the badge's layout gives it one.
  badgeRow->addWidget(new SymbolView(QStringLiteral("person.fill"), ToQColor(tokens::kAccentBlue), 10));
  QLabel* personal = PlainLabel(tr("Personal"), personalBadge_);
  personal->setFont(SystemFont(10, QFont::Medium));
  SetTextColour(personal, ToQColor(tokens::kAccentBlue));
  badgeRow->addWidget(personal);
  row->addWidget(personalBadge_, 0, Qt::AlignVCenter);

  orgDivider_ = new HairlineView(Qt::Vertical, this);
  orgDivider_->setFixedHeight(30);
  row->addWidget(orgDivider_, 0, Qt::AlignVCenter);
  orgPolicy_ = new KeyValueRow(QStringLiteral("ORG POLICY"), QString(), this);
  row->addWidget(orgPolicy_, 0, Qt::AlignVCenter);

  errorPill_ = new Capsule([](const ThemePalette& t) { return ToQColor(t.semantic().bad, 0.12); },
                           [](const ThemePalette& t) { return ToQColor(t.semantic().bad, 0.4); }, -1, this);
  errorPill_->setMaximumWidth(kErrorPillMaxWidth);
  auto* errorRow = new QHBoxLayout(errorPill_);
  errorRow->setContentsMargins(8, 3, 8, 3);
  errorRow->setSpacing(6);
  // Coloured by recolour(), here and at every change of scheme.
  errorIcon_ = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), QColor(), 11);
  errorRow->addWidget(errorIcon_);
  error_ = PlainLabel(QString(), errorPill_);
  error_->setFont(SystemFont(11, QFont::Medium));
  // Ignored takes the text's width out of the layout's size hint. A long message then cannot widen
  // the strip, and fitError() can read the pill's width without the message from that same hint.
  error_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Lets eventFilter() see the label being resized, which is when the real room for the text is
  // known.
  error_->installEventFilter(this);
  errorRow->addWidget(error_, 1);
  auto* dismiss = new QToolButton(errorPill_);
  dismiss->setAutoRaise(true);
  dismiss->setCursor(Qt::PointingHandCursor);
  dismiss->setFixedSize(14, 14);
  SetPlainToolTip(dismiss, tr("Dismiss"));
  connect(dismiss, &QToolButton::clicked, this, [this] {
    if (actions_.onDismissError) actions_.onDismissError();
  });
  dismissError_ = dismiss;
  errorRow->addWidget(dismiss);
  row->addWidget(errorPill_, 1, Qt::AlignVCenter);
  errorPill_->hide();  // until a message comes

  // Room goes to the pill first, up to its width; then to the spacer.
  row->addStretch(0);

  countdown_ = new QWidget(this);
  auto* countdownRow = new QHBoxLayout(countdown_);
  countdownRow->setContentsMargins(0, 0, 0, 0);
  countdownRow->setSpacing(8);
  auto* pill = new Capsule([](const ThemePalette& t) { return ToQColor(t.semantic().bad, 0.13); },
                           [](const ThemePalette& t) { return ToQColor(t.semantic().bad, 0.45); }, 11, countdown_);
  auto* pillRow = new QHBoxLayout(pill);
  pillRow->setContentsMargins(8, 3, 8, 3);
  pillRow->setSpacing(6);
  countdownDot_ = new Dot(pill);
  pillRow->addWidget(countdownDot_, 0, Qt::AlignVCenter);
  countdownLabel_ = PlainLabel(QString(), pill);
  QFont mono = SystemFont(11, QFont::Bold);
  mono.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  mono.setStyleHint(QFont::Monospace, QFont::PreferDefault);
  countdownLabel_->setFont(mono);
  pillRow->addWidget(countdownLabel_);
  countdownRow->addWidget(pill);
  endNow_ = DangerButton(tr("End now"), false, QString(), countdown_);
  connect(endNow_, &QAbstractButton::clicked, this, [this] {
    if (actions_.onEndNowTap) actions_.onEndNowTap();
  });
  countdownRow->addWidget(endNow_);
  row->addWidget(countdown_, 0, Qt::AlignVCenter);

  breakGlass_ = DangerButton(tr("Break-glass\u2026"), false, Icons::warning, this);
  connect(breakGlass_, &QAbstractButton::clicked, this, [this] {
    if (actions_.onBreakGlassTap) actions_.onBreakGlassTap();
  });
  row->addWidget(breakGlass_, 0, Qt::AlignVCenter);

  // The countdown's dot pulses between full and 30 % while it is shown.
  blink_ = new QTimer(this);
  // One toggle every 600 ms, so a whole pulse takes 1.2 seconds.
  blink_->setInterval(600);
  connect(blink_, &QTimer::timeout, this, [this] {
    blinkOn_ = !blinkOn_;
    // The member is a plain QWidget* because Dot is local to this file. The cast relies on it
    // being set to nothing but a Dot.
    static_cast<Dot*>(countdownDot_)->setOpacity(blinkOn_ ? 1.0 : 0.3);
  });

  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Has to come last: it touches the widgets made above and the blink timer.
  update(model_);
}

// Hides QWidget::update(), so a plain repaint must be asked for by its qualified name, as at the
// end of this method. The model is stored first because fitError() and paintEvent() read model_,
// not the argument.
void HeaderStrip::update(const HeaderStripModel& model) {
  model_ = model;
  dot_->setKind(KindFor(model.daemon));
  daemon_->setText(QString::fromStdString(model.daemonText));
  personalDivider_->setVisible(model.showPersonalBadge);
  personalBadge_->setVisible(model.showPersonalBadge);
  orgDivider_->setVisible(model.orgPolicy.has_value());
  orgPolicy_->setVisible(model.orgPolicy.has_value());
  orgPolicy_->setValue(QString::fromStdString(model.orgPolicy.value_or(std::string())));
  // The pill moves only when a message appears or goes away; replacing one message by another just
  // changes the text. On the way out, hiding is left to the callback given to leave(), so that it
  // is not cut short from here.
  if (model.errorMessage.has_value() != errorShown_) {
    errorShown_ = model.errorMessage.has_value();
    if (errorShown_) {
      BannerMotion::enter(errorPill_);
    } else {
      BannerMotion::leave(errorPill_, [pill = errorPill_] { pill->hide(); });
    }
  }
  QString error = QString::fromStdString(model.errorMessage.value_or(std::string()));
  fitError();
  SetPlainToolTip(errorPill_, error);
  bool counting = model.breakGlass == HeaderStripModel::BreakGlassAction::countdown;
  countdown_->setVisible(counting);
  countdownLabel_->setText(QString::fromStdString(model.countdownText));
  endNow_->setEnabled(model.endNowEnabled);
  // Started only if it is not running, because start() on a running QTimer begins the interval
  // again. Updates less than 600 ms apart would then keep the dot from toggling.
  if (counting && !blink_->isActive()) {
    blinkOn_ = true;
    static_cast<Dot*>(countdownDot_)->setOpacity(1.0);
    blink_->start();
  } else if (!counting) {
    blink_->stop();
  }
  // The button is shown in both start states and greyed out in startDisabled. During a countdown
  // it is hidden and the countdown block stands in its place.
  bool start = model.breakGlass == HeaderStripModel::BreakGlassAction::start ||
               model.breakGlass == HeaderStripModel::BreakGlassAction::startDisabled;
  breakGlass_->setVisible(start);
  breakGlass_->setEnabled(model.breakGlass == HeaderStripModel::BreakGlassAction::start);
  recolour();
  QWidget::update();
}

QString HeaderStrip::daemonText() const { return daemon_->text(); }
// isHidden() reads the widget's own flag, whereas isVisible() would also be false while the window
// is not on screen.
bool HeaderStrip::personalBadgeShown() const { return !personalBadge_->isHidden(); }
QString HeaderStrip::orgPolicyText() const { return orgPolicy_->isHidden() ? QString() : orgPolicy_->valueText(); }
QString HeaderStrip::errorText() const {
  // The model's: a pill on its way out shows a message no longer current.
  return QString::fromStdString(model_.errorMessage.value_or(std::string()));
}
QString HeaderStrip::errorShownText() const { return error_->text(); }

void HeaderStrip::fitError() {
  const QString error = QString::fromStdString(model_.errorMessage.value_or(std::string()));
  const QFontMetrics metrics(error_->font());
  // The pill's own width without the message (whose label asks for none).
  const int chrome = errorPill_->layout()->sizeHint().width();
  // Two pixels to spare, so a message that fits is never cut.
  errorPill_->setMaximumWidth(std::min(kErrorPillMaxWidth, chrome + metrics.horizontalAdvance(error) + 2));
  // A label without a width yet gets the most it could have, 440 - 45 = 395 in the same example.
  // The resize that follows cuts the text again to the real width.
  const int room = error_->width() > 0 ? error_->width() : kErrorPillMaxWidth - chrome;
  error_->setText(metrics.elidedText(error, Qt::ElideRight, room));
}

bool HeaderStrip::eventFilter(QObject* watched, QEvent* event) {
  // fitError() can itself cause a resize and so be called again. Its width limit depends on the
  // message, the font and the layout's hint but not on the label's width, so the two settle
  // instead of chasing each other.
  if (watched == error_ && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) fitError();
  return QWidget::eventFilter(watched, event);
}

QString HeaderStrip::errorToolTip() const { return errorPill_->toolTip(); }
Qt::TextFormat HeaderStrip::errorTextFormat() const { return error_->textFormat(); }
QString HeaderStrip::countdownText() const { return countdown_->isHidden() ? QString() : countdownLabel_->text(); }

void HeaderStrip::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  SetTextColour(daemon_, ToQColor(theme.text().text));
  SetTextColour(error_, ToQColor(theme.semantic().bad));
  SetTextColour(countdownLabel_, ToQColor(theme.semantic().bad));
  const QColor bad = ToQColor(theme.semantic().bad);
  // The icon starts with an invalid colour, so the first call gets past this check. Later calls,
  // one per update(), skip drawing the cross again unless the bad colour changed. Anything that
  // must run each time belongs above this line.
  if (errorIcon_->color() == bad) return;
  errorIcon_->setColor(bad);
  // Twice the button's side of 14; a margin of 6 leaves the cross the middle 16 by 16.
  QPixmap px(28, 28);
  px.fill(Qt::transparent);
  QPainter p(&px);
  p.setRenderHint(QPainter::Antialiasing);
  PaintSymbol(p, QStringLiteral("xmark"), QRectF(6, 6, 16, 16), bad);
  // Painting has to finish before the pixmap is shared with the icon.
  p.end();
  dismissError_->setIcon(QIcon(px));
}

void HeaderStrip::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
}

void HeaderStrip::showEvent(QShowEvent* event) {
  // Looks the theme up once more before the strip is painted; if the bad colour is the same, the
  // icons are left alone.
  recolour();
  QWidget::showEvent(event);
}

void HeaderStrip::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  QColor background = ToQColor(theme.surface().bgAlt);
  QColor hairline = ToQColor(theme.text().border);
  // The tint is translucent, so the normal background goes down first; without it, whatever lies
  // behind the strip would show through. The hairline is painted last because the background fill
  // covers the whole rectangle.
  if (model_.tinted) {
    p.fillRect(rect(), ToQColor(theme.surface().bg));
    background = ToQColor(theme.semantic().bad, theme.isDark() ? 0.12 : 0.06);
    hairline = ToQColor(theme.semantic().bad, 0.33);
  }
  p.fillRect(rect(), background);
  p.fillRect(BottomHairline(this), hairline);
}

}  // namespace vantorell::menu
