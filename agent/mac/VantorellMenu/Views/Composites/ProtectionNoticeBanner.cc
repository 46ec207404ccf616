#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {

ProtectionNoticeBanner::ProtectionNoticeBanner(const ProtectionNotice& notice, Actions actions, QWidget* parent)
    : QWidget(parent), message_(PlainLabel(QString::fromStdString(notice.message))) {
  ThemePalette theme = ThemePalette::of(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), ToQColor(theme.semantic().warn), 13),
                 0, Qt::AlignVCenter);
  message_->setFont(FontSmall());
  message_->setWordWrap(true);
  // At most three lines; always the full height of the lines it shows.
  message_->setMaximumHeight(QFontMetrics(message_->font()).lineSpacing() * 3);
  message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  row->addWidget(message_, 1);
  auto button = [this, row](const QString& title, std::function<void()> onClick) {
    KitButton* b = DefaultButton(title);
    connect(b, &QAbstractButton::clicked, this, [onClick = std::move(onClick)] {
      if (onClick) onClick();
    });
    row->addWidget(b, 0, Qt::AlignVCenter);
    return b;
  };
  if (notice.action == ProtectionNotice::Action::finishSetup) {
    finishSetup_ = button(tr("Finish setup"), std::move(actions.onFinishSetup));
  } else if (notice.action == ProtectionNotice::Action::replaceRules) {
    useStarter_ = button(tr("Use Starter Rules\u2026"), std::move(actions.onUseStarter));
    importFile_ = button(tr("Import File\u2026"), std::move(actions.onImportFile));
  }
  if (actions.onRetry) retry_ = button(tr("Retry"), std::move(actions.onRetry));
}

QString ProtectionNoticeBanner::message() const { return message_->text(); }

void ProtectionNoticeBanner::showEvent(QShowEvent* event) {
  SetTextColour(message_, ToQColor(ThemePalette::of(this).text().text));
  QWidget::showEvent(event);
}

void ProtectionNoticeBanner::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.fillRect(rect(), ToQColor(theme.semantic().warn, 0.1));
  p.fillRect(BottomHairline(this), ToQColor(theme.text().border));
}

}  // namespace vantorell::menu
