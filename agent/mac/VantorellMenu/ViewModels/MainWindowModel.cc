#include "VantorellMenu/ViewModels/MainWindowModel.h"

#include <QPointer>

#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/PolicyImport.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"

namespace vantorell::menu {

MainWindowModel::MainWindowModel(StatusViewModel& vm, BreakGlassViewModel& bgVM, EventsViewModel& eventsVM,
                                 QObject* parent)
    : QObject(parent), vm_(vm), bgVM_(bgVM), eventsVM_(eventsVM) {
  loop_.setInterval(std::chrono::seconds(30));
  connect(&loop_, &QTimer::timeout, this, [this] {
    if (hooks_.refreshPolicy) hooks_.refreshPolicy({});
  });
  // Only what the window shows: each redraw of the window costs a whole render.
  connect(&vm_, &StatusViewModel::daemonChanged, this, &MainWindowModel::restate);
  // The events' selection follows the event it names across a daemon run
  // that numbers its events anew.
  connect(&vm_, &StatusViewModel::daemonChanged, this, [this] {
    if (vm_.status() && vm_.status()->daemonEpochNs) eventsVM_.noteDaemonEpoch(*vm_.status()->daemonEpochNs);
    // The Events tab's "out of reach" goes once the daemon answers again.
    if (vm_.health() != DaemonHealth::offline) eventsVM_.readAgainIfOutOfReach();
    // A pause started or ended elsewhere (orvanectl, a restart that ended
    // it): the header's pause is read again, never left saying the opposite.
    if (vm_.status() && vm_.status()->breakGlass != bgVM_.status().enabled) bgVM_.refreshStatus();
  });
  // The header's pause comes from the refreshed break-glass state, never from
  // the status poll (which does not carry it).
  connect(&bgVM_, &BreakGlassViewModel::changed, this, [this] {
    provider_.setBreakGlass(bgVM_.status());
    // A start or end that just failed is the header's newest error.
    const bool failed = bgVM_.attemptError().has_value();
    if (failed && !breakGlassFailureSeen_) breakGlassErrorNewest_ = true;
    breakGlassFailureSeen_ = failed;
    emit changed();
  });
  restate();
}

void MainWindowModel::setHooks(Hooks hooks) {
  hooks_ = std::move(hooks);
  emit changed();
}

void MainWindowModel::attachPolicy(PolicyViewModel& policy) {
  policy_ = &policy;
  hooks_.isDirty = [&policy] { return policy.isDirty(); };
  hooks_.errorMessage = [&policy]() -> std::optional<std::string> {
    if (!policy.lastError()) return std::nullopt;
    return policy.lastError()->message;
  };
  hooks_.dismissError = [&policy] { policy.clearError(); };
  hooks_.refreshPolicy = [&policy](std::function<void()> done) { policy.refreshWithVolumes(std::move(done)); };
  // The events detail proposes rules against the saved policy as last read.
  hooks_.localPolicy = [&policy] { return policy.localPolicy(); };
  connect(&policy, &PolicyViewModel::changed, this, [this] {
    // Each policy error is a new one (a fresh id): it replaces a break-glass
    // failure in the header.
    const std::optional<PolicyError>& error = policy_->lastError();
    if (error && error->id != policyErrorSeen_) breakGlassErrorNewest_ = false;
    policyErrorSeen_ = error ? error->id : uuid::Bytes{};
    emit changed();
  });
  // An import is also how unreadable saved rules are replaced, knowingly.
  imports_ = new PolicyImportController(
      policy, [this] { return mayAuthorRules(); }, this, [this] { return saveBlockedReason(); });
  connect(&vm_, &StatusViewModel::daemonChanged, this, &MainWindowModel::readPolicyWhenReachable);
  // A read that got no answer (a busy daemon) is made again as soon as the
  // status poll finds the daemon answering, so its sentence goes with the
  // busy period rather than at the next reload.
  connect(&vm_, &StatusViewModel::replied, this, [this] {
    if (!policy_ || !vm_.isHealthy()) return;
    // A save or an import refused because the service wasn't answering is
    // not said once it answers again.
    const std::optional<PolicyError>& error = policy_->lastError();
    if (error && (error->message.find(kServiceDownReason) != std::string::npos || policy_->outOfReachSaveShown())) {
      policy_->clearError();
    }
    if (policy_->failedReadShown()) readPolicyNow();
    // Rules held as unreadable that the daemon now reads (another program
    // replaced them) are read again at once, not at the next reload, so the
    // window never says they are unreadable after the status says they are
    // not. Once per change of the status: a daemon that still refuses them
    // is not asked on every poll.
    const bool readable = vm_.status() && vm_.status()->localPolicyStatus == "ok";
    if (!readable) {
      rereadForReadableRules_ = false;
    } else if (policy_->unreadable() && !rereadForReadableRules_ && !reading_) {
      rereadForReadableRules_ = true;
      readPolicyNow();
    }
  });
  readPolicyWhenReachable();
  emit changed();
}

void MainWindowModel::readPolicyWhenReachable() {
  if (vm_.health() == DaemonHealth::offline) {
    daemonReachable_ = false;
    return;
  }
  const bool cameBack = !daemonReachable_ && daemonSeen_;
  daemonReachable_ = daemonSeen_ = true;
  // A daemon started again between two polls never looked gone, but it may
  // hold other rules than those read from the one before (changed while it
  // was down, or just before): they are not taken as read any more, and a
  // read under way, asked of the one before, is not waited for.
  const std::optional<uint64_t> epoch = vm_.status() ? vm_.status()->daemonEpochNs : std::nullopt;
  const bool restarted = epoch && daemonEpoch_ && *epoch != *daemonEpoch_;
  if (epoch) daemonEpoch_ = epoch;
  if (!policy_) return;
  if (restarted) {
    policy_->forgetReadPolicy();
    reading_ = false;
  }
  if (reading_) return;
  // A daemon that comes back may hold other rules than those read before;
  // until a first read there are none the window may show or edit.
  if (!cameBack && policy_->held().state() != PolicyReadState::notRead) return;
  readPolicyNow();
}

void MainWindowModel::readPolicyNow() {
  if (!policy_ || reading_) return;
  reading_ = true;
  const uint64_t read = ++readSerial_;
  QPointer<MainWindowModel> self(this);
  policy_->refreshWithVolumes([self, read] {
    if (self && self->readSerial_ == read) self->reading_ = false;
  });
}

ModeCapabilities MainWindowModel::caps() const {
  ModeCapabilities c = ModeCapabilities::derive(provider_.current());
  return policy_ ? c.withHeldRules(policy_->held().state()) : c;
}

void MainWindowModel::followSetupGate(SystemExtensionState& extension, NetworkFilterFirstRunCoordinator& netFilter) {
  // Only a move of the gate since the last redraw redraws: the extension
  // state is read again at every showing, and each redraw costs a whole render.
  gateSeen_ = setupGateOpen();
  connect(this, &MainWindowModel::changed, this, [this] { gateSeen_ = setupGateOpen(); });
  auto follow = [this] {
    if (gateSeen_ != setupGateOpen()) emit changed();
  };
  connect(&extension, &SystemExtensionState::changed, this, follow);
  connect(&netFilter, &NetworkFilterFirstRunCoordinator::uiStateChanged, this, follow);
}

void MainWindowModel::saveIfAllowed(std::function<void(bool saved)> done) {
  if (!policy_ || !canSubmitEdits()) {
    // Asked while a save could go (a question answered after the service
    // stopped, say): the window says why nothing was saved.
    if (std::optional<std::string> why = saveBlockedReason(); policy_ && why) policy_->refuseSave(*why);
    if (done) done(false);
    return;
  }
  if (policy_->pending()) return saveAfterPending(std::move(done));
  policy_->saveDraft(std::move(done));
}

bool MainWindowModel::saveInFlight() const { return policy_ && policy_->pending(); }

std::optional<std::string> MainWindowModel::saveBlockedReason() const {
  if (canSubmitEdits()) return std::nullopt;
  // In the order the rights fall away: saved rules not read (or unreadable)
  // say so in the held policy's words, then the service, then the edition.
  if (policy_ && policy_->held().state() != PolicyReadState::read) return policy_->held().whyNoRules();
  const AppState& state = provider_.current();
  if (state.daemon.status == DaemonHealthState::stopped) {
    return kServiceDownReason;
  }
  if (state.policy.edition == Edition::team) {
    return "Rules on this Mac are managed by your organisation, so they can't be saved here.";
  }
  return "Orvane can't tell yet whether rules may be changed on this Mac, so nothing can be saved now.";
}

void MainWindowModel::saveAfterPending(std::function<void(bool saved)> done) {
  auto waiting = std::make_shared<QMetaObject::Connection>();
  *waiting = connect(policy_, &PolicyViewModel::changed, this, [this, waiting, done]() {
    if (policy_->pending()) return;
    QObject::disconnect(*waiting);
    if (policy_->lastError()) {
      if (done) done(false);
    } else if (!policy_->isDirty()) {
      if (done) done(true);
    } else {
      saveIfAllowed(done);
    }
  });
}

void MainWindowModel::discardDraft() {
  if (policy_) policy_->discardDraft();
}

void MainWindowModel::setSection(MainSection section) {
  if (section == section_) return;
  section_ = section;
  emit changed();
}

void MainWindowModel::beginWindow() {
  section_ = MainSection::processRules;
  pendingHighlight_.reset();
  pendingPrefill_.reset();
  emit changed();
}

void MainWindowModel::jumpToRule(MainSection section, std::string ruleId) {
  pendingHighlight_ = RuleHighlight{section, std::move(ruleId)};
  section_ = section;
  emit changed();
}

void MainWindowModel::addRulePrefilled(PendingAddRulePrefill prefill) {
  MainSection section =
      prefill.kind() == PendingAddRulePrefill::Kind::file ? MainSection::fileRules : MainSection::processRules;
  pendingPrefill_ = std::move(prefill);
  section_ = section;
  emit changed();
}

std::optional<std::string> MainWindowModel::takeHighlight(MainSection section) {
  if (!pendingHighlight_ || pendingHighlight_->section != section) return std::nullopt;
  std::string id = std::move(pendingHighlight_->ruleId);
  pendingHighlight_.reset();
  return id;
}

std::optional<PendingAddRulePrefill> MainWindowModel::takePrefill(MainSection section) {
  if (!pendingPrefill_) return std::nullopt;
  MainSection mine =
      pendingPrefill_->kind() == PendingAddRulePrefill::Kind::file ? MainSection::fileRules : MainSection::processRules;
  if (mine != section) return std::nullopt;
  std::optional<PendingAddRulePrefill> out = std::move(pendingPrefill_);
  pendingPrefill_.reset();
  return out;
}

void MainWindowModel::restate() {
  provider_.update(vm_.status(), vm_.orgPolicy(), vm_.health());
  emit changed();
}

bool MainWindowModel::setupGateOpen() const {
  if (hooks_.setupGateOpen) return hooks_.setupGateOpen();
  return vm_.protection().isProtected();
}

std::vector<ProtectionNotice> MainWindowModel::protectionNotices() const {
  const auto& status = vm_.status();
  const ProtectionState protection = vm_.protection();
  std::optional<ProtectionNotice> notice =
      ProtectionNotice::derive(protection, status ? status->localPolicyStatus : std::nullopt, vm_.currentEdition(),
                               status ? status->localPolicyInForce : std::nullopt);
  std::vector<ProtectionNotice> out;
  // Not being protected comes first; every other trouble is still said.
  const bool notProtected = notice && notice->action == ProtectionNotice::Action::finishSetup;
  if (notProtected) out.push_back(*notice);
  // What the daemon could not carry or check, told before a save is refused
  // for it, from the status read last: rules the network filter does not
  // have come first, then the saved rules (a rules file not loaded), then
  // the rest in the status's order.
  const std::vector<StatusNotice> carried =
      status && (protection.isProtected() || notProtected) ? StatusNoticesOf(*status) : std::vector<StatusNotice>{};
  for (const StatusNotice& c : carried) {
    if (IsNetworkFilterNotice(c)) out.push_back(c.asProtectionNotice());
  }
  bool rulesSaid = true;
  if (policy_ && policy_->unreadable() && mayAuthorRules()) {
    out.push_back(ProtectionNotice::unreadableRules(RulesInForceOf(status, policy_->unreadable()->code), status));
  } else if (notice && !notProtected) {
    out.push_back(*notice);
  } else {
    rulesSaid = false;
  }
  for (const StatusNotice& c : carried) {
    // Rules too large to read back, when said above, are said with their remedies.
    if (!IsNetworkFilterNotice(c) && !(rulesSaid && c.kind == StatusNotice::Kind::localPolicyTooLarge)) {
      out.push_back(c.asProtectionNotice());
    }
  }
  return out;
}

std::optional<ProtectionNotice> MainWindowModel::protectionNotice() const {
  std::vector<ProtectionNotice> all = protectionNotices();
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

HeaderStripModel MainWindowModel::header(int64_t nowUnix) const {
  // One error at a time, the newest of the policy's and break glass's.
  std::optional<std::string> error = hooks_.errorMessage ? hooks_.errorMessage() : std::nullopt;
  const std::optional<std::string>& breakGlass = bgVM_.attemptError();
  if (breakGlass && (breakGlassErrorNewest_ || !error)) error = breakGlass;
  // A status the daemon answered without: said as not current.
  if (!error && vm_.health() == DaemonHealth::degraded) error = vm_.lastError();
  return HeaderStripModel::make(provider_.current(), caps(), error, nowUnix);
}

MainSidebarModel MainWindowModel::sidebar() const {
  ModeCapabilities c = caps();
  bool dirty = hooks_.isDirty && hooks_.isDirty();
  return MainSidebarModel::make(section_, c, dirty, c.canEditDenyRules && setupGateOpen());
}

void MainWindowModel::dismissError() {
  // Closing the strip closes the error it showed and the older one it had
  // replaced.
  bgVM_.dismissAttemptError();
  if (hooks_.dismissError) hooks_.dismissError();
  emit changed();
}

void MainWindowModel::endBreakGlass() { bgVM_.endNow(); }

void MainWindowModel::startRefresh() {
  if (hooks_.refreshExtensionState) hooks_.refreshExtensionState();
  uint64_t generation = ++refreshGeneration_;
  // This refresh reads the policy: a status landing meanwhile need not.
  reading_ = true;
  QPointer<MainWindowModel> self(this);
  auto events = [this, self, generation] {
    if (!self || generation != refreshGeneration_) return;
    reading_ = false;
    eventsVM_.refresh(kEventsLimit, [this, self, generation] {
      if (!self || generation != refreshGeneration_) return;
      restate();
      loop_.start();
      emit refreshed();
    });
  };
  bgVM_.refreshStatus([this, self, generation, events] {
    if (!self || generation != refreshGeneration_) return;
    if (!hooks_.refreshPolicy) return events();
    hooks_.refreshPolicy(events);
  });
}

void MainWindowModel::stopRefresh() {
  ++refreshGeneration_;
  reading_ = false;
  loop_.stop();
}

}  // namespace vantorell::menu
