// The main window's headless state: the application state it is drawn from
// (rebuilt from the status model and the refreshed break-glass state), the
// selected section, and the texts and rules of its header and sidebar. The
// policy editor plugs its draft and error in through the hooks; until then
// the window has no draft and no error. GUI thread.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/AppStateProvider.h"
#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/MainSection.h"
#include "VantorellMenu/Models/PendingAddRulePrefill.h"
#include "VantorellMenu/Models/PolicyError.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/ViewModels/HeaderStripModel.h"
#include "VantorellMenu/ViewModels/MainSidebarModel.h"

namespace vantorell::menu {

class BreakGlassViewModel;
class EventsViewModel;
class NetworkFilterFirstRunCoordinator;
class PolicyImportController;
class PolicyViewModel;
class StatusViewModel;
class SystemExtensionState;

class MainWindowModel : public QObject {
  Q_OBJECT

 public:
  // Why nothing can be saved while the service isn't answering.
  static constexpr const char* kServiceDownReason =
      "The Orvane service isn't answering, so nothing can be saved until it is back.";
  static constexpr int64_t kEventsLimit = 500;

  struct Hooks {
    std::function<bool()> isDirty;                               // a policy draft exists
    std::function<std::optional<std::string>()> errorMessage;   // the editor's last error
    std::function<void()> dismissError;
    // The policy and then the volume table, at each refresh and every 30 s;
    // runs its argument once both have answered.
    std::function<void(std::function<void()> done)> refreshPolicy;
    std::function<bool()> setupGateOpen;                         // the setup checklist's gate
    std::function<void()> refreshExtensionState;                 // each time the window is shown
    // The saved local policy as read (events detail); none until read.
    std::function<const LocalPolicy*()> localPolicy;
  };

  MainWindowModel(StatusViewModel& vm, BreakGlassViewModel& bgVM, EventsViewModel& eventsVM,
                  QObject* parent = nullptr);

  void setHooks(Hooks hooks);
  // Plugs the policy editor in: its draft, error and refresh fill the hooks
  // (the setup gate's hook stays), its changes redraw the window, and the
  // window's import goes into its draft. From then on the policy is read as
  // soon as the status poll finds the daemon, and again whenever it comes
  // back: nothing is editable before that read.
  void attachPolicy(PolicyViewModel& policy);
  // The setup gate also reads the daemon extension's state and the network
  // filter's first run, which change apart from the daemon's status: the
  // window redraws when one of them moves the gate.
  void followSetupGate(SystemExtensionState& extension, NetworkFilterFirstRunCoordinator& netFilter);
  PolicyViewModel* policy() const { return policy_; }
  StatusViewModel& statusVM() const { return vm_; }
  PolicyImportController* imports() const { return imports_; }
  bool isDirty() const { return hooks_.isDirty && hooks_.isDirty(); }
  // The footer's and the guards' save: refused (false) unless editing is
  // allowed at this moment. While another save is on its way it waits for
  // it, then sends what is left (true when nothing is); false when that save
  // failed, its refusal standing in the header.
  void saveIfAllowed(std::function<void(bool saved)> done);
  void discardDraft();
  bool saveInFlight() const;
  // A read of the policy asked for when the service was reached is still out.
  bool policyReadUnderWay() const { return reading_; }
  // Why the save above would be refused at this moment, as a sentence; none
  // while it may go ahead. The close and quit questions offer no save then.
  std::optional<std::string> saveBlockedReason() const;
  void setPolicyRefreshInterval(std::chrono::milliseconds interval) { loop_.setInterval(interval); }

  const AppState& appState() const { return provider_.current(); }
  // The rights of this moment; until the saved rules are read (and while
  // the daemon would not send them), none that edits them.
  ModeCapabilities caps() const;
  // Derived afresh at each call, never from a stale render.
  bool canSubmitEdits() const { return caps().canEditDenyRules; }
  // Whether the user may author local rules at all, readable or not: the
  // right a knowing replacement of unreadable rules needs.
  bool mayAuthorRules() const { return ModeCapabilities::derive(provider_.current()).canEditDenyRules; }

  MainSection section() const { return section_; }
  void setSection(MainSection section);
  // The model outlives its windows, but what a window shows is the window's
  // own: a window built again opens on Process Rules with no highlight or
  // prefill left over from the one closed before.
  void beginWindow();

  EventsViewModel& eventsVM() { return eventsVM_; }
  // The saved policy as read; none until read or while unreadable.
  const LocalPolicy* localPolicy() const { return hooks_.localPolicy ? hooks_.localPolicy() : nullptr; }

  // Requests from the events view. A jump makes the rule's section current
  // and leaves the rule for that section to highlight; a prefill makes the
  // process or file rules section current and leaves the proposed rule for
  // its add dialog. Each is taken once by the section it is for.
  struct RuleHighlight {
    MainSection section;
    std::string ruleId;
  };
  void jumpToRule(MainSection section, std::string ruleId);
  void addRulePrefilled(PendingAddRulePrefill prefill);
  const std::optional<RuleHighlight>& pendingHighlight() const { return pendingHighlight_; }
  const std::optional<PendingAddRulePrefill>& pendingPrefill() const { return pendingPrefill_; }
  std::optional<std::string> takeHighlight(MainSection section);
  std::optional<PendingAddRulePrefill> takePrefill(MainSection section);

  // The band's notices, every one the status calls for, the most pressing
  // first: not being protected, rules the network filter lacks, saved rules
  // it can't read (or a rules file not loaded), then the status's others (a
  // stored rule past a limit, an organisation policy kept, ...).
  std::vector<ProtectionNotice> protectionNotices() const;
  // The first of them.
  std::optional<ProtectionNotice> protectionNotice() const;
  HeaderStripModel header(int64_t nowUnix) const;
  MainSidebarModel sidebar() const;
  bool setupGateOpen() const;

  void dismissError();
  // The header's "End now".
  void endBreakGlass();

  // Window shown: the extension state; break-glass status, the policy, the
  // newest events, then the application state; then the policy again every
  // 30 s until stopRefresh().
  void startRefresh();
  void stopRefresh();
  // Rebuilds the application state from the status model's latest values.
  void restate();

 signals:
  void changed();
  // The refresh's first pass has completed.
  void refreshed();

 private:
  void saveAfterPending(std::function<void(bool saved)> done);
  // Reads the policy when the status poll has just reached the daemon (the
  // first time, after it was gone, or started again under another epoch),
  // or finds it while nothing is read.
  // Reads the saved rules (and the volume table) unless a read is under way.
  void readPolicyNow();
  void readPolicyWhenReachable();
  StatusViewModel& vm_;
  BreakGlassViewModel& bgVM_;
  EventsViewModel& eventsVM_;
  AppStateProvider provider_;
  Hooks hooks_;
  PolicyViewModel* policy_ = nullptr;
  PolicyImportController* imports_ = nullptr;
  MainSection section_ = MainSection::processRules;
  std::optional<RuleHighlight> pendingHighlight_;
  std::optional<PendingAddRulePrefill> pendingPrefill_;
  QTimer loop_;
  uint64_t refreshGeneration_ = 0;
  bool gateSeen_ = false;  // the setup gate at the last redraw
  bool daemonReachable_ = false;  // at the last status the policy followed
  bool daemonSeen_ = false;       // reachable at some status before
  bool reading_ = false;          // a read of the policy is under way
  uint64_t readSerial_ = 0;       // which read `reading_` waits for
  // Rules held as unreadable were read again once the status said the
  // daemon reads them; cleared while it says otherwise.
  bool rereadForReadableRules_ = false;
  // The daemon run of the last status seen (its start time).
  std::optional<uint64_t> daemonEpoch_;
  // Which error the header shows when both are present.
  bool breakGlassFailureSeen_ = false;
  bool breakGlassErrorNewest_ = false;
  uuid::Bytes policyErrorSeen_{};
};

}  // namespace vantorell::menu
