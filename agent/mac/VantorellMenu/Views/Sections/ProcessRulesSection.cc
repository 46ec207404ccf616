/*
 * Shows the process rules as a test bar, a rule list and modal sheets, with the section model
 * holding the tab's own state and the policy view model holding the rules. Redraws start from the
 * model's onChanged, the policy's changed signal, or act, which runs a gesture on the model and
 * then refreshes. Each refresh rebuilds the list's inputs, updates the test result and ends in
 * syncSheets, which opens and closes dialogs to match the model. The add, prefill and edit dialogs
 * share one slot, so one of them is open at a time.
 */
#include "VantorellMenu/Views/Sections/ProcessRulesSection.h"

#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/OneShotTimer.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Composites/LocalProcessRulesList.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/Modals/AppListAddProcessRuleDialog.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
#include "VantorellMenu/Views/Modals/RuleGroupNameDialog.h"
#include "VantorellMenu/Views/Modals/SavedPolicyViewer.h"
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"
#include "VantorellMenu/Views/PolicyAlerts.h"
#include "VantorellMenu/Views/Sections/RuleTabColumn.h"

namespace vantorell::menu {
namespace {

// Hides a sheet at once and forgets it; it is deleted later, since it may be
// the sender of the gesture that closed it.
template <class Sheet>
void Dismiss(QPointer<Sheet>& sheet) {
  if (!sheet) return;
  sheet->hide();
  sheet->deleteLater();
  // deleteLater leaves the QPointer set until the event loop runs. Clearing it now lets the caller
  // test the pointer right away and build a replacement in the same pass.
  sheet.clear();
}

}  // namespace

ProcessRulesSection::ProcessRulesSection(PolicyViewModel& policy, Inputs inputs, QWidget* parent)
    : QWidget(parent), policy_(policy), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("processRulesSection"));
  model_ = std::make_unique<ProcessRulesSectionModel>(policy_, in_.canSubmitEdits);
  model_->setCaps(in_.caps);
  // An injected timer replaces the default one, which is started with this section as its owner
  // argument.
  if (in_.timer) {
    model_->setTimer(in_.timer);
  } else {
    model_->setTimer([this](std::chrono::milliseconds delay, std::function<void()> fire) {
      return StartOneShotTimer(this, delay, std::move(fire));
    });
  }
  model_->onChanged = [this] { refresh(); };

  testBar_ = new TestPathBar(tr("shell command"), nullptr, this);
  connect(testBar_, &TestPathBar::inputChanged, this,
          [this](const QString& text) { model_->setTestInput(text.toStdString()); });
  QVBoxLayout* area = LayOutRuleTab(this, testBar_);
  list_ = new LocalProcessRulesList({}, area->parentWidget());
  area->addWidget(list_);

  // Rule changes made directly on the policy, such as a delete from the list, reach the screen
  // through this signal.
  connect(&policy_, &PolicyViewModel::changed, this, [this] { refresh(); });
  refresh();
  // Comes after the first refresh, which has recorded shownCaps_, so the rights check inside
  // compares against what was really drawn.
  consumeRequests();
}

ProcessRulesSection::~ProcessRulesSection() {
  // Cut first, so that no model change during teardown can call refresh and reopen a sheet that is
  // being retired.
  model_->onChanged = nullptr;
  // The dialogs belong to the window, which stays: they go from the screen
  // with the section, and from memory once control is back in the loop.
  for (QWidget* w : {static_cast<QWidget*>(ruleDialog_.data()), static_cast<QWidget*>(jsonViewer_.data()),
                     static_cast<QWidget*>(smartSheet_.data()), static_cast<QWidget*>(renameDialog_.data()),
                     static_cast<QWidget*>(deleteAlert_.data())}) {
    RetireWidget(w);
  }
}

// Picks up what the window may have changed: rights first, then the highlight, then a prefill.
// Either request callback may be absent.
void ProcessRulesSection::consumeRequests() {
  if (model_->caps() != shownCaps_) refresh();
  if (in_.takeHighlight) model_->consumePendingHighlight(in_.takeHighlight());
  if (in_.takePrefill) {
    std::optional<PendingAddRulePrefill> pending = in_.takePrefill();
    // act runs just for a real prefill, since it redraws the whole tab even when the model has
    // nothing to do.
    if (pending) act([&](ProcessRulesSectionModel& m) { m.consumePrefill(pending); });
  }
}

// Runs a gesture on the model and redraws whether or not the model reports a change. If it does
// report one, refresh runs twice; that is harmless for the sheets, because syncSheets leaves a
// sheet that is already wanted in place.
void ProcessRulesSection::act(const std::function<void(ProcessRulesSectionModel&)>& gesture) {
  gesture(*model_);
  refresh();
}

void ProcessRulesSection::refresh() {
  ProcessRulesSectionModel& m = *model_;
  const ModeCapabilities caps = m.caps();
  // Remembers the rights this draw is based on; consumeRequests compares against them to decide
  // whether a redraw is due.
  shownCaps_ = caps;
  std::optional<PolicyTestSimulator::Hit> hit = m.hit();
  LocalProcessRulesList::Inputs in;
  in.rules = m.rules();
  in.caps = caps;
  in.highlightedRuleId = m.highlightedRuleId();
  in.hitIndex = m.aggregatedHitIndex();
  if (hit) in.hitRuleId = hit->ruleId;
  in.expandedGroupKeys = m.expandedGroupKeys();
  in.shadows = m.shadows();
  in.setExpandedGroupKeys = [this](std::set<std::string> keys) { model_->setExpandedGroupKeys(std::move(keys)); };
  in.onDelete = [this](const std::string& id) {
    // The right to submit is asked at the moment of the gesture, not when the list was drawn,
    // because it can change in between. An absent callback counts as permission.
    if (!in_.canSubmitEdits || in_.canSubmitEdits()) policy_.deleteProcess(id);
  };
  in.onEdit = [this](const std::string& id, const std::function<void(ProcessRule&)>& change) {
    if (!in_.canSubmitEdits || in_.canSubmitEdits()) policy_.mutateProcessRule(id, change);
  };
  in.onAddRule = [this] { act([](ProcessRulesSectionModel& s) { s.requestAdd(); }); };
  in.onViewJson = [this] { act([](ProcessRulesSectionModel& s) { s.setJsonViewerVisible(true); }); };
  in.onSmartOptimize = [this] { act([](ProcessRulesSectionModel& s) { s.runSmartOptimize(); }); };
  // These callbacks stay empty unless deny rules can be edited. Those that write straight to the
  // policy also ask gated at the time of the click; the others hand the request to the model.
  if (caps.canEditDenyRules) {
    const auto gated = [this] { return !in_.canSubmitEdits || in_.canSubmitEdits(); };
    in.onAddRuleAtTop = [this] { act([](ProcessRulesSectionModel& s) { s.requestAddAtTop(); }); };
    in.onCloneVendor = [this, gated](const VendorRunRef& run) {
      if (gated()) policy_.cloneExpandVendorProcess(run);
    };
    in.onToggleEnabled = [this, gated](const std::string& id, bool on) {
      if (gated()) policy_.setEnabledProcess(id, on);
    };
    in.onToggleVendorEnabled = [this, gated](const VendorRunRef& run, bool on) {
      if (gated()) policy_.setEnabledVendorProcess(run, on);
    };
    in.onEditDialog = [this](const std::string& id) { act([&](ProcessRulesSectionModel& s) { s.openEdit(id); }); };
    in.onUserGroupAction = [this](const UserGroupAction& a) {
      act([&](ProcessRulesSectionModel& s) {
        switch (a.kind) {
          case UserGroupAction::Case::setEnabled: s.requestGroupEnabled(a.key, a.enabled); break;
          case UserGroupAction::Case::addRule: s.requestAddToGroup(a.key); break;
          case UserGroupAction::Case::rename: s.requestRename(a.key); break;
          case UserGroupAction::Case::ungroup: s.requestUngroup(a.key); break;
          case UserGroupAction::Case::remove: s.requestDelete(a.key); break;
        }
      });
    };
    in.onNewGroup = [this] { act([](ProcessRulesSectionModel& s) { s.requestNewGroup(); }); };
    in.onMove = [this](const std::set<size_t>& from, long to) { model_->move(from, to); };
  }
  // The whole set is replaced, so callbacks from a draw with more rights do not linger in the
  // list.
  list_->setInputs(std::move(in));
  const MatchGrammar grammar = m.grammar();
  std::optional<RulesAbsence> absent = m.absence();
  // With no absence the last argument is nullopt; otherwise the bar receives the line that goes
  // with the absence.
  testBar_->setResult(hit, grammar.isApproximate(), grammar.volumesCut,
                      absent ? std::optional<std::string>(absent->testLine) : std::nullopt);
  syncSheets();
}

// Keeps the single rule dialog in step with the model. When several requests are set, add wins
// over prefill and prefill over edit. For example, with an add and a prefill both pending, the add
// dialog stays; once the add is cancelled, the next pass dismisses it and opens the prefill
// dialog.
void ProcessRulesSection::syncRuleDialog() {
  ProcessRulesSectionModel& m = *model_;
  const DialogFor wanted = m.addDialog()      ? DialogFor::add
                           : m.activePrefill() ? DialogFor::prefill
                           : m.editTarget()    ? DialogFor::edit
                                               : DialogFor::none;
  if (ruleDialog_ && wanted != ruleDialogFor_) Dismiss(ruleDialog_);
  // Covers both a dialog just dismissed and one that was deleted elsewhere, so the recorded kind
  // does not outlive its dialog.
  if (!ruleDialog_) ruleDialogFor_ = DialogFor::none;
  // A dialog of the wanted kind is kept, so a refresh does not throw away what the user has typed.
  if (wanted == DialogFor::none || ruleDialog_) return;

  AppListAddProcessRuleDialog::Inputs d;
  switch (wanted) {
    case DialogFor::add: {
      // Copied, so the values used below do not depend on the model's request staying in place.
      const ProcessRulesSectionModel::AddDialog box = *m.addDialog();
      d.initialChoice = box.initialChoice();
      d.onCancel = [this] { act([](ProcessRulesSectionModel& s) { s.cancelAdd(); }); };
      d.onSubmit = [this](const ProcessRule& r, bool) { act([&](ProcessRulesSectionModel& s) { s.submitAdd(r); }); };
      // Without a group field just the plain submit is set; with one, the grouped submit is set as
      // well and carries the chosen group.
      if (box.hasGroupField()) {
        d.groupField = RuleGroupFieldConfig{UserRuleGroups::list(m.rules()), box.preset};
        d.onSubmitGrouped = [this](const ProcessRule& r, bool, const GroupChoice& g) {
          act([&](ProcessRulesSectionModel& s) { s.submitAddGrouped(r, g); });
        };
      }
      break;
    }
    case DialogFor::prefill: {
      const ProcessRule* rule = std::get_if<ProcessRule>(&m.activePrefill()->payload);
      // The payload can hold another kind of rule. Then no dialog opens and ruleDialogFor_ stays
      // none.
      if (!rule) return;
      d.prefill = *rule;
      d.initialChoice = RuleActionChoices::from(rule->action, rule->noEvent);
      d.onCancel = [this] { act([](ProcessRulesSectionModel& s) { s.cancelPrefill(); }); };
      d.onSubmit = [this](const ProcessRule& r, bool) {
        act([&](ProcessRulesSectionModel& s) { s.submitPrefill(r); });
      };
      break;
    }
    case DialogFor::edit: {
      d.prefill = *m.editTarget();
      d.editing = true;
      d.initialChoice = RuleActionChoices::from(d.prefill->action, d.prefill->noEvent);
      // An edit gets a group field every time, preset from the model, and so sets just the grouped
      // submit.
      d.groupField = RuleGroupFieldConfig{UserRuleGroups::list(m.rules()), m.editPreset()};
      d.onCancel = [this] { act([](ProcessRulesSectionModel& s) { s.cancelEdit(); }); };
      d.onSubmitGrouped = [this](const ProcessRule& r, bool, const GroupChoice& g) {
        act([&](ProcessRulesSectionModel& s) { s.submitEditGrouped(r, g); });
      };
      break;
    }
    case DialogFor::none: return;
  }
  // Recorded after the early returns, so it names a kind just when a dialog is really built.
  ruleDialogFor_ = wanted;
  ruleDialog_ = new AppListAddProcessRuleDialog(std::move(d), ThemePalette::of(this).scheme(), window());
  ruleDialog_->open();
}

// Matches the dialogs to the model's flags. Dismiss empties the pointer, so each closing step can
// be followed at once by the test that opens a new sheet.
void ProcessRulesSection::syncSheets() {
  ProcessRulesSectionModel& m = *model_;
  syncRuleDialog();

  if (jsonViewer_ && !m.jsonViewerVisible()) Dismiss(jsonViewer_);
  if (m.jsonViewerVisible() && !jsonViewer_) {
    jsonViewer_ = NewSavedPolicyViewer(
        policy_.held().viewer(), [this] { act([](ProcessRulesSectionModel& s) { s.setJsonViewerVisible(false); }); },
        window());
    jsonViewer_->open();
  } else if (auto* viewer = qobject_cast<JsonViewerDialog*>(jsonViewer_.data())) {
    // An open viewer is not rebuilt but given the policy as now held.
    FollowSavedPolicy(*viewer, policy_.held().viewer());
  }

  if (smartSheet_ && !m.smartOptimizeVisible()) Dismiss(smartSheet_);
  if (m.smartOptimizeVisible() && !smartSheet_) {
    SmartOptimizeDialog::Inputs s;
    s.domainTitle = tr("Process");
    if (m.smartOptimizeResult()) {
      s.total = m.smartOptimizeResult()->total;
      s.suggestions = m.smartOptimizeResult()->suggestions;
    }
    s.addedPaths = m.smartAddedPaths();
    s.addBlockedReason = &ProcessRulesSectionModel::suggestionBlockedReason;
    // Goes to the model directly rather than through act, so the updated paths are handed to the
    // open sheet here. The returned flag tells the sheet whether the add succeeded.
    s.onAdd = [this](const NoiseSuggestion& n) {
      const bool ok = model_->addSuggestion(n);
      if (auto* sheet = qobject_cast<SmartOptimizeDialog*>(smartSheet_.data())) {
        sheet->setAddedPaths(model_->smartAddedPaths());
      }
      return ok;
    };
    s.onClose = [this] { act([](ProcessRulesSectionModel& sm) { sm.closeSmartOptimize(); }); };
    smartSheet_ = new SmartOptimizeDialog(std::move(s), window());
    smartSheet_->open();
  }

  if (renameDialog_ && !m.renameTarget()) Dismiss(renameDialog_);
  if (m.renameTarget() && !renameDialog_) {
    RuleGroupNameDialog::Inputs r;
    r.title = "Rename group";
    r.initialName = m.renameTarget()->label;
    r.confirmTitle = "Rename";
    r.validate = [this](const std::string& name) { return model_->renameError(name); };
    r.onCancel = [this] { act([](ProcessRulesSectionModel& s) { s.cancelRename(); }); };
    r.onConfirm = [this](const std::string& name) {
      act([&](ProcessRulesSectionModel& s) { s.confirmRename(name); });
    };
    renameDialog_ = new RuleGroupNameDialog(std::move(r), ThemePalette::of(this).scheme(), window());
    renameDialog_->open();
  } else if (auto* dialog = qobject_cast<RuleGroupNameDialog*>(renameDialog_.data())) {
    // Rules may have changed under the open dialog, so a name that was acceptable before is
    // checked again.
    dialog->revalidate();
  }

  if (m.deleteTarget() && !deleteAlert_) {
    QMessageBox* alert = MakeDeleteGroupConfirm(UserRuleGroups::deleteConfirmTitle(*m.deleteTarget()), window());
    connect(alert, &QMessageBox::finished, this, [this, alert] {
      // No clicked button means the alert was closed without an answer and counts as a cancel. The
      // role is compared because the buttons are made in MakeDeleteGroupConfirm and no pointer to
      // the delete button is held here.
      const bool confirmed = alert->clickedButton() &&
                             alert->buttonRole(alert->clickedButton()) == QMessageBox::DestructiveRole;
      alert->deleteLater();
      // Cleared before act, whose refresh reaches syncSheets again; with the old pointer still
      // set, a new delete question could not open its own alert.
      deleteAlert_.clear();
      act([confirmed](ProcessRulesSectionModel& s) {
        if (confirmed) {
          s.confirmDelete();
        } else {
          s.cancelDelete();
        }
      });
    });
    deleteAlert_ = alert;
    alert->open();
  }
}

void ProcessRulesSection::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The colour is looked up at each paint, so a repaint after a theme change uses the new one.
  p.fillRect(rect(), ToQColor(ThemePalette::of(this).surface().bg));
}

}  // namespace vantorell::menu
