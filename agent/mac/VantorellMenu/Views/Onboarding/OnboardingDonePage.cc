/*
 * Fills the last onboarding page from the wizard model: closing text, an optional block demo and a
 * line on the state of saving. OnboardingPage drives it: rebuild() empties the column and calls
 * build(), which reads everything afresh. Changes in the model therefore reach the page as a full
 * redraw. The one state used here outside the model is copied_, which must be set before a rebuild
 * to show.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/AppKit/Pasteboard.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Onboarding/OnboardingPieces.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"

namespace vantorell::menu {

OnboardingDonePage::OnboardingDonePage(OnboardingWizardModel& model, const ThemePalette& theme, QWidget* parent)
    : OnboardingPage(model, theme, 14, parent) {
  setObjectName(QStringLiteral("onboardingDonePage"));
  // Called here and not in the base constructor, because build() of this class can't be reached
  // while the base is still being constructed.
  rebuild();
}

void OnboardingDonePage::build(QVBoxLayout& column) {
  const QColor text = ToQColor(theme_.text().text);
  column.addWidget(OnboardingTitle(tr("You're all set"), theme_));
  column.addWidget(OnboardingText(
      tr("Orvane's shield is in the menu bar. Blocked actions appear in Recent activity."), FontUI(), text));
  column.addWidget(OnboardingText(tr("You can change every choice later in the main window."), FontUI(), text));
  if (const std::string base = model_.noStarterBase(); !base.empty()) {
    QLabel* line = OnboardingText(QString::fromUtf8(base.c_str()), FontUI(), text);
    line->setObjectName(QStringLiteral("noStarterBase"));
    column.addWidget(line);
  }
  if (model_.showsBlockDemo()) column.addWidget(blockDemo());

  using Kind = OnboardingWizardModel::Phase::Kind;
  const OnboardingWizardModel::Phase& phase = model_.phase();
  QString status;
  QColor colour = ToQColor(theme_.text().textDim);
  // The last three kinds leave status empty and so add no line. There is no default, so a compiler
  // with switch warnings on can point out a newly added kind.
  switch (phase.kind) {
    case Kind::ready: status = tr("Finish saves your choices. You'll be asked to authorize the change."); break;
    case Kind::saving: status = tr("Saving your choices\u2026"); break;
    case Kind::conflict:
      status = QString::fromUtf8(OnboardingWizardModel::kConflictText);
      colour = ToQColor(theme_.semantic().warn);
      break;
    case Kind::failed:
      // The daemon's or the editor's message: plain text.
      status = QString::fromStdString(phase.message);
      colour = ToQColor(theme_.semantic().bad);
      break;
    case Kind::blocked:
    case Kind::loading:
    case Kind::finished: break;
  }
  // A failure with an empty message also ends up without a line.
  if (!status.isEmpty()) {
    QLabel* line = OnboardingText(status, FontSmall(), colour);
    line->setObjectName(QStringLiteral("saveStatus"));
    column.addWidget(line);
  }
}

// The box has no parent yet; it gets one when build() adds it to the page's column.
QWidget* OnboardingDonePage::blockDemo() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("blockDemo"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(OnboardingText(tr("See a block happen"), FontUI(QFont::Medium), ToQColor(theme_.text().text)));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  QLabel* prompt = PlainLabel(QString::fromUtf8(kDemoPrompt));
  prompt->setFont(FontMono());
  prompt->setContentsMargins(10, 7, 10, 7);
  // Writes the alpha as a fraction: opaque red becomes rgba(255,0,0,1).
  auto css = [](const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
  };
  prompt->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; }")
                            .arg(css(ToQColor(theme_.text().text)), css(ToQColor(theme_.surface().bgAlt)),
                                 css(ToQColor(theme_.text().border))));
  row->addWidget(prompt);
  // Each rebuild makes a new button, so the Copied title has to come from the flag, not from the
  // old button.
  KitButton* copyButton = DefaultButton(copied_ ? tr("Copied") : tr("Copy"), Icons::copy);
  copyButton->setObjectName(QStringLiteral("copyPrompt"));
  connect(copyButton, &QAbstractButton::clicked, this, [this] { copy(); });
  row->addWidget(copyButton, 0, Qt::AlignVCenter);
  row->addStretch(1);
  column->addLayout(row);
  return box;
}

// The demo label and the clipboard use the same constant, so what is copied is what is shown. The
// flag is set before rebuild(), which replaces the button whose click is still being handled.
void OnboardingDonePage::copy() {
  Pasteboard::general().replaceWithString(QString::fromUtf8(kDemoPrompt));
  copied_ = true;
  rebuild();
}

}  // namespace vantorell::menu
