/*
 * Polls the daemon in a repeating cycle and turns the answers into fields that views read and
 * signals that tell them to redraw. start() opens a loop tagged with a generation number; each
 * cycle reads the status, joins three parallel fetches, reads the policy and then arms a timer for
 * the next round. Work on the pool uses only clients it captured, while fields change in callbacks
 * on the GUI thread. A failed read of the status or the events keeps the data held and records
 * that it is not current. Opening the popover can freeze the event list against the poll.
 */
#include "VantorellMenu/ViewModels/StatusViewModel.h"

#include <QTimer>

#include <algorithm>
#include <exception>

#include "VantorellMenu/Models/FailureSentences.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/BundledAgentRegistry.h"

namespace vantorell::menu {
namespace {

// Upper limit of the pause after a degraded cycle. runCycle takes the smaller value, so an
// interval of 5000 ms shrinks to 1000, while one of 200 stays 200.
constexpr std::chrono::milliseconds kStatusRetry{1000};

// Stores `value` and answers whether the field differed: a poll that brings
// back what is already shown must not redraw every view.
template <class T>
bool Replace(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}

// Why the monitored list, never read so far, was not read this time.
StatusViewModel::WatchListAbsence NotReadYetReason(const std::exception_ptr& failure) {
  using Absence = StatusViewModel::WatchListAbsence;
  // With no exception to examine, only the general reason can be given.
  if (!failure) return Absence::notReadYetRefused;
  if (IsOutOfReach(failure)) return Absence::notReadYetOutOfReach;
  // An exception_ptr can be inspected only by rethrowing it. Whatever is not a busy refusal ends
  // in the last return, so nothing escapes into the GUI callback that asked.
  try {
    std::rethrow_exception(failure);
  } catch (const CtlError& e) {
    if (e.refusal() && e.refusal()->code == "E_BUSY") return Absence::notReadYetBusy;
  } catch (...) {
  }
  return Absence::notReadYetRefused;
}

}  // namespace

StatusViewModel::StatusViewModel(PreferencesStore& prefs, QObject* parent)
    : StatusViewModel(prefs, Options{}, parent) {}

// The initialisers run in the order the members are declared. options_ takes over the argument
// first, so the clients must read the path from options_ and not from the moved-from parameter;
// likewise watchCtl_ has to exist before the list client built from it.
StatusViewModel::StatusViewModel(PreferencesStore& prefs, Options options, QObject* parent)
    : QObject(parent),
      prefs_(prefs),
      options_(std::move(options)),
      client_(std::make_shared<CtlClient>(options_.socketPath)),
      watchCtl_(std::make_shared<CtlClient>(options_.socketPath)),
      watchAppListClient_(std::make_shared<WatchAppListClient>(*watchCtl_)),
      unreadState_(prefs.lastSeenDenyId()) {
  // Four is the least: a request for 1 gives 4, a request for 8 stays 8. That leaves room for a
  // cycle's three parallel fetches and one popover read at the same time.
  pool_.setMaxThreadCount(options_.exchangeThreads < 4 ? 4 : options_.exchangeThreads);
}

StatusViewModel::~StatusViewModel() {
  ++generation_;
  // Exchanges in flight hold `this` as the target of their queued result;
  // the results themselves are dropped with the object.
  pool_.clear();
  // clear() took out only work that had not begun. A running exchange cannot be interrupted, so
  // this blocks until it returns, while the object it reports to still exists.
  pool_.waitForDone();
}

// `work` runs off the GUI thread and must not read or write the model's fields; callers hand it a
// copy of the client pointer instead. `done` may use them freely.
template <class R>
void StatusViewModel::exchange(std::function<R()> work, std::function<void(Outcome<R>)> done) {
  RunExchange<R>(pool_, this, std::move(work), std::move(done));
}

// Before the first decoded status there is nothing to derive an edition from, and the fallback
// still holds Edition::unknown.
Edition StatusViewModel::currentEdition() const {
  return status_ ? EditionFrom(status_->standalone) : lastKnownEdition_;
}

// Raising the number retires the earlier loop without cancelling its timer. If that loop carries 1
// and this call makes the number 2, its timer still fires, but runCycle(1) returns at once.
void StatusViewModel::start() {
  uint64_t generation = ++generation_;
  runCycle(generation);
}

// The cycle under way is not cut short: after a stop during the status read, the three parallel
// fetches and the policy fetch still go out, and only the next timer is not armed.
void StatusViewModel::stop() { ++generation_; }

void StatusViewModel::runCycle(uint64_t generation) {
  if (generation != generation_) return;
  // A count and not a flag, because a restarted loop can begin while the last cycle of the old one
  // is still waiting for replies.
  ++cyclesUnderWay_;
  // The status has to come first: fetchWatchAppEntries labels its list with the daemon run found
  // in status_.
  fetchStatus([this, generation] {
    // One count for each fetch that is given `joined` below, held by pointer because every copy of
    // the callback must lower the same number. Each fetch has to call it exactly once, on failure
    // too, or the policy is not read and the loop ends there. Replies arrive on the GUI thread, so
    // a plain int is enough: 3, 2, 1, then 0 lets the last one through.
    auto remaining = std::make_shared<int>(3);
    auto joined = [this, generation, remaining] {
      if (--*remaining > 0) return;
      fetchOrgPolicy([this, generation] {
        // Lowered before the generation check, so that a retired loop also gives back its count
        // and cycleUnderWay() can become false.
        --cyclesUnderWay_;
        if (generation != generation_) return;
        // A status the daemon answered without is asked again sooner.
        const auto pause = health_ == DaemonHealth::degraded ? std::min(options_.pollInterval, kStatusRetry)
                                                             : options_.pollInterval;
        // Armed only when the cycle is complete, so cycles of one loop do not overlap and the real
        // period is the pause plus the time the replies took.
        QTimer::singleShot(pause, this, [this, generation] { runCycle(generation); });
      });
    };
    fetchRecentEvents(joined);
    fetchWatchAppEntries(joined);
    fetchUnreadDeny(joined);
  });
}

void StatusViewModel::fetchStatus(std::function<void()> done) {
  auto client = client_;
  // The captured pointer keeps the client alive for the worker, and decoding happens there too, so
  // a reply that does not decode arrives as a failed outcome.
  exchange<DaemonStatus>([client] { return DaemonStatus::decodeReply(client->send(CtlRequest{"status", {}})); },
                         [this, done = std::move(done)](Outcome<DaemonStatus> outcome) {
                           if (!outcome.value) {
                             // Only a daemon out of reach is stopped. One that
                             // answers without its status (busy, a refusal, a
                             // reply that does not decode) is there and still
                             // enforcing: the status held stays, and the error
                             // says in the user's words that it is not current.
                             const bool outOfReach = IsOutOfReach(outcome.failure);
                             std::string error = outcome.error;
                             if (!outOfReach) {
                               AppLog("StatusViewModel: the status was not given: %s", outcome.error.c_str());
                               error = "Orvane couldn't read the service's current status. " +
                                       FailureSentenceOf(outcome.failure, FailedAttempt::read)
                                           .value_or("The Orvane service refused to answer without saying why.") +
                                       (status_ ? " What is shown is its last status, which may no longer be current."
                                                : "") +
                                       " Orvane asks again shortly.";
                             }
                             const bool healthChanged =
                                 Replace(health_, outOfReach ? DaemonHealth::offline : DaemonHealth::degraded);
                             // Done before the signals below, so that a slot asking for the shield
                             // colour finds degradedSince_ already in step with health_.
                             if (healthChanged) noteDegraded();
                             const bool errorChanged =
                                 Replace(lastError_, std::optional<std::string>(std::move(error)));
                             const bool changedNow = errorChanged || healthChanged;
                             // The main window's header says why the status is not current.
                             if (healthChanged || (errorChanged && !outOfReach)) emit daemonChanged();
                             if (changedNow) emit changed();
                             emit replied(changedNow);
                           } else {
                             // status_ holds a value from here on, which the dereferences below
                             // rely on.
                             bool statusChanged = Replace(status_, std::move(outcome.value));
                             lastKnownEdition_ = EditionFrom(status_->standalone);
                             // A daemon started again since the list was read:
                             // what it watched then is not what it watches now.
                             if (watchAppEntriesRun_ && *watchAppEntriesRun_ != RunOf(*status_)) {
                               // Only the flag changes; the old list stays until
                               // fetchWatchAppEntries brings a new one. The |= form makes Replace
                               // run even when statusChanged is already true, which || would not.
                               statusChanged |= Replace(watchAppEntriesStale_, true);
                             }
                             // Back after a failed poll (not the first poll of the
                             // launch, whose registry fetch is already under way).
                             const bool recovered = health_ != DaemonHealth::healthy && lastError_.has_value();
                             // The registry must hear of the recovery before statusDidRefresh asks
                             // it whether to refetch.
                             if (registry_ && recovered) registry_->markHealthTransitionFromUnhealthy();
                             const bool healthChanged = Replace(health_, DaemonHealth::healthy);
                             if (healthChanged) noteDegraded();
                             const bool errorCleared = Replace(lastError_, std::optional<std::string>());
                             const bool changedNow = statusChanged || healthChanged || errorCleared;
                             if (statusChanged || healthChanged) emit daemonChanged();
                             if (changedNow) emit changed();
                             emit replied(changedNow);
                             statusDidRefresh(*status_);
                           }
                           // Reached on both branches, since runCycle continues from here whether
                           // or not the status was read.
                           if (done) done();
                         });
}

// True from the bound onwards: with 10000 ms, a spell 9999 ms old is not past it and one of 10000
// ms is. The steady clock keeps a change of the system time from shortening or stretching the
// wait.
bool StatusViewModel::statusUnreadPastBound() const {
  return health_ == DaemonHealth::degraded && degradedSince_ &&
         std::chrono::steady_clock::now() - *degradedSince_ >= options_.unreadStatusBound;
}

ProtectionState StatusViewModel::protection() const {
  return ProtectionState::derive(status_, health_, statusUnreadPastBound());
}

ShieldColor StatusViewModel::shieldColor() const {
  return ShieldColorFor(unreadDeny_, status_, health_, statusUnreadPastBound());
}

// Called only when health_ has changed, so repeated degraded polls do not restart the time and the
// bound can be reached.
void StatusViewModel::noteDegraded() {
  if (health_ != DaemonHealth::degraded) {
    degradedSince_.reset();
    return;
  }
  const auto since = std::chrono::steady_clock::now();
  degradedSince_ = since;
  // The shield is drawn on changes: one comes when the bound is reached. A
  // precise timer, and a little past the bound: a coarse one may fire early,
  // before the shield reads the bound as passed.
  QTimer::singleShot(options_.unreadStatusBound + std::chrono::milliseconds(20), Qt::PreciseTimer, this,
                     [this, since] {
                       // The start time also identifies the spell. If the daemon recovered
                       // meanwhile, degradedSince_ is empty or holds a later time, and this old
                       // timer emits nothing.
                       if (degradedSince_ == since) emit changed();
                     });
}

// Matches the update signal to the new status before others hear of it: an offer is signalled only
// while the daemon reports its update check as effective.
void StatusViewModel::statusDidRefresh(const DaemonStatus& status) {
  bool wanted = pendingUpdate_.has_value() && status.updateCheckEffective();
  if (updatePending_ != wanted) {
    updatePending_ = wanted;
    emit changed();
  }
  if (registry_) registry_->refetchIfNeeded(status.daemonEpochNs);
  if (onStatusRefreshed) onStatusRefreshed(status);
}

void StatusViewModel::setPendingUpdate(std::optional<std::string> version, bool signal) {
  const bool offerChanged = Replace(pendingUpdate_, std::move(version));
  // Replace stands left of || so that it runs even when the offer changed. A signal without a
  // version counts as none: no version with `signal` true leaves updatePending_ false.
  if (Replace(updatePending_, signal && pendingUpdate_.has_value()) || offerChanged) emit changed();
}

void StatusViewModel::fetchRecentEvents(std::function<void()> done) {
  if (recentEventsFrozen_) {
    // The callback must run even though nothing is fetched, because the cycle counts on it.
    if (done) done();
    return;
  }
  auto client = client_;
  // A refusal is a failed read, never an empty page: what was read before
  // stays, and the read counts as failed until one succeeds.
  exchange<EventsResponse>(
      [client] { return client->getEvents(5, {}, {}, {}, {}, true); },
      [this, done = std::move(done)](Outcome<EventsResponse> outcome) {
        // Checked again because the popover may have frozen the list while this read was out; its
        // reply is then dropped whole, the unread flag included.
        if (!recentEventsFrozen_) {
          bool changedNow = Replace(recentEventsUnread_, !outcome.value);
          if (outcome.value) changedNow |= Replace(recentEvents_, std::move(outcome.value->events));
          if (changedNow) emit changed();
        }
        if (done) done();
      });
}

void StatusViewModel::fetchWatchAppEntries(std::function<void()> done) {
  auto list = watchAppListClient_;
  // Asked after the status of this cycle: a list read now belongs to the run it names.
  const std::optional<DaemonRun> run = status_ ? std::optional<DaemonRun>(RunOf(*status_)) : std::nullopt;
  struct Fetched {
    std::optional<WatchAppListResponse> response;
    // The daemon answered, but not with a list we can use.
    WatchListAbsence absence = WatchListAbsence::none;
  };
  exchange<Fetched>(
      [list] {
        Fetched f;
        // Errors that say something about the daemon become an absence inside a successful
        // outcome. A parse error is thrown on, so it arrives as a failure and is handled like any
        // other failed read.
        try {
          f.response = list->fetch();
        } catch (const TableClientError& e) {
          switch (e.errorCase()) {
            case TableClientError::Case::unsupportedSchemaVersion:
            case TableClientError::Case::incompatibleDaemon: f.absence = WatchListAbsence::daemonTooOld; break;
            case TableClientError::Case::tableUnavailable: f.absence = WatchListAbsence::notAvailableNow; break;
            case TableClientError::Case::parseError: throw;
          }
        }
        return f;
      },
      [this, run, done = std::move(done)](Outcome<Fetched> outcome) {
        bool changedHere = false;
        if (outcome.value && outcome.value->response) {
          // Uses the run captured when the read was asked for, not the one in status_ now, so a
          // restart noticed in between still marks this list as stale at the next status.
          watchAppEntriesRun_ = run;
          changedHere |= Replace(watchAppEntries_, WatchAppEntry::newestPerPid(outcome.value->response->entries));
          changedHere |= Replace(watchAppEntriesStale_, false);
          changedHere |= Replace(watchAppEntriesAbsence_, WatchListAbsence::none);
          changedHere |= Replace(watchAppEntriesTruncated_, outcome.value->response->truncated);
          watchAppEntriesEverSucceeded_ = true;
        } else if (outcome.value && outcome.value->absence != WatchListAbsence::none) {
          // Here the daemon answered that it has no list to give, so the old one is dropped. A
          // read that merely failed keeps it, in the branch below.
          changedHere |= Replace(watchAppEntries_, std::vector<WatchAppEntry>{});
          changedHere |= Replace(watchAppEntriesStale_, true);
          changedHere |= Replace(watchAppEntriesAbsence_, outcome.value->absence);
          changedHere |= Replace(watchAppEntriesTruncated_, false);
        } else if (watchAppEntriesEverSucceeded_) {
          // The absence reason is left alone: after a good read it is `none`, so the list stays on
          // show with the stale sentence beside it.
          changedHere |= Replace(watchAppEntriesStale_, true);
        } else {
          // No list was ever read: what the AI tools run is not known, which
          // an empty list would misstate.
          changedHere |= Replace(watchAppEntriesStale_, true);
          // Worked out anew on each failed poll, so the sentence can move from busy to out of
          // reach.
          changedHere |= Replace(watchAppEntriesAbsence_, NotReadYetReason(outcome.failure));
        }
        if (changedHere) emit changed();
        if (done) done();
      });
}

// Gives three kinds of answer: none when the read failed, 0 when it succeeded but there is no
// denial, and otherwise the id of the denial returned.
void StatusViewModel::fetchNewestDenyId(std::function<void(std::optional<int64_t>)> done) {
  auto client = client_;
  exchange<EventsResponse>([client] { return client->getEvents(1, std::string("denied")); },
                           [done = std::move(done)](Outcome<EventsResponse> outcome) {
                             if (!outcome.value) return done(std::nullopt);
                             done(outcome.value->events.empty() ? 0 : outcome.value->events.front().id);
                           });
}

void StatusViewModel::fetchUnreadDeny(std::function<void()> done) {
  fetchNewestDenyId([this, done = std::move(done)](std::optional<int64_t> latest) {
    unreadState_.applyPoll(latest);
    persistLastSeenDenyId();
    if (unreadDeny_ != unreadState_.unreadDeny) {
      unreadDeny_ = unreadState_.unreadDeny;
      emit changed();
    }
    if (done) done();
  });
}

void StatusViewModel::fetchOrgPolicy(std::function<void()> done) {
  auto client = client_;
  // A refusal (the lists in force over a bound) is the daemon's error, never
  // a policy without settings.
  exchange<OrgPolicy>(
      [client] {
        std::string reply = client->send(CtlRequest{"get_org_policy", {}});
        CtlClient::throwIfDaemonFailureBody(reply);
        return OrgPolicy::decodeReply(reply);
      },
      [this, done = std::move(done)](Outcome<OrgPolicy> outcome) {
        // A failed read brings no value, so the policy held is cleared, unlike the status, which
        // is kept.
        if (Replace(orgPolicy_, std::move(outcome.value))) {
          emit daemonChanged();
          emit changed();
        }
        if (done) done();
      });
}

// Saves the baseline only once unreadState_ has one, and only when it differs, so polls that find
// nothing new do not write to the preferences.
void StatusViewModel::persistLastSeenDenyId() {
  if (!unreadState_.initialized) return;
  if (prefs_.lastSeenDenyId() == unreadState_.lastSeenDenyId) return;
  prefs_.setLastSeenDenyId(unreadState_.lastSeenDenyId);
}

void StatusViewModel::freezeRecentActivity(std::vector<AgentEvent> events) {
  const bool frozeNow = Replace(recentEventsFrozen_, true);
  if (Replace(recentEvents_, std::move(events)) || frozeNow) emit changed();
}

// Only lifts the freeze; the events shown stay until the next poll replaces them.
void StatusViewModel::handlePopoverClosed() {
  if (Replace(recentEventsFrozen_, false)) emit changed();
}

void StatusViewModel::handlePopoverOpened(std::function<void(bool)> done) {
  auto finish = [done](bool wasUnread) {
    if (done) done(wasUnread);
  };
  // Taken before the read, because markRead below changes what unreadDeny_ says.
  const bool wasUnread = unreadDeny_;
  fetchNewestDenyId([this, wasUnread, finish](std::optional<int64_t> latest) {
    // An empty store names no newest denial: only the polls' newest counts.
    if (latest == 0) latest.reset();
    unreadState_.markRead(latest);
    persistLastSeenDenyId();
    const bool unreadChanged = Replace(unreadDeny_, unreadState_.unreadDeny);
    if (!wasUnread) {
      if (Replace(recentEventsFrozen_, false) || unreadChanged) emit changed();
      return finish(false);
    }
    // Frozen before the two reads so that a poll landing between them cannot replace the list. The
    // flag also tells the callbacks below whether the popover is still open: closing it clears the
    // flag and they stop without touching the events.
    if (Replace(recentEventsFrozen_, true) || unreadChanged) emit changed();

    auto client = client_;
    exchange<EventsResponse>(
        [client] { return client->getEvents(kPopoverActivityCap, std::string("denied"), {}, {}, {}, true); },
        [this, finish, client](Outcome<EventsResponse> denials) {
          if (!denials.value || !recentEventsFrozen_) return finish(true);
          auto denies = std::make_shared<std::vector<AgentEvent>>(std::move(denials.value->events));
          exchange<EventsResponse>(
              [client] { return client->getEvents(kPopoverActivityCap, {}, {}, {}, {}, true); },
              [this, finish, denies](Outcome<EventsResponse> activity) {
                if (!recentEventsFrozen_) return finish(true);
                std::vector<AgentEvent> mixed;
                // If this second read failed, `mixed` stays empty and the merge works from the
                // denials alone.
                if (activity.value) mixed = std::move(activity.value->events);
                std::vector<AgentEvent> merged = DenyPriorityMerge(*denies, mixed, kPopoverActivityCap);
                // With nothing from either read, the list already on show is frozen instead of an
                // empty one.
                if (merged.empty()) merged = recentEvents_;
                freezeRecentActivity(std::move(merged));
                finish(true);
              });
        });
  });
}

QString StatusViewModel::watchListAbsenceSentence(WatchListAbsence absence) {
  switch (absence) {
    case WatchListAbsence::daemonTooOld: return tr("Monitored unavailable \u2014 daemon too old");
    case WatchListAbsence::notReadYetBusy: return tr("Monitored list not read yet \u2014 the daemon is busy");
    case WatchListAbsence::notReadYetOutOfReach:
      return tr("Monitored list not read yet \u2014 the daemon could not be reached");
    case WatchListAbsence::notReadYetRefused:
      return tr("Monitored list not read yet \u2014 the daemon's answer could not be read");
    case WatchListAbsence::none:
    case WatchListAbsence::notAvailableNow: break;
  }
  return tr("Monitored list not available from the daemon right now");
}

QString StatusViewModel::watchListStaleSentence() {
  return tr("The running AI tools shown were read earlier and may no longer be current; Orvane reads them again "
            "shortly.");
}

QString StatusViewModel::watchListCutSentence() {
  return tr("More AI tool processes are running than the Orvane service could list, so not all are shown: a tool "
            "shown without sessions may still be running.");
}

// Gives one sentence at most, and staleness wins: a list both stale and cut short is described as
// stale. An absent list is left to watchAppEntriesAbsenceSentence, so the two methods do not both
// speak.
std::optional<QString> StatusViewModel::watchAppEntriesCaveat() const {
  if (watchAppEntriesUnavailable()) return std::nullopt;
  if (watchAppEntriesStale_) return watchListStaleSentence();
  if (watchAppEntriesTruncated_) return watchListCutSentence();
  return std::nullopt;
}

std::optional<QString> StatusViewModel::watchAppEntriesAbsenceSentence() const {
  if (!watchAppEntriesUnavailable()) return std::nullopt;
  return watchListAbsenceSentence(watchAppEntriesAbsence_);
}

}  // namespace vantorell::menu
