#include "VantorellMenu/Views/Sections/AIToolsSection.h"

#include <QPainter>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/BundledAgentRegistry.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Composites/AIToolsList.h"
#include "VantorellMenu/Views/Modals/AddAgentDialog.h"
#include "VantorellMenu/Views/Modals/RenameAgentDialog.h"

namespace vantorell::menu {

AIToolsSection::AIToolsSection(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("aiToolsSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);

  AIToolsList::Callbacks callbacks;
  callbacks.onToggleVendor = [this](const std::string& name, bool on) { toggleVendor(name, on); };
  callbacks.onToggleUser = [this](const std::string& name, bool on) { toggleUser(name, on); };
  callbacks.onRename = [this](const AIToolsRow& row) { rename(row); };
  callbacks.onRemove = [this](const AIToolsRow& row) { remove(row); };
  callbacks.onAdd = [this] { openAddDialog(); };
  list_ = new AIToolsList(std::move(callbacks), this);
  column->addWidget(list_);

  if (inputs_.status) connect(inputs_.status, &StatusViewModel::changed, this, [this] { render(); });
  if (inputs_.policy) connect(inputs_.policy, &PolicyViewModel::changed, this, [this] { render(); });
  if (inputs_.registry) connect(inputs_.registry, &BundledAgentRegistry::changed, this, [this] { render(); });
  render();
}

void AIToolsSection::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(ThemePalette::of(this).surface().bg));
}

AddAgentDialog* AIToolsSection::addDialog() const { return addDialog_; }
RenameAgentDialog* AIToolsSection::renameDialog() const { return renameDialog_; }

void AIToolsSection::render() {
  const std::vector<BundledAgent>& bundled =
      inputs_.registry ? inputs_.registry->snapshot() : BundledAgent::fallbackList();
  // The tools' tracking and the user's own tools live in the saved rules:
  // until they are read there is no list, only why.
  const LocalPolicy* shown = inputs_.policy ? inputs_.policy->displayed() : nullptr;
  AIToolsList::Inputs next;
  if (shown) {
    AIToolsRow::SessionCounts counts =
        inputs_.status ? AIToolsRow::sessionCounts(inputs_.status->watchAppEntries()) : AIToolsRow::SessionCounts{};
    next = AIToolsList::Inputs{AIToolsRow::build(bundled, shown->agents, counts), allowed(),
                               inputs_.policy->isDirty(), std::nullopt};
    // A list of watched processes never read counts nothing: not "none running".
    if (std::optional<QString> why = inputs_.status ? inputs_.status->watchAppEntriesAbsenceSentence()
                                                    : std::nullopt) {
      AIToolsRow::markSessionsNotKnown(next.groups);
      next.sessionsNotKnown = why->toStdString();
    } else if (inputs_.status && inputs_.status->watchAppEntriesStale()) {
      // A list from an earlier read (or an earlier run of the daemon) is
      // not the one in force: no count from it is given as current.
      AIToolsRow::markSessionsNotKnown(next.groups);
      next.sessionsNotKnown = StatusViewModel::watchListStaleSentence().toStdString();
    } else if (inputs_.status && inputs_.status->watchAppEntriesTruncated()) {
      // A cut list counts at least what it lists; a tool it leaves out may run.
      AIToolsRow::markSessionsCut(next.groups);
      next.sessionsNotKnown = StatusViewModel::watchListCutSentence().toStdString();
    }
  } else {
    next.absent = inputs_.policy ? inputs_.policy->held().absence() : HeldPolicy().absence();
  }
  if (next == list_->inputs() && (next.absent || !list_->rowViews().isEmpty())) {
    return;  // a poll that changed nothing shown keeps the list (and an open menu) as it is
  }
  list_->update(next);
}

void AIToolsSection::toggleVendor(const std::string& name, bool on) {
  if (allowed() && inputs_.policy) inputs_.policy->setVendorTracking(name, on);
}

void AIToolsSection::toggleUser(const std::string& name, bool on) {
  if (allowed() && inputs_.policy) inputs_.policy->setUserAgentEnabled(name, on);
}

void AIToolsSection::remove(const AIToolsRow& row) {
  if (allowed() && inputs_.policy) inputs_.policy->removeAgent(row.name);
}

void AIToolsSection::rename(const AIToolsRow& row) {
  if (renameDialog_) return;
  renameText_ = row.title;
  renaming_ = row;
  renameDialog_ = new RenameAgentDialog(
      row.name, renameText_, [this] { closeRenameDialog(); },
      [this](const std::string& text) {
        renameText_ = text;
        std::optional<AIToolsRow> row = renaming_;
        closeRenameDialog();
        // Asked now: the daemon may have stopped while the sheet was open.
        if (row && allowed() && inputs_.policy) inputs_.policy->renameAgent(row->name, renameText_);
      },
      this);
  renameDialog_->open();
}

void AIToolsSection::closeRenameDialog() {
  renaming_.reset();
  if (RenameAgentDialog* dialog = renameDialog_) {
    renameDialog_ = nullptr;
    dialog->blockSignals(true);
    dialog->hide();
    dialog->deleteLater();
  }
}

void AIToolsSection::openAddDialog() {
  if (!allowed() || !inputs_.policy || inputs_.policy->isDirty() || addDialog_) return;
  AddAgentPickerViewModel::Fetch fetch = inputs_.pickerFetch;
  if (!fetch) {
    QPointer<PolicyViewModel> policy(inputs_.policy);
    fetch = [policy](std::function<void(std::optional<PickableProcessesResponse>)> reply) {
      if (!policy) return reply(std::nullopt);
      policy->listPickableProcesses(
          [reply](std::optional<PickableProcessesResponse> r, const std::string&) { reply(std::move(r)); });
    };
  }
  auto onAdd = [this](const JSONValue& selection, const std::optional<std::string>& displayName,
                      AddAgentDialog::AddDone done) {
    // Asked when the user confirms: the draft or the daemon may have changed.
    if (!allowed() || !inputs_.policy || inputs_.policy->isDirty()) return done(false, std::nullopt);
    inputs_.policy->addLocalAgent(selection, displayName, std::move(done));
  };
  addDialog_ = new AddAgentDialog(new AddAgentPickerViewModel(std::move(fetch)), std::move(onAdd),
                                  [this] { closeAddDialog(); }, this);
  addDialog_->open();
}

void AIToolsSection::closeAddDialog() {
  if (AddAgentDialog* dialog = addDialog_) {
    addDialog_ = nullptr;
    dialog->blockSignals(true);
    dialog->hide();
    dialog->deleteLater();
  }
}

}  // namespace vantorell::menu
