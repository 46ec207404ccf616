/*
 * Builds the whole offer once, in the constructor, and afterwards only paints its frame. Each
 * button runs a function the host passed in, and does nothing when that function is empty. The
 * failure line and the release-notes link are added only when there is something to show, so they
 * leave no gap otherwise. Whether the buttons take one row or two is settled from maxWidth during
 * construction; a later resize does not change it.
 */
#include "VantorellMenu/Views/Composites/UpdateBanner.h"

#include <QStyle>

#include <algorithm>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/LinkButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {

QString UpdateBanner::title(const QString& advertisedVersion) {
  return tr("Orvane %1 is available").arg(advertisedVersion);
}

UpdateBanner::UpdateBanner(const PersonalUpdateInfo& pending, const QString& advertisedVersion, Actions actions,
                           QWidget* parent, int maxWidth, const QString& failure)
    : QWidget(parent) {
  setObjectName(QStringLiteral("UpdateBanner"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  auto* head = new QHBoxLayout();
  head->addWidget(new SymbolView(QStringLiteral("arrow.down.circle.fill"), ToQColor(tokens::kSystemBlue), 16, this));
  // The version comes from the feed: plain text only.
  QLabel* heading = PlainLabel(title(advertisedVersion), this);
  heading->setObjectName(QStringLiteral("updateTitle"));
  QFont headFont = heading->font();
  headFont.setBold(true);
  heading->setFont(headFont);
  head->addWidget(heading, 1);
  column->addLayout(head);

  if (!failure.isEmpty()) {
    QLabel* why = PlainLabel(failure, this);
    why->setObjectName(QStringLiteral("updateFailure"));
    why->setWordWrap(true);
    why->setFont(SystemFont(11));
    SetTextColour(why, ToQColor(tokens::kSystemRed));
    column->addWidget(why);
  }

  if (pending.releaseNotesURL) {
    const QString link = QString::fromStdString(*pending.releaseNotesURL);
    // A link in the caption font, not a button among the answers.
    QAbstractButton* notes = LinkButton(tr("What's new"), SystemFont(10.5), this);
    notes->setObjectName(QStringLiteral("updateWhatsNew"));
    // The function and the address are copied into the connection, as the constructor's arguments
    // may be gone by the time of the click.
    connect(notes, &QAbstractButton::clicked, this, [open = actions.openLink, link] {
      if (open) open(link);
    });
    auto* notesRow = new QHBoxLayout();
    notesRow->addWidget(notes);
    notesRow->addStretch(1);
    column->addLayout(notesRow);
  }

  auto* buttons = new QHBoxLayout();
  std::vector<KitButton*> made;
  // Names, connects and collects a button but does not place it: the layout depends on the widths
  // of all three together.
  auto add = [&](KitButton* button, const char* name, std::function<void()> action) {
    button->setObjectName(QString::fromLatin1(name));
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] {
      if (action) action();
    });
    made.push_back(button);
  };
  // The order counts: made[0] stays in the first row, while made[1] and made[2] are the answers
  // that can move to a second one.
  add(PrimaryButton(tr("Install Now"), {}, this), "updateInstall", std::move(actions.onInstall));
  add(DefaultButton(tr("Remind Me Later"), {}, this), "updateRemindLater", std::move(actions.onRemindLater));
  add(DefaultButton(tr("Skip This Version"), {}, this), "updateSkip", std::move(actions.onSkip));
  const int spacing = style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
  // Starting at minus one gap cancels the one the loop adds too many. With a spacing of 6 and
  // widths of 90, 120 and 130 the sum is -6 + 96 + 126 + 136 = 352. A style may report a negative
  // spacing, which the loop counts as 0.
  int needed = -spacing;
  for (KitButton* b : made) needed += b->sizeHint().width() + std::max(spacing, 0);
  const QMargins margins = column->contentsMargins();
  // With 352 needed and side margins of 12, a maxWidth of 376 keeps one row and 375 gives two.
  const bool twoRows = maxWidth > 0 && needed > maxWidth - margins.left() - margins.right();
  buttons->addWidget(made[0]);
  // With one row this stays the same layout as Install Now's, so the answers simply follow it
  // there.
  QHBoxLayout* answers = buttons;
  if (twoRows) {
    buttons->addStretch(1);
    column->addLayout(buttons);
    answers = new QHBoxLayout();
  }
  answers->addWidget(made[1]);
  answers->addWidget(made[2]);
  answers->addStretch(1);
  // Adds the row not yet in the column: the second of two, or the single one.
  column->addLayout(answers);
}

void UpdateBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half inset keeps the 1 wide outline inside the widget; a path on the very edge would lose
  // half of its line.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(shape, ToQColor(tokens::kSystemBlue, 0.1));
  p.setPen(QPen(ToQColor(tokens::kSystemBlue), 1));
  p.drawPath(shape);
}

}  // namespace vantorell::menu
