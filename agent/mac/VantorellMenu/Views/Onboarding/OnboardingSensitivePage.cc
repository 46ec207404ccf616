/*
 * Draws the wizard page on which locations are blocked: switches for the starter's protections,
 * the user's own additions, and a button that opens the picker. The rows keep no state; a switch,
 * a Remove or a pick goes to the wizard model, and the page is then built again from what the
 * model holds. Only the refusals of the last pick live in the page itself. A pick is answered
 * later, after pick() has returned.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/AppKit/OnboardingPicker.h"
#include "VantorellMenu/Models/SensitiveCatalogInfo.h"
#include "VantorellMenu/Views/Atoms/ElidedLabel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Onboarding/OnboardingPieces.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"

namespace vantorell::menu {

OnboardingSensitivePage::OnboardingSensitivePage(OnboardingWizardModel& model, const ThemePalette& theme,
                                                 QWidget* parent)
    : OnboardingPage(model, theme, 14, parent) {
  setObjectName(QStringLiteral("onboardingSensitivePage"));
  // build() is virtual, so the first drawing has to start here: while the base is still being
  // constructed, the call could not reach this class.
  rebuild();
}

void OnboardingSensitivePage::build(QVBoxLayout& column) {
  column.addWidget(OnboardingTitle(tr("Sensitive locations"), theme_));
  // Without the starter there are no protections to switch, so the lead itself asks for picks. The
  // added list and the button further down are drawn in both cases.
  if (model_.starterMissing()) {
    column.addWidget(OnboardingLead(tr("Choose files or folders that agents must not read or change."), theme_));
  } else {
    column.addWidget(OnboardingLead(
        tr("Agents are blocked from reading or changing these locations. Turn one off only if a tool you use needs it."),
        theme_));
    const std::vector<FileRule> catalog = model_.presentCatalog();
    if (!catalog.empty()) {
      auto* card = new OnboardingCard(theme_);
      card->setObjectName(QStringLiteral("catalogList"));
      for (const FileRule& rule : catalog) card->addRow(catalogRow(rule));
      column.addWidget(card);
    }
    const int inAdvance = model_.protectedInAdvanceCount();
    // 0 draws no line, 1 takes the singular sentence, and 3 gives "3 more locations that aren't on
    // this Mac yet are protected in advance."
    if (inAdvance >= 1) {
      const QString line =
          inAdvance == 1 ? tr("1 more location that isn't on this Mac yet is protected in advance.")
                         : QString::number(inAdvance) +
                               tr(" more locations that aren't on this Mac yet are protected in advance.");
      column.addWidget(OnboardingText(line, FontSmall(), ToQColor(theme_.text().textDim)));
    }
    column.addWidget(OnboardingText(tr("Block something else"), FontUI(QFont::Medium), ToQColor(theme_.text().text)));
  }
  if (!model_.choices().addedDenies.empty()) {
    auto* card = new OnboardingCard(theme_);
    card->setObjectName(QStringLiteral("addedList"));
    for (const WizardDeny& deny : model_.choices().addedDenies) card->addRow(addedRow(deny));
    column.addWidget(card);
  }
  KitButton* add = DefaultButton(tr("Add file or folder\u2026"), Icons::plus);
  connect(add, &QAbstractButton::clicked, this, [this] { pick(); });
  column.addWidget(add, 0, Qt::AlignLeft);
  if (!refusals_.isEmpty()) column.addWidget(OnboardingRefusals(refusals_, theme_));
}

QWidget* OnboardingSensitivePage::catalogRow(const FileRule& rule) {
  // A rule id without an entry still gets its row and switch: the raw id serves as the label and
  // the impact line is left out.
  const std::optional<SensitiveCatalogInfo::Entry> entry = SensitiveCatalogInfo::entry(rule.id);
  const QString label = QString::fromStdString(entry ? entry->label : rule.id);
  auto* row = new QWidget;
  row->setObjectName(QString::fromStdString("catalog:" + rule.id));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, 8, 12, 8);
  line->setSpacing(12);
  auto* toggle = new PillToggle(model_.isCatalogOn(rule.id));
  toggle->setAccessibleName(label);
  // The id is copied because `rule` refers into build()'s local vector, which is gone by the time
  // of a click. The toggle has its state before this connection is made, so drawing a row does not
  // write to the model.
  connect(toggle, &QAbstractButton::toggled, this,
          [this, id = rule.id](bool on) { model_.setCatalogEnabled(id, on); });
  line->addWidget(toggle, 0, Qt::AlignVCenter);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(OnboardingText(label, FontUI(QFont::Medium), ToQColor(theme_.text().text)));
  if (entry) {
    text->addWidget(
        OnboardingText(QString::fromStdString(entry->impact), FontSmall(), ToQColor(theme_.text().textDim)));
  }
  line->addLayout(text, 1);
  return row;
}

QWidget* OnboardingSensitivePage::addedRow(const WizardDeny& deny) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, 7, 12, 7);
  line->setSpacing(8);
  auto* icon = new SymbolView(deny.isFolder ? QStringLiteral("folder") : QStringLiteral("doc"),
                              ToQColor(theme_.text().textDim), 14);
  // One width for both symbols, so that the paths line up below each other.
  icon->setFixedWidth(16);
  line->addWidget(icon, 0, Qt::AlignVCenter);
  const QString shown = shownPath(deny.path);
  // Cut in the middle, a long path keeps both its beginning and its file name in view.
  auto* path = new ElidedLabel(shown, Qt::ElideMiddle);
  path->setFont(FontMonoBody());
  SetTextColour(path, ToQColor(theme_.text().text));
  line->addWidget(path, 1);
  line->addSpacing(8);
  // The path is copied because `deny` belongs to the model's list, which removeDeny changes. The
  // refusals are cleared first, so that the redraw brought on by the removal no longer lists them.
  // The spoken label adds the path, to tell one Remove from the next.
  line->addWidget(OnboardingTextButton(tr("Remove"), tr("Remove ") + shown,
                                       [this, target = deny.path] {
                                         refusals_.clear();
                                         model_.removeDeny(target);
                                       }));
  return row;
}

void OnboardingSensitivePage::pick() {
  OnboardingPicker::Request request;
  request.files = true;
  request.home = home();
  request.message = tr("Choose files or folders that agents must not read or change.");
  request.prompt = tr("Block");
  pickInto(request, &OnboardingWizardModel::addDenies);
}

}  // namespace vantorell::menu
