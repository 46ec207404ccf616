/*
 * Draws three lists of AI tools: those covered automatically, those running now and those the user
 * added. The first and last are worked out from the bundled agents and the model's current policy
 * at each build, while the running ones are a copy handed in from outside. The page changes
 * nothing in the model.
 */
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include "VantorellMenu/Models/OnboardingPageText.h"
#include "VantorellMenu/Views/Onboarding/OnboardingPieces.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"

namespace vantorell::menu {

OnboardingToolsPage::OnboardingToolsPage(OnboardingWizardModel& model, const ThemePalette& theme,
                                         std::vector<BundledAgent> bundled, RunningTools running,
                                         QWidget* parent)
    : OnboardingPage(model, theme, 16, parent), bundled_(std::move(bundled)), running_(std::move(running)) {
  setObjectName(QStringLiteral("onboardingToolsPage"));
  // Comes after the initialisers because build() reads both bundled_ and running_.
  rebuild();
}

void OnboardingToolsPage::setRunning(const RunningTools& running) {
  // An equal reading leaves the page alone, so repeated readings do not replace widgets for
  // nothing.
  if (running == running_) return;
  running_ = running;
  rebuild();
}

void OnboardingToolsPage::build(QVBoxLayout& column) {
  column.addWidget(OnboardingTitle(tr("AI tools"), theme_));
  // This list and the added one pass neither `notKnown` nor `caveat`, so when empty they read
  // "None".
  column.addWidget(section(tr("Orvane covers these automatically when they start"),
                           OnboardingToolLists::covered(bundled_, model_.current())));
  column.addWidget(section(tr("Running now"), running_.names, running_.notKnown, running_.caveat));
  column.addWidget(section(tr("You added"), OnboardingToolLists::added(bundled_, model_.current())));
  column.addWidget(OnboardingText(tr("Add more tools in AI Tools in the main window."), FontUI(),
                                  ToQColor(theme_.text().textDim)));
}

// One text is chosen in a fixed order: `notKnown` hides any names, a caveat stands in for an empty
// list, then comes "None", and last the joined names.
QWidget* OnboardingToolsPage::section(const QString& title, const std::vector<std::string>& names,
                                      const std::optional<std::string>& notKnown,
                                      const std::optional<std::string>& caveat) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(OnboardingText(title, FontUI(QFont::Medium), ToQColor(theme_.text().text)));
  auto* card = new OnboardingCard(theme_);
  QStringList joined;
  for (const std::string& name : names) joined << QString::fromStdString(name);
  // Tool names come from the daemon and the policy: plain text.
  // Not known is said as such: never "None"; nor is a list not whole.
  QLabel* list = notKnown ? OnboardingText(QString::fromStdString(*notKnown), FontUI(), ToQColor(theme_.semantic().warn))
                 : joined.isEmpty() && caveat
                     ? OnboardingText(QString::fromStdString(*caveat), FontUI(), ToQColor(theme_.semantic().warn))
                 : joined.isEmpty()
                     ? OnboardingText(tr("None"), FontUI(), ToQColor(theme_.text().textFaint))
                     : OnboardingText(joined.join(QStringLiteral(", ")), FontUI(), ToQColor(theme_.text().textDim));
  list->setObjectName(QStringLiteral("toolNames"));
  list->setContentsMargins(12, 9, 12, 9);
  card->addRow(list);
  // Names "A" and "B" with a caveat give two rows, "A, B" and the caveat. With no names the caveat
  // already fills the first row and is not repeated.
  if (!notKnown && caveat && !joined.isEmpty()) {
    QLabel* note = OnboardingText(QString::fromStdString(*caveat), FontUI(), ToQColor(theme_.semantic().warn));
    note->setObjectName(QStringLiteral("toolNamesCaveat"));
    note->setContentsMargins(12, 9, 12, 9);
    card->addRow(note);
  }
  column->addWidget(card);
  return box;
}

}  // namespace vantorell::menu
