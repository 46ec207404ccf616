/*
 * Lays out one or more notices as a single band, with the messages in a column on the left and the
 * remedy buttons on the right. The constructor does all the building, and nothing here changes the
 * notices later, so a different set needs another banner. The buttons only forward clicks to the
 * callbacks taken from Actions. Message colours are set on each show, while the signs keep the
 * colour they were built with.
 */
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {

ProtectionNoticeBanner::ProtectionNoticeBanner(const ProtectionNotice& notice, Actions actions, QWidget* parent,
                                               const std::vector<ProtectionNotice>& more)
    : QWidget(parent) {
  ThemePalette theme = ThemePalette::of(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  auto* column = new QVBoxLayout();
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // The pointers refer to the caller's notices and are used only inside the constructor; the
  // labels keep copies of the texts.
  std::vector<const ProtectionNotice*> all{&notice};
  for (const ProtectionNotice& n : more) all.push_back(&n);
  bool finishSetup = false, replaceRules = false;
  for (const ProtectionNotice* n : all) {
    QLabel* label = PlainLabel(QString::fromStdString(n->message));
    label->setFont(FontSmall());
    label->setWordWrap(true);
    // At most three lines; always the full height of the lines it shows.
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * 3);
    // Minimum makes the size hint the lower limit, so the layout cannot squeeze a message and cut
    // through a line.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Each notice its own warning sign, level with its first line.
    auto* line = new QHBoxLayout();
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* sign = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), ToQColor(theme.semantic().warn), 13);
    sign->setObjectName(QStringLiteral("notice-warning-sign"));
    auto* signColumn = new QVBoxLayout();
    signColumn->setContentsMargins(0, std::max(0, (QFontMetrics(label->font()).height() - sign->height()) / 2), 0, 0);
    signColumn->addWidget(sign);
    // Keeps the sign at the top when the message wraps to more lines.
    signColumn->addStretch(1);
    line->addLayout(signColumn);
    line->addWidget(label, 1);
    column->addLayout(line);
    messages_.push_back(label);
    // Each remedy a notice asks for is offered once.
    finishSetup = finishSetup || n->action == ProtectionNotice::Action::finishSetup;
    // Two notices with the same action set the same flag, so they lead to one button or, for
    // replaceRules, one pair.
    replaceRules = replaceRules || n->action == ProtectionNotice::Action::replaceRules;
  }
  // The notices together, centred in a band taller than they are.
  column->insertStretch(0, 1);
  column->addStretch(1);
  // Labels and signs were created without a parent. Adding the column to the banner's own layout
  // makes them its children, and so they are deleted with it.
  row->addLayout(column, 1);
  // The callback is moved into the connection, which outlives the constructor's Actions argument.
  // An empty callback still gives a button, but clicking it does nothing.
  auto button = [this, row](const QString& title, std::function<void()> onClick) {
    KitButton* b = DefaultButton(title);
    connect(b, &QAbstractButton::clicked, this, [onClick = std::move(onClick)] {
      if (onClick) onClick();
    });
    row->addWidget(b, 0, Qt::AlignVCenter);
    return b;
  };
  if (finishSetup) finishSetup_ = button(tr("Finish setup"), std::move(actions.onFinishSetup));
  if (replaceRules) {
    useStarter_ = button(tr("Use Starter Rules\u2026"), std::move(actions.onUseStarter));
    importFile_ = button(tr("Import File\u2026"), std::move(actions.onImportFile));
  }
  // Retry depends on its callback and not on a notice's action. The earlier moves took other
  // members of actions, so onRetry is still intact when it is tested.
  if (actions.onRetry) retry_ = button(tr("Retry"), std::move(actions.onRetry));
}

// Returns the full texts in display order, one per line, including any part that the three-line
// limit hides.
QString ProtectionNoticeBanner::message() const {
  QStringList lines;
  for (QLabel* label : messages_) lines << label->text();
  return lines.join(QLatin1Char('\n'));
}

// The constructor sets no text colour, so this is where the messages first get one, from the
// scheme in effect when the banner is shown.
void ProtectionNoticeBanner::showEvent(QShowEvent* event) {
  for (QLabel* label : messages_) SetTextColour(label, ToQColor(ThemePalette::of(this).text().text));
  QWidget::showEvent(event);
}

void ProtectionNoticeBanner::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  // The tint is the warning colour at 10 percent, and the hairline is drawn over it afterwards.
  p.fillRect(rect(), ToQColor(theme.semantic().warn, 0.1));
  p.fillRect(BottomHairline(this), ToQColor(theme.text().border));
}

}  // namespace vantorell::menu
