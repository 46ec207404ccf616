/*
 * Builds a one-row banner of icon, text and up to two buttons, and paints a tinted rounded ground
 * behind it. The row is built once from the banner handed in; after that only the cut of the text
 * and the icon's colour change. The text is first cut before the layout has placed the label, then
 * again by the event filter whenever the label's width changes. The tint comes from the severity
 * and stays fixed, while the icon follows the palette.
 */
#include "VantorellMenu/Views/Composites/AnnouncementBannerView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextLayout>
#include <QToolButton>

#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

constexpr int kMaxLines = 2;

// The text cut to `lines` lines of `width`, the last one elided.
QString FitLines(const QString& text, const QFont& font, int width, int lines) {
  // With no width to break lines at, the text goes back uncut.
  if (width <= 0) return text;
  QFontMetrics metrics(font);
  QTextLayout layout(text, font);
  layout.beginLayout();
  QString out;
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The line knows only positions in the text, so the characters are taken from the source
    // string.
    const QString piece = text.mid(line.textStart(), line.textLength());
    if (i == lines - 1 && line.textStart() + line.textLength() < text.size()) {
      // Elides everything from the start of the last line, not just the piece that fitted, so
      // there is too much for the width and the ellipsis appears. With two lines and 120
      // characters, a second line covering 40 to 85 ends before 120, so characters 40 to 120 are
      // elided.
      out += metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
    } else {
      // Pieces are joined without a break of their own; the label's word wrap breaks the result
      // again.
      out += piece;
    }
  }
  layout.endLayout();
  return out;
}

}  // namespace

QColor AnnouncementBannerView::tint(const std::string& severity) {
  switch (AnnouncementRules::styleFor(severity).tint) {
    case AnnouncementRules::SeverityStyle::Tint::red: return ToQColor(tokens::kSystemRed);
    case AnnouncementRules::SeverityStyle::Tint::yellow: return ToQColor(tokens::kSystemYellow);
    case AnnouncementRules::SeverityStyle::Tint::green: return ToQColor(tokens::kSystemGreen);
    case AnnouncementRules::SeverityStyle::Tint::gray: break;
  }
  // Gray leaves the switch and ends here, as would a value outside the four cases.
  return ToQColor(tokens::kSystemGrey);
}

AnnouncementBannerView::AnnouncementBannerView(const AnnouncementBanner& banner, std::function<void()> onDismiss,
                                               std::function<void(const QString&)> openLink, QWidget* parent)
    : QWidget(parent), banner_(banner), tint_(tint(banner.severity)) {
  setObjectName(QStringLiteral("AnnouncementBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  const auto style = AnnouncementRules::styleFor(banner.severity);
  icon_ = new SymbolView(QString::fromLatin1(style.symbol), ToQColor(ThemePalette::of(this).text().text), 14, this);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  text_ = PlainLabel(QString(), this);
  text_->setObjectName(QStringLiteral("announcementText"));
  text_->setWordWrap(true);
  text_->setToolTip(QString());
  row->addWidget(text_, 1, Qt::AlignVCenter);
  fitText();
  text_->installEventFilter(this);

  // A link the rules refuse gets no button at all, rather than a disabled one.
  if (AnnouncementRules::isAllowedLink(banner.link)) {
    const QString link = QString::fromStdString(banner.link);
    KitButton* open = DefaultButton(tr("Open"), {}, this);
    open->setObjectName(QStringLiteral("announcementOpen"));
    // The link is captured as a copy, so a later click does not depend on the caller's banner
    // still existing.
    connect(open, &QAbstractButton::clicked, this, [openLink = std::move(openLink), link] {
      if (openLink) openLink(link);
    });
    row->addWidget(open, 0, Qt::AlignVCenter);
  }
  if (banner.effectivelyDismissable()) {
    auto* dismiss = new QToolButton(this);
    dismiss->setObjectName(QStringLiteral("announcementDismiss"));
    dismiss->setAutoRaise(true);
    dismiss->setAccessibleName(tr("Dismiss"));
    dismiss->setIcon(QIcon());
    // The button's own icon stays empty and the symbol lies on it as a child that lets clicks
    // through. A 14 pixel symbol in an 18 pixel button sits centred at offset 2.
    auto* icon = new SymbolView(QStringLiteral("xmark.circle.fill"), ToQColor(tokens::kSystemGrey), 14, dismiss);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    dismiss->setFixedSize(18, 18);
    icon->move(2, 2);
    connect(dismiss, &QToolButton::clicked, this, [onDismiss = std::move(onDismiss)] {
      if (onDismiss) onDismiss();
    });
    row->addWidget(dismiss, 0, Qt::AlignVCenter);
  }
}

QSize AnnouncementBannerView::sizeHint() const {
  QSize hint = QWidget::sizeHint();
  return {std::max(hint.width(), 360), hint.height()};
}

void AnnouncementBannerView::fitText() {
  const QString full = QString::fromStdString(banner_.text);
  // A width of 40 or less counts as not laid out yet: 40 is cut for 300, 41 for 41.
  const int width = text_->width() > 40 ? text_->width() : 300;
  text_->setText(FitLines(full, text_->font(), width, kMaxLines));
  // Exactly as tall as the (at most two) lines need at this width, descenders
  // included; a label's height for a width never drops below its minimum, so
  // that is freed first.
  text_->setMinimumHeight(0);
  text_->setFixedHeight(text_->heightForWidth(width));
  SetPlainToolTip(text_, full);
}

void AnnouncementBannerView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (icon_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)) {
    icon_->setColor(ToQColor(ThemePalette::of(this).text().text));
  }
}

bool AnnouncementBannerView::eventFilter(QObject* watched, QEvent* event) {
  // The text is cut for the width the label got, once the row has placed it.
  if (watched == text_ && event->type() == QEvent::Resize &&
      static_cast<QResizeEvent*>(event)->oldSize().width() != text_->width()) {
    // Only a change of width gets here. fitText() sets the label's height, which resizes it again,
    // and reacting to that would repeat the work.
    fitText();
  }
  return QWidget::eventFilter(watched, event);
}

void AnnouncementBannerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The 1 pixel pen is centred on the path, so the half pixel inset keeps the whole border inside
  // the widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  QColor fill = tint_;
  fill.setAlphaF(0.15);
  p.fillPath(shape, fill);
  p.setPen(QPen(tint_, 1));
  p.drawPath(shape);
}

}  // namespace vantorell::menu
