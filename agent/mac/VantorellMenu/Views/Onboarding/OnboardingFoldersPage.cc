/*
 * Lets the user choose project folders, as ticks on suggested ones or through a folder picker. The
 * chosen folders live in the model; the page itself keeps just the refusals from the latest
 * attempt. build() draws both, and tick(), Remove and pick() change the model and lead back to a
 * redraw. Refusals have to be stored before the redraw that is to show them.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/AppKit/OnboardingPicker.h"
#include "VantorellMenu/Models/ProjectFolderGuard.h"
#include "VantorellMenu/Views/Atoms/ElidedLabel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Onboarding/OnboardingPieces.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"

namespace vantorell::menu {
namespace {

QStringList ToQStrings(const std::vector<std::string>& texts) {
  QStringList out;
  for (const std::string& t : texts) out << QString::fromStdString(t);
  return out;
}

}  // namespace

OnboardingFoldersPage::OnboardingFoldersPage(OnboardingWizardModel& model, const ThemePalette& theme, QWidget* parent)
    : OnboardingPage(model, theme, 14, parent) {
  setObjectName(QStringLiteral("onboardingFoldersPage"));
  rebuild();
}

// A negative count is treated as none: -2 gives "Room for 0 more rules." and 1 gives "Room for 1
// more rule."
QString OnboardingFoldersPage::room(int n) {
  if (n < 0) n = 0;
  return tr("Room for ") + QString::number(n) + tr(" more ") + (n == 1 ? tr("rule") : tr("rules")) + ".";
}

void OnboardingFoldersPage::build(QVBoxLayout& column) {
  column.addWidget(OnboardingTitle(tr("Project folders"), theme_));
  column.addWidget(OnboardingLead(tr("Tick the folders where your projects live to keep their routine activity out of "
                                     "the log. Nothing is ticked until you choose."),
                                  theme_));
  // Splits the folders into two groups so that none is listed twice. With suggestions A and B and
  // chosen folders B and C, others holds just C; B appears once, as a suggestion row.
  const std::vector<std::string> suggestions = model_.presentSuggestions();
  std::vector<std::string> others;
  for (const std::string& folder : model_.choices().projectFolders) {
    bool suggested = false;
    for (const std::string& s : suggestions) suggested = suggested || ProjectFolderGuard::samePlace(folder, s);
    if (!suggested) others.push_back(folder);
  }
  if (!suggestions.empty() || !others.empty()) {
    auto* card = new OnboardingCard(theme_);
    card->setObjectName(QStringLiteral("folderList"));
    for (const std::string& path : suggestions) {
      // The tick comes from the model on each build, not from the previous checkbox.
      auto* box = new OnboardingCheckbox(model_.hasProjectFolder(path), theme_);
      box->setAccessibleName(tr("Don't record activity in ") + shownPath(path));
      // Copies the path, since the suggestions vector is gone once build() returns.
      connect(box, &QAbstractButton::clicked, this, [this, path](bool on) { tick(path, on); });
      card->addRow(folderRow(path, box, nullptr));
    }
    for (const std::string& path : others) {
      auto* icon = new SymbolView(QStringLiteral("folder"), ToQColor(theme_.text().textDim), 14);
      QAbstractButton* remove = OnboardingTextButton(tr("Remove"), tr("Remove ") + shownPath(path), [this, path] {
        // Cleared before the removal, so a redraw set off by the model's changed signal already
        // leaves the old refusals out.
        refusals_.clear();
        model_.removeProjectFolder(path);
      });
      card->addRow(folderRow(path, icon, remove));
    }
    column.addWidget(card);
  } else {
    column.addWidget(OnboardingText(tr("No common project folders were found on this Mac. Add yours below."),
                                    FontSmall(), ToQColor(theme_.text().textDim)));
  }
  KitButton* add = DefaultButton(tr("Add folder\u2026"), Icons::plus);
  connect(add, &QAbstractButton::clicked, this, [this] { pick(); });
  column.addWidget(add, 0, Qt::AlignLeft);
  if (!refusals_.isEmpty()) column.addWidget(OnboardingRefusals(refusals_, theme_));
  column.addWidget(OnboardingText(tr("Agents' activity in these folders isn't recorded. A block you add later inside "
                                     "one of them needs to sit above the folder's rule in File Rules."),
                                  FontSmall(), ToQColor(theme_.text().textDim)));
  QLabel* roomLine = OnboardingText(room(model_.roomLeft()), FontSmall(), ToQColor(theme_.text().textFaint));
  roomLine->setObjectName(QStringLiteral("roomLine"));
  column.addWidget(roomLine);
}

// The fixed width of the leading widget lines up the paths of checkbox and icon rows. trailing may
// be null, as it is for suggestions; leading may not. The object name holds the full path, while
// the label shows the form from shownPath().
QWidget* OnboardingFoldersPage::folderRow(const std::string& path, QWidget* leading, QWidget* trailing) {
  auto* row = new QWidget;
  row->setObjectName(QString::fromStdString("folder:" + path));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, 8, 12, 8);
  line->setSpacing(10);
  leading->setFixedWidth(16);
  line->addWidget(leading, 0, Qt::AlignVCenter);
  auto* shown = new ElidedLabel(shownPath(path), Qt::ElideMiddle);
  shown->setFont(FontMonoBody());
  SetTextColour(shown, ToQColor(theme_.text().text));
  line->addWidget(shown, 1);
  line->addSpacing(8);
  if (trailing) line->addWidget(trailing, 0, Qt::AlignVCenter);
  return row;
}

// Unticking drops earlier refusals, as they belong to an attempt that is over.
void OnboardingFoldersPage::tick(const std::string& path, bool on) {
  if (on) {
    refusals_ = ToQStrings(model_.addSuggestedFolder(path));
  } else {
    refusals_.clear();
    model_.removeProjectFolder(path);
  }
  // Needed even when the model redraws by itself: a redraw during addSuggestedFolder() still sees
  // the old refusals_. It also resets the checkbox, which the click has toggled, to what the model
  // accepted.
  rebuild();
}

// Asks for folders only. The result doesn't come back here: pickInto() hands the chosen paths to
// addProjectFolders and shows what it refuses.
void OnboardingFoldersPage::pick() {
  OnboardingPicker::Request request;
  request.files = false;
  request.home = home();
  request.message = tr("Choose the folders where your projects live.");
  request.prompt = tr("Choose");
  pickInto(request, &OnboardingWizardModel::addProjectFolders);
}

}  // namespace vantorell::menu
