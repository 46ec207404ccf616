#include "VantorellMenu/Views/Composites/NetfilterFirstRunBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Composites/TrailingButtons.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Popover/PopoverText.h"

namespace vantorell::menu {
namespace {

// The kit draws a subset of the platform's symbols, each state's among them;
// a name it lacks would show as a warning.
QString DrawableSymbol(const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  if (HasSymbol(wanted)) return wanted;
  return QStringLiteral("exclamationmark.triangle");
}

QColor TintColor(NetfilterFirstRunBannerText::Tint tint, double alpha = 1.0) {
  return ToQColor(tint == NetfilterFirstRunBannerText::Tint::red ? tokens::kSystemRed : tokens::kSystemOrange, alpha);
}

}  // namespace

NetfilterFirstRunBannerContent::NetfilterFirstRunBannerContent(const FirstRunUiState& state,
                                                               std::function<void()> onRetry,
                                                               std::function<void()> onOpenSettings, QWidget* parent)
    : QWidget(parent), look_(NetfilterFirstRunBannerText::forState(state)) {
  setObjectName(QStringLiteral("NetfilterFirstRunBanner"));
  if (!look_.shown) {
    setVisible(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    return;
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8 + 12, 12, 8 + 12, 12);  // the outline's outer margin, then the padding
  column->setSpacing(8);
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  column->addLayout(row);
  auto* under = new QHBoxLayout();
  column->addLayout(under);
  row->addWidget(new SymbolView(DrawableSymbol(look_.symbol), TintColor(look_.tint), 14), 0, Qt::AlignVCenter);
  // The message may carry a daemon's or the system's words: plain text.
  QLabel* message = PlainLabel(QString::fromStdString(look_.message), this);
  message->setObjectName(QStringLiteral("message"));
  message->setWordWrap(true);
  message->setFont(SystemFont(12));
  row->addWidget(message, 1, Qt::AlignVCenter);
  // Beside the message where they fit; in the popover's narrow column two
  // buttons would wrap the message into a sliver, so they go under it.
  buttons_ = new TrailingButtons(row, message, under, this);
  for (NetfilterFirstRunBannerText::Button b : look_.buttons) {
    KitButton* button = DefaultButton(QString::fromUtf8(NetfilterFirstRunBannerText::title(b)), {}, this);
    button->setObjectName(b == NetfilterFirstRunBannerText::Button::retry ? QStringLiteral("retryButton")
                                                                          : QStringLiteral("openSettingsButton"));
    auto action = b == NetfilterFirstRunBannerText::Button::retry ? onRetry : onOpenSettings;
    connect(button, &QAbstractButton::clicked, this, [action] {
      if (action) action();
    });
    buttons_->addButton(button);
  }
}

void NetfilterFirstRunBannerContent::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (buttons_) buttons_->fitMessage(width() - 2 * (8 + 12));
}

void NetfilterFirstRunBannerContent::paintEvent(QPaintEvent*) {
  if (!look_.shown) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(8.5, 0.5, -8.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, 8, 8);
  p.fillPath(path, TintColor(look_.tint, 0.12));
  p.setPen(QPen(TintColor(look_.tint), 1));
  p.drawPath(path);
}

NetfilterFirstRunBanner::NetfilterFirstRunBanner(NetworkFilterFirstRunCoordinator& coordinator,
                                                 std::function<void()> onRetry, std::function<void()> onOpenSettings,
                                                 QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      onRetry_(std::move(onRetry)),
      onOpenSettings_(std::move(onOpenSettings)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&coordinator_, &NetworkFilterFirstRunCoordinator::uiStateChanged, this, [this] { rebuild(); });
  rebuild();
}

void NetfilterFirstRunBanner::rebuild() {
  // Retry is still inside its click when the coordinator reports the new state.
  RetireWidget(content_);
  content_ = new NetfilterFirstRunBannerContent(coordinator_.uiState(), onRetry_, onOpenSettings_, this);
  layout()->addWidget(content_);
  // Not yet placed in its host, the banner must not show as a window of its
  // own (that would close an open popover): a host shows it with itself.
  if (!(content_->look().shown)) {
    hide();
  } else if (parentWidget()) {
    show();
  }
}

}  // namespace vantorell::menu
