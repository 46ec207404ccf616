// The application's one model of the daemon's state. It polls the daemon
// every 5 seconds (status; then recent events, watched processes and the
// unread-denial check side by side; then the organisation policy) and
// publishes what the menu-bar icon, the popover and the main window show.
//
// The model lives on the GUI thread and every published field is written
// there. Each exchange runs on the model's own thread pool and its result
// comes back as a queued call, so the GUI thread never blocks on the socket;
// the destructor waits for exchanges still under way. A published field that
// really changes emits changed() (a poll bringing back the same state emits
// nothing); every status reply, same or not, emits replied().
#pragma once

#include <QObject>
#include <QThreadPool>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/WatchAppListClient.h"
#include "VantorellMenu/Models/AgentEvent.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/Edition.h"
#include "VantorellMenu/Models/OrgPolicy.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Models/ShieldColor.h"
#include "VantorellMenu/Models/UnreadDenyState.h"
#include "VantorellMenu/ViewModels/DaemonHealth.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {

class BundledAgentRegistry;
class PreferencesStore;

class StatusViewModel : public QObject {
  Q_OBJECT

 public:
  struct Options {
    std::string socketPath = CtlClient::defaultSocketPath();
    std::chrono::milliseconds pollInterval{5000};
    int exchangeThreads = 4;
    // How long the shield stays as it was while the daemon answers without
    // its status; past it, the shield turns yellow (the header's sentence
    // stays as it is).
    std::chrono::milliseconds unreadStatusBound{10000};
  };

  static constexpr size_t kPopoverActivityCap = 15;

  // `prefs` holds the unread-denial baseline and must outlive the model.
  explicit StatusViewModel(PreferencesStore& prefs, QObject* parent = nullptr);
  StatusViewModel(PreferencesStore& prefs, Options options, QObject* parent = nullptr);
  ~StatusViewModel() override;

  // Published state.
  DaemonHealth health() const { return health_; }
  const std::optional<DaemonStatus>& status() const { return status_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const std::vector<AgentEvent>& recentEvents() const { return recentEvents_; }
  // The last read of the recent events failed (the daemon refused it, or its
  // answer did not decode): the events shown are the last ones read, if any.
  bool recentEventsUnread() const { return recentEventsUnread_; }
  const std::optional<OrgPolicy>& orgPolicy() const { return orgPolicy_; }
  bool updatePending() const { return updatePending_; }
  // The version of the update on offer, set by the application's update check.
  const std::optional<std::string>& pendingUpdate() const { return pendingUpdate_; }
  bool unreadDeny() const { return unreadDeny_; }
  bool recentEventsFrozen() const { return recentEventsFrozen_; }
  const std::vector<WatchAppEntry>& watchAppEntries() const { return watchAppEntries_; }
  // The list held is not current: its last read failed, or it was read from
  // an earlier run of the daemon (a new process or start time in the status)
  // and not read again since.
  bool watchAppEntriesStale() const { return watchAppEntriesStale_; }
  // Why the daemon gave no list: too old to know it, or none to give right
  // now (said apart: one is mended by an update, the other passes). A list
  // never read (every read so far refused, unreadable or unanswered) is not
  // known yet: never shown as empty; asked again on each poll.
  enum class WatchListAbsence { none, daemonTooOld, notAvailableNow, notReadYetBusy, notReadYetRefused, notReadYetOutOfReach };
  bool watchAppEntriesNotReadYet() const {
    return watchAppEntriesAbsence_ == WatchListAbsence::notReadYetBusy ||
           watchAppEntriesAbsence_ == WatchListAbsence::notReadYetRefused ||
           watchAppEntriesAbsence_ == WatchListAbsence::notReadYetOutOfReach;
  }
  bool watchAppEntriesUnavailable() const { return watchAppEntriesAbsence_ != WatchListAbsence::none; }
  WatchListAbsence watchAppEntriesAbsence() const { return watchAppEntriesAbsence_; }
  // Why the monitored list is not shown, in one sentence ("Monitored list
  // not read yet — the daemon is busy", ...); every screen that counts or
  // names the running tools says it in place of a count or "None".
  static QString watchListAbsenceSentence(WatchListAbsence absence);
  // The sentence while the list is absent; none while it is shown.
  std::optional<QString> watchAppEntriesAbsenceSentence() const;
  // The daemon left watched processes out of its last list to keep its reply within the cap.
  bool watchAppEntriesTruncated() const { return watchAppEntriesTruncated_; }
  // What to say beside a list that is shown but not the whole truth: not
  // current (stale), or cut short by the daemon; none for a current, whole
  // list or one not shown at all (see watchAppEntriesAbsenceSentence).
  std::optional<QString> watchAppEntriesCaveat() const;
  static QString watchListStaleSentence();
  static QString watchListCutSentence();

  // Derived on every read.
  Edition currentEdition() const;
  bool isHealthy() const { return health_ == DaemonHealth::healthy; }
  ShieldColor shieldColor() const;
  // Whether the Mac is protected now, from the status held and the poll's
  // health: a held status stops counting once unread past the short bound.
  ProtectionState protection() const;
  bool statusUnreadPastBound() const;

  // Restarts the poll: a cycle begins at once, the previous loop ends at its
  // next pause (its outstanding replies are still published).
  void start();
  // Ends the poll at its next pause.
  void stop();
  // Whether a cycle's exchanges are still out: after stop(), once this is
  // false nothing the poll asked for is published any more.
  bool cycleUnderWay() const { return cyclesUnderWay_ > 0; }

  // One status refresh; `done` runs on the GUI thread once it is published.
  void fetchStatus(std::function<void()> done = {});

  // The update check's result: the offer (none to withdraw it) and whether
  // to signal it.
  void setPendingUpdate(std::optional<std::string> version, bool signal);

  // Called by the shell whenever the popover opens: marks every denial read
  // and, if some were unread, holds the popover's list on the latest denials
  // first. `done` receives whether denials were unread when it began.
  void handlePopoverOpened(std::function<void(bool wasUnread)> done = {});
  void handlePopoverClosed();

  // Runs after every successful status refresh with the new status.
  std::function<void(const DaemonStatus&)> onStatusRefreshed;

  // The built-in tool registry kept current by the poll: after every status
  // reply that decodes it is asked to refetch for the reply's daemon epoch,
  // and told first when the poll before that reply failed. Must
  // outlive the model; none: no registry is kept current.
  void setRegistry(BundledAgentRegistry* registry) { registry_ = registry; }

 signals:
  void changed();
  // The daemon's status, its health or the organisation policy changed: the
  // part of changed() that the main window shows (recent events, watched
  // processes and unread denials are the menu bar's and the popover's).
  // Emitted just before that changed().
  void daemonChanged();
  // A status reply (or its failure) was published, whether or not anything
  // changed: for views whose text ages with the clock, such as an uptime.
  // `alsoChanged`: the reply has just emitted changed() as well, which such a
  // view has already followed.
  void replied(bool alsoChanged);

 private:
  template <class R>
  using Outcome = ExchangeOutcome<R>;
  // Runs `work` on the pool and `done` with its outcome on the GUI thread.
  template <class R>
  void exchange(std::function<R()> work, std::function<void(Outcome<R>)> done);

  void runCycle(uint64_t generation);
  void statusDidRefresh(const DaemonStatus& status);
  // Follows health_: starts or ends the time the status goes unread.
  void noteDegraded();
  void fetchRecentEvents(std::function<void()> done);
  void fetchWatchAppEntries(std::function<void()> done);
  void fetchUnreadDeny(std::function<void()> done);
  void fetchOrgPolicy(std::function<void()> done);
  void fetchNewestDenyId(std::function<void(std::optional<int64_t>)> done);
  void persistLastSeenDenyId();
  void freezeRecentActivity(std::vector<AgentEvent> events);

  PreferencesStore& prefs_;
  BundledAgentRegistry* registry_ = nullptr;
  Options options_;
  std::shared_ptr<CtlClient> client_;
  std::shared_ptr<CtlClient> watchCtl_;
  std::shared_ptr<WatchAppListClient> watchAppListClient_;

  DaemonHealth health_ = DaemonHealth::offline;
  // Since when the daemon answers without its status (degraded).
  std::optional<std::chrono::steady_clock::time_point> degradedSince_;
  std::optional<DaemonStatus> status_;
  std::optional<std::string> lastError_;
  std::vector<AgentEvent> recentEvents_;
  std::optional<OrgPolicy> orgPolicy_;
  bool updatePending_ = false;
  std::optional<std::string> pendingUpdate_;
  bool unreadDeny_ = false;
  bool recentEventsFrozen_ = false;
  bool recentEventsUnread_ = false;
  std::vector<WatchAppEntry> watchAppEntries_;
  bool watchAppEntriesStale_ = false;
  WatchListAbsence watchAppEntriesAbsence_ = WatchListAbsence::none;
  bool watchAppEntriesTruncated_ = false;
  // The daemon run (its process id and start time, as the status gives
  // them) the list held was read under.
  struct DaemonRun {
    std::optional<int64_t> pid;
    std::optional<uint64_t> epochNs;
    friend bool operator==(const DaemonRun&, const DaemonRun&) = default;
  };
  static DaemonRun RunOf(const DaemonStatus& status) { return {status.pid, status.daemonEpochNs}; }
  std::optional<DaemonRun> watchAppEntriesRun_;

  UnreadDenyState unreadState_;
  Edition lastKnownEdition_ = Edition::unknown;
  bool watchAppEntriesEverSucceeded_ = false;
  uint64_t generation_ = 0;
  int cyclesUnderWay_ = 0;

  // Last member: destroyed first, after the destructor has waited for it.
  QThreadPool pool_;
};

}  // namespace vantorell::menu
