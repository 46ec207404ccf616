/*
 * Renders the network rule controller's state as a test bar, a rule list and a set of modal
 * sheets. Gestures go from the widgets to the controller, whose changed signal leads back to
 * refresh, which pulls the state, hands the list new inputs and calls syncSheets to match the
 * sheets to it. Rights come from the caps callback: refresh first pushes a difference into the
 * controller and leaves the drawing to the signal that follows. The sheets are parented to the
 * window and held by QPointer, so the destructor has to retire them itself.
 */
#include "VantorellMenu/Views/Sections/NetworkRulesSection.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Composites/LocalNetworkRulesSection.h"
#include "VantorellMenu/Views/Composites/NetworkTestConnectionBar.h"
#include "VantorellMenu/Views/Modals/AppListAddNetworkRuleDialog.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
#include "VantorellMenu/Views/Modals/RuleGroupNameDialog.h"
#include "VantorellMenu/Views/Modals/SavedPolicyViewer.h"
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"

namespace vantorell::menu {

NetworkRulesSection::NetworkRulesSection(PolicyViewModel& vm, Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName("networkRulesSection");
  NetworkRulesSectionController::Options options;
  // Without a caps callback the controller starts from default capabilities, and refresh leaves
  // them as they are.
  options.caps = inputs_.caps ? inputs_.caps() : ModeCapabilities{};
  options.canSubmitEdits = inputs_.canSubmitEdits;
  options.schedule = inputs_.schedule;
  controller_ = std::make_unique<NetworkRulesSectionController>(vm, std::move(options));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bar_ = new NetworkTestConnectionBar(this);
  connect(bar_, &NetworkTestConnectionBar::inputChanged, this,
          [this](const QString& t) { controller_->setTestInput(t.toStdString()); });
  column->addWidget(bar_);
  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(16, 16, 16, 16);
  list_ = new LocalNetworkRulesSection({}, body);
  bodyLayout->addWidget(list_);
  column->addWidget(body, 1);

  // Connected once bar_ and list_ exist, because refresh writes to both without a null check.
  connect(controller_.get(), &NetworkRulesSectionController::changed, this, [this] { refresh(); });
  // Taken before the first explicit refresh, so that draw already shows what the controller made
  // of the highlight.
  takePendingHighlight();
  refresh();
}

NetworkRulesSection::~NetworkRulesSection() {
  // The dialogs belong to the window, which stays: they go from the screen
  // with the section, and from memory once control is back in the loop.
  for (QWidget* w : {static_cast<QWidget*>(ruleDialog_.data()), static_cast<QWidget*>(jsonViewer_.data()),
                     static_cast<QWidget*>(smartSheet_.data()), static_cast<QWidget*>(renameDialog_.data()),
                     static_cast<QWidget*>(deleteAlert_.data())}) {
    RetireWidget(w);
  }
}

AppListAddNetworkRuleDialog* NetworkRulesSection::ruleDialog() const { return ruleDialog_.data(); }

void NetworkRulesSection::takePendingHighlight() {
  if (inputs_.takeHighlight) controller_->consumePendingHighlight(inputs_.takeHighlight());
}

// Compares the window's rights with those the controller last received and redraws just on a
// difference, so it is cheap to call often. The new rights are not stored here; refresh hands them
// to the controller.
void NetworkRulesSection::followRights() {
  if (inputs_.caps && !(inputs_.caps() == controller_->caps())) refresh();
}

void NetworkRulesSection::refresh() {
  NetworkRulesSectionController& c = *controller_;
  if (inputs_.caps) {
    ModeCapabilities now = inputs_.caps();
    // setCaps re-enters refresh through the changed connection. That inner call finds the rights
    // equal and draws the tab, so returning here avoids a second draw with the same state.
    if (!(now == c.caps())) {
      c.setCaps(now);  // emits changed again
      return;
    }
  }
  bar_->setText(QString::fromStdString(c.testInput()));
  bar_->setResult(c.testResult());

  LocalNetworkRulesSection::Inputs in;
  in.rules = c.rules();
  in.caps = c.listCaps();
  in.highlightedRuleId = c.highlightedRuleId();
  in.hitIndex = c.hitRow();
  if (auto h = c.hit()) in.hitRuleId = h->ruleId;
  in.shadows = c.shadows();
  in.expandedGroupKeys = c.expandedGroupKeys();
  // The callbacks go through controller_ rather than the local c, because the list keeps them
  // after this call has returned.
  in.setExpandedGroupKeys = [this](std::set<std::string> keys) { controller_->setExpandedGroupKeys(std::move(keys)); };
  in.onViewJson = [this] { controller_->viewJson(); };
  in.onSmartOptimize = [this] { controller_->runSmartOptimize(); };
  in.onEdit = [this](const std::string& id, network_row::Mutation m) { controller_->inlineEdit(id, m); };
  // Without edit rights these callbacks stay empty, while viewing JSON, smart optimise and inline
  // edit are wired either way.
  if (c.editRights()) {
    in.onAddRule = [this] { controller_->addRule(); };
    in.onAddRuleAtTop = [this] { controller_->addRuleAtTop(); };
    in.onEditRule = [this](const NetworkRule& r) { controller_->editRule(r); };
    in.onDelete = [this](const std::string& id) { controller_->deleteRule(id); };
    in.onCloneVendor = [this](const VendorRunRef& run) { controller_->cloneVendor(run); };
    in.onToggleEnabled = [this](const std::string& id, bool on) { controller_->toggleEnabled(id, on); };
    in.onToggleVendorEnabled = [this](const VendorRunRef& run, bool on) { controller_->toggleVendorEnabled(run, on); };
    in.onUserGroupAction = [this](const UserGroupAction& a) {
      switch (a.kind) {
        case UserGroupAction::Case::setEnabled: controller_->groupSetEnabled(a.key, a.enabled); break;
        case UserGroupAction::Case::addRule: controller_->groupAddRule(a.key); break;
        case UserGroupAction::Case::rename: controller_->groupRename(a.key); break;
        case UserGroupAction::Case::ungroup: controller_->groupUngroup(a.key); break;
        case UserGroupAction::Case::remove: controller_->groupDelete(a.key); break;
      }
    };
    in.onNewGroup = [this] { controller_->newGroup(); };
    in.onMove = [this](const std::set<size_t>& from, long to) { controller_->moveRows(from, to); };
  }
  // The inputs are built from scratch on each refresh, so callbacks granted by an earlier draw
  // disappear once the edit rights are lost.
  list_->setInputs(std::move(in));
  syncSheets();
}

// Brings each sheet in line with the controller: close what it no longer asks for, then open what
// is asked for and not yet there. It runs after every redraw, so a sheet that is already open must
// be left standing or updated in place, not built again.
void NetworkRulesSection::syncSheets() {
  NetworkRulesSectionController& c = *controller_;
  // Add / edit dialog: a new box is a new dialog.
  if (ruleDialog_ && (!c.dialog() || c.dialog()->serial != ruleDialogSerial_)) {
    ruleDialog_->hide();
    ruleDialog_->deleteLater();
    ruleDialog_ = nullptr;
  }
  if (c.dialog() && !ruleDialog_) {
    const auto& box = *c.dialog();
    ruleDialogSerial_ = box.serial;
    std::optional<RuleGroupFieldConfig> field;
    // The group field appears just when the box carries a preset; its choices are the groups found
    // in the rules at this moment.
    if (box.groupPreset) field = RuleGroupFieldConfig{UserRuleGroups::list(c.rules()), *box.groupPreset};
    ruleDialog_ = new AppListAddNetworkRuleDialog(
        box.rule ? &*box.rule : nullptr, inputs_.scheme, [this] { controller_->cancelDialog(); },
        [this](const NetworkRule& r, bool isEdit) { controller_->submitDialog(r, isEdit); }, std::move(field),
        [this](const NetworkRule& r, bool isEdit, const GroupChoice& g) { controller_->submitDialogGrouped(r, isEdit, g); },
        window());
    ruleDialog_->open();
  }

  if (jsonViewer_ && !c.jsonViewerVisible()) {
    jsonViewer_->hide();
    jsonViewer_->deleteLater();
  }
  if (c.jsonViewerVisible() && !jsonViewer_) {
    jsonViewer_ = NewSavedPolicyViewer(c.jsonViewer(), [this] { controller_->closeJsonViewer(); }, window());
    jsonViewer_->open();
  } else if (auto* viewer = qobject_cast<JsonViewerDialog*>(jsonViewer_.data())) {
    FollowSavedPolicy(*viewer, c.jsonViewer());
  }

  if (smartSheet_ && !c.smartOptimizeVisible()) {
    smartSheet_->hide();
    smartSheet_->deleteLater();
  }
  if (c.smartOptimizeVisible() && !smartSheet_) {
    SmartOptimizeDialog::Inputs s;
    s.domainTitle = tr("Network");
    // With no result yet, total and suggestions keep the defaults of the inputs.
    if (c.smartOptimizeResult()) {
      s.total = c.smartOptimizeResult()->total;
      s.suggestions = c.smartOptimizeResult()->suggestions;
    }
    s.addedPaths = c.smartAddedPaths();
    s.displayLabel = [](const NoiseSuggestion& n) { return n.path; };
    s.addBlockedReason = &NetworkRulesSectionController::smartAddBlockedReason;
    s.onAdd = [this](const NoiseSuggestion& n) {
      bool ok = controller_->addSuggestion(n);
      // The sheet's contents are set at creation and refresh does not renew them, so the added
      // paths are pushed in here. Reading the QPointer after the add skips a sheet that was
      // deleted meanwhile.
      if (auto* sheet = qobject_cast<SmartOptimizeDialog*>(smartSheet_.data())) {
        sheet->setAddedPaths(controller_->smartAddedPaths());
      }
      return ok;
    };
    s.onClose = [this] { controller_->closeSmartOptimize(); };
    smartSheet_ = new SmartOptimizeDialog(std::move(s), window());
    smartSheet_->open();
  }

  if (renameDialog_ && !c.renameTarget()) {
    renameDialog_->hide();
    renameDialog_->deleteLater();
  }
  if (c.renameTarget() && !renameDialog_) {
    RuleGroupNameDialog::Inputs r;
    r.title = "Rename group";
    r.initialName = c.renameTarget()->label;
    r.confirmTitle = "Rename";
    r.validate = [this](const std::string& name) { return controller_->renameError(name); };
    r.onCancel = [this] { controller_->cancelRename(); };
    r.onConfirm = [this](const std::string& name) { controller_->confirmRename(name); };
    renameDialog_ = new RuleGroupNameDialog(std::move(r), inputs_.scheme, window());
    renameDialog_->open();
  } else if (auto* dialog = qobject_cast<RuleGroupNameDialog*>(renameDialog_.data())) {
    // The groups may have changed since the name was typed, so the validation is run again on
    // every refresh.
    dialog->revalidate();
  }

  if (c.deleteTarget() && !deleteAlert_) {
    auto* alert = new QMessageBox(window());
    // Plain text keeps characters such as < in the title literal; by default Qt may read them as
    // rich text.
    alert->setTextFormat(Qt::PlainText);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(QString::fromStdString(c.deleteTitle()));
    alert->setInformativeText(tr(NetworkRulesSectionController::kDeleteMessage));
    QPushButton* del = alert->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(alert, &QMessageBox::finished, this, [this, alert, del] {
      // Answered: a later question is a new alert, not this one on its way out.
      deleteAlert_.clear();
      // Anything but the Delete button counts as a cancel, including an alert closed with no
      // button clicked.
      if (alert->clickedButton() == del) {
        controller_->confirmDelete();
      } else {
        controller_->cancelDelete();
      }
      // Deleted later because the alert is the sender of the signal being handled.
      alert->deleteLater();
    });
    deleteAlert_ = alert;
    // open returns at once, so the answer arrives through finished.
    alert->open();
  }
}

}  // namespace vantorell::menu
