/*
 * Holds the event rows a view shows, in two lists: events_ for the newest rows and olderEvents_
 * for the pages loaded below them. Paged reads run on the pool and the live tail on its own
 * thread; both hand their results to the GUI thread, where the fetch generation, the filter
 * snapshot and the stream token decide whether they still count. refresh() replaces the newest
 * rows but keeps live ones that overtook its reply, loadOlder() extends the bottom, and the tail
 * inserts rows and pushes overflow downward. Deleting the history stops the tail, empties both
 * lists, reads again and then restarts the tail.
 */
#include "VantorellMenu/ViewModels/EventsViewModel.h"

#include <QPointer>
#include <QSaveFile>

#include <algorithm>
#include <mutex>
#include <set>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/AuthSession.h"
#include "VantorellMenu/CtlClient/CtlStreamThread.h"
#include "VantorellMenu/Models/EventsExport.h"
#include "VantorellMenu/Models/FailureSentences.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {
namespace {

// A read the daemon refused (busy, say) is made again after this.
constexpr std::chrono::milliseconds kReadAgainAfterRefusal{3000};

// Whether two rows are the same stored event: its number, and what it was.
// A daemon that starts a new store numbers its events from 1 again, so a
// number alone may name another event after a restart.
bool SameStoredEvent(const AgentEvent& a, const AgentEvent& b) {
  return a.id == b.id && a.timestamp == b.timestamp && a.eventType == b.eventType && a.pid == b.pid &&
         a.targetPath == b.targetPath && a.action == b.action;
}

}  // namespace

// Binary search in a list sorted by descending id, looking at the first `end` rows. Leading rows
// with ids of 0 or less are skipped. With ids 0, 9, 7, 4 and id 8, the search starts at 1, rejects
// 7 at index 2, passes 9 at index 1 and returns 2. For an id already in the list it returns that
// row's index, which is how handleTailedEvent() recognises duplicates.
size_t DescendingInsertionIndex(const std::deque<AgentEvent>& list, int64_t id, size_t end) {
  size_t lo = 0, hi = end;
  if (id <= 0) return 0;
  while (lo < hi && list[lo].id <= 0) ++lo;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (id < list[mid].id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

EventsViewModel::EventsViewModel(std::string socketPath, QObject* parent)
    : EventsViewModel(Options{std::move(socketPath), {}, {}, {}}, parent) {}

EventsViewModel::EventsViewModel(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), client_(std::make_shared<CtlClient>(options_.socketPath)) {
  // Two reads may overlap, for example a refresh and an older page; isCurrentFetch() discards
  // whichever has been overtaken.
  pool_.setMaxThreadCount(2);
  searchDebounce_.setSingleShot(true);
  // Each change of the text restarts this timer, so the daemon is read once the typing has paused
  // for 300 ms.
  searchDebounce_.setInterval(300);
  connect(&searchDebounce_, &QTimer::timeout, this, [this] { refresh(kPageSize); });
}

EventsViewModel::~EventsViewModel() {
  // Cancel and join every stream before the queued calls lose their target.
  streams_.clear();
  // Reads not yet started are dropped, and running ones are waited for while the members still
  // exist.
  pool_.clear();
  pool_.waitForDone();
}

int64_t EventsViewModel::now() const {
  return options_.clock ? options_.clock() : static_cast<int64_t>(std::time(nullptr));
}

// Filters.

void EventsViewModel::setSearch(const std::string& text) {
  if (text == filters_.search) return;
  // Takes effect at once for the rows already loaded, since the derived lists filter with it; the
  // daemon is asked later. Replies to the former text are refused from here on, because their
  // snapshot no longer equals filters_.
  filters_.search = text;
  searchDebounce_.start();
  emit changed();
}

void EventsViewModel::setSourceFilter(SourceFilter f) {
  if (f == filters_.source) return;
  filters_.source = f;
  emit changed();
  refresh(kPageSize);
}

void EventsViewModel::setRangeFilter(RangeFilter f) {
  if (f == filters_.range) return;
  filters_.range = f;
  emit changed();
  refresh(kPageSize);
}

void EventsViewModel::setActionFilter(ActionFilter f) {
  // Unlike the source and range filters this starts no read of its own; it announces the change
  // through actionFilterChanged(). Reads already under way are refused on return, as the action is
  // part of the compared snapshot.
  if (f == filters_.action) return;
  filters_.action = f;
  emit changed();
  emit actionFilterChanged();
}

void EventsViewModel::setLiveTailEnabled(bool on) {
  if (on == liveTailEnabled_) return;
  liveTailEnabled_ = on;
  emit changed();
  emit liveTailChanged(on);
}

void EventsViewModel::setSelectedEventID(std::optional<int64_t> id) {
  if (id == selectedEventID_) return;
  selectedEventID_ = id;
  // Keeps a copy of the row beside its number, so later pages can show whether the number still
  // means the same event. If the row is not loaded yet the copy stays empty until
  // followSelection() finds it.
  selectedEvent_.reset();
  if (id) {
    for (const auto* list : {&events_, &olderEvents_}) {
      for (const AgentEvent& e : *list) {
        if (e.id == *id) selectedEvent_ = e;
      }
    }
  }
  emit changed();
}

void EventsViewModel::noteDaemonEpoch(uint64_t epochNs) {
  // The first epoch seen is merely recorded. A different one later marks a new daemon run, and the
  // mark stays up until a newest page has been applied.
  if (daemonEpoch_ && *daemonEpoch_ != epochNs) newDaemonRun_ = true;
  daemonEpoch_ = epochNs;
}

// Checks the selection after a page was applied. Within one daemon run a selected row missing from
// the lists stays selected, since it may just not be loaded. In the first newest page of a new run
// a missing row means the selection is dropped, and so does a different event under the same
// number in either case.
void EventsViewModel::followSelection(bool newestPage) {
  const bool newRun = newestPage && newDaemonRun_;
  // Used up even when nothing is selected; otherwise an old restart would count against a
  // selection made later.
  if (newestPage) newDaemonRun_ = false;
  if (!selectedEventID_) return;
  const AgentEvent* found = nullptr;
  for (const auto* list : {&events_, &olderEvents_}) {
    for (const AgentEvent& e : *list) {
      if (e.id == *selectedEventID_) found = &e;
    }
  }
  // Another event under its number is never the one selected.
  const bool replaced = found && selectedEvent_ && !SameStoredEvent(*found, *selectedEvent_);
  if (replaced || (newRun && !found)) {
    selectedEventID_.reset();
    selectedEvent_.reset();
    return;
  }
  // Selected before it was loaded: it is the event loaded under its number.
  if (found && !selectedEvent_) selectedEvent_ = *found;
}

// Derived lists.

std::vector<AgentEvent> EventsViewModel::filtered() const {
  // One reading of the clock for the whole pass, so the time range cuts off at the same moment for
  // each row.
  int64_t t = now();
  std::vector<AgentEvent> out;
  for (const AgentEvent& e : events_) {
    if (filters_.matches(e, t)) out.push_back(e);
  }
  return out;
}

std::vector<AgentEvent> EventsViewModel::olderFiltered() const {
  int64_t t = now();
  std::vector<AgentEvent> out;
  for (const AgentEvent& e : olderEvents_) {
    if (filters_.matches(e, t)) out.push_back(e);
  }
  return out;
}

std::vector<AgentEvent> EventsViewModel::displayedEvents() const {
  std::vector<AgentEvent> out = filtered();
  std::vector<AgentEvent> older = olderFiltered();
  out.insert(out.end(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
  return out;
}

std::optional<AgentEvent> EventsViewModel::selectedEvent() const {
  if (!selectedEventID_) return std::nullopt;
  for (const auto* list : {&events_, &olderEvents_}) {
    for (const AgentEvent& e : *list) {
      if (e.id != *selectedEventID_) continue;
      // The number now belongs to another event, so nothing is returned rather than the wrong
      // details.
      if (selectedEvent_ && !SameStoredEvent(e, *selectedEvent_)) return std::nullopt;
      return e;
    }
  }
  return std::nullopt;
}

// Snapshots and older pages.

bool EventsViewModel::isCurrentFetch(uint64_t generation, const EventFilterState& snapshot) const {
  // Both tests are needed. A newer refresh raises the generation even when the filters are equal,
  // while a changed search text alters filters_ up to 300 ms before its refresh raises the
  // generation.
  return generation == fetchGeneration_ && snapshot == filters_;
}

void EventsViewModel::readAgainIfOutOfReach() {
  if (lastError_ && lastErrorOutOfReach_) refresh(lastReadLimit_);
}

// Starts a read of the newest page. Older pages are dropped immediately, but events_ stays visible
// until the reply arrives and also survives a failed read. `done` runs when this read returns,
// even if a later one has superseded it.
void EventsViewModel::refresh(int64_t limit, std::function<void()> done) {
  uint64_t generation = ++fetchGeneration_;
  lastReadLimit_ = limit;
  olderEvents_.clear();
  serverHasMoreOlder_ = false;
  // While this is absent, arriving live events are not added to it one by one. The merge counts
  // those the reply had missed instead, so an event is not counted twice.
  totalMatching_.reset();
  EventFilterState snapshot = filters_;
  std::optional<int64_t> heldUpTo;
  // The highest id held when the read starts. Rows above it at merge time came in live while the
  // read was under way; with no rows held it stays absent.
  for (const AgentEvent& e : events_) heldUpTo = std::max(heldUpTo.value_or(e.id), e.id);
  int64_t t = now();
  auto client = client_;
  emit changed();
  RunExchange<EventsResponse>(
      pool_, this,
      [client, limit, snapshot, t] {
        return client->getEvents(limit, snapshot.actionArg(), snapshot.searchArg(), snapshot.sourceArg(),
                                 snapshot.sinceArg(t));
      },
      [this, generation, snapshot, heldUpTo, limit, done = std::move(done)](ExchangeOutcome<EventsResponse> outcome) {
        if (isCurrentFetch(generation, snapshot)) {
          if (outcome.value) {
            size_t newer = applySnapshotMerge(std::move(outcome.value->events), heldUpTo);
            followSelection(true);
            // The daemon's total predates the live rows the merge kept: a total of 120 with two
            // such rows gives 122.
            totalMatching_ = outcome.value->total + static_cast<int64_t>(newer);
            serverHasMoreOlder_ = outcome.value->hasMore;
            lastError_.reset();
            lastErrorOutOfReach_ = false;
          } else {
            lastError_ = FailureSentenceOf(outcome.failure, FailedAttempt::read).value_or(outcome.error);
            lastErrorOutOfReach_ = IsOutOfReach(outcome.failure);
            // A daemon that answered with a refusal is read again shortly, so
            // its sentence goes once it answers; a later read of the tab's
            // own supersedes this one.
            if (!IsOutOfReach(outcome.failure)) {
              QTimer::singleShot(kReadAgainAfterRefusal, this, [this, generation, limit] {
                if (generation == fetchGeneration_) refresh(limit);
              });
            }
          }
          emit changed();
        }
        if (done) done();
      });
}

// Replaces events_ with the reply plus the live rows that overtook it, and returns how many of
// those have a positive id. Say 10 was the highest id held at the start, 11 and 12 arrived
// meanwhile and the reply ends at 11: the threshold is 11, so 12 is kept and counted, while 11
// comes from the reply.
size_t EventsViewModel::applySnapshotMerge(std::vector<AgentEvent> snapshot, std::optional<int64_t> heldUpTo) {
  std::set<int64_t> ids;
  int64_t threshold = INT64_MIN;
  for (const AgentEvent& e : snapshot) {
    ids.insert(e.id);
    threshold = std::max(threshold, e.id);
  }
  // Needed when the reply is short or empty: a row held before the read and missing from the reply
  // is no longer part of the result and must go, rather than pass for a new one.
  if (heldUpTo) threshold = std::max(threshold, *heldUpTo);
  int64_t t = now();
  std::vector<AgentEvent> merged;
  size_t newer = 0;
  for (AgentEvent& e : events_) {
    if (filters_.matches(e, t) && !ids.count(e.id) && (e.id <= 0 || e.id > threshold)) {
      if (e.id > 0) ++newer;
      merged.push_back(std::move(e));
    }
  }
  merged.insert(merged.end(), std::make_move_iterator(snapshot.begin()), std::make_move_iterator(snapshot.end()));
  std::stable_sort(merged.begin(), merged.end(), [](const AgentEvent& a, const AgentEvent& b) { return a.id > b.id; });
  // The rows are in descending order here, so the cut takes the lowest ids.
  if (merged.size() > kNewestCap) merged.resize(kNewestCap);
  events_.assign(std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
  return newer;
}

// The id of the lowest loaded row, which the next older page continues from; absent when both
// lists are empty.
std::optional<int64_t> EventsViewModel::cursorID() const {
  if (!olderEvents_.empty()) return olderEvents_.back().id;
  if (!events_.empty()) return events_.back().id;
  return std::nullopt;
}

void EventsViewModel::loadOlder(std::function<void()> done) {
  if (!canLoadOlder()) {
    if (done) done();
    return;
  }
  std::optional<int64_t> before = cursorID();
  if (!before) {
    if (done) done();
    return;
  }
  isLoadingOlder_ = true;
  emit changed();
  // Read without being raised: a refresh started meanwhile makes this page stale, but this call
  // does not make a running refresh stale.
  uint64_t generation = fetchGeneration_;
  EventFilterState snapshot = filters_;
  int64_t t = now();
  int64_t beforeID = *before;
  auto client = client_;
  RunExchange<OlderEventsResponse>(
      pool_, this,
      [client, snapshot, t, beforeID] {
        return client->getOlderEvents(kPageSize, beforeID, snapshot.actionArg(), snapshot.searchArg(),
                                      snapshot.sourceArg(), snapshot.sinceArg(t));
      },
      [this, generation, snapshot, beforeID, done = std::move(done)](ExchangeOutcome<OlderEventsResponse> outcome) {
        if (outcome.value) {
          if (isCurrentFetch(generation, snapshot)) {
            applyOlderPage(std::move(outcome.value->events), outcome.value->hasMore, beforeID);
            followSelection(false);
          }
        } else if (isCurrentFetch(generation, snapshot)) {
          lastError_ = FailureSentenceOf(outcome.failure, FailedAttempt::read).value_or(outcome.error);
        }
        // Lowered for a stale or failed page too, or the model would go on reporting that it is
        // loading.
        isLoadingOlder_ = false;
        emit changed();
        if (done) done();
      });
}

void EventsViewModel::applyOlderPage(std::vector<AgentEvent> page, bool hasMore, int64_t beforeID) {
  // The end of the lists may have moved during the read. If the page was asked for below 101 and a
  // live row has since pushed 101 out, the cursor is 102; appending a page that begins at 100
  // would leave a hole at 101, so the page is dropped.
  if (cursorID() != beforeID) return;
  std::set<int64_t> ids;
  for (const auto* list : {&events_, &olderEvents_}) {
    for (const AgentEvent& e : *list) ids.insert(e.id);
  }
  size_t appended = 0;
  for (AgentEvent& e : page) {
    if (ids.count(e.id)) continue;
    olderEvents_.push_back(std::move(e));
    ++appended;
  }
  trimToLoadedCapIds();
  // A page that added nothing leaves the cursor where it was, so asking again would bring the same
  // page; paging ends there whatever the daemon says.
  serverHasMoreOlder_ = hasMore && appended > 0;
  lastError_.reset();
}

// Shortens olderEvents_ from its end until both lists fit within kLoadedCap, and returns the
// removed ids so a live step can name them. events_ is not touched: 30 rows over the cap with 20
// older ones removes those 20.
std::vector<int64_t> EventsViewModel::trimToLoadedCapIds() {
  std::vector<int64_t> dropped;
  size_t total = events_.size() + olderEvents_.size();
  if (total <= kLoadedCap) return dropped;
  size_t excess = std::min(total - kLoadedCap, olderEvents_.size());
  for (size_t i = olderEvents_.size() - excess; i < olderEvents_.size(); ++i) dropped.push_back(olderEvents_[i].id);
  olderEvents_.resize(olderEvents_.size() - excess);
  return dropped;
}

// The live tail.

void EventsViewModel::startTailing() { startTailingAndWaitReady({}); }

// Opens a stream unless one is current, in which case `ready` runs at once. Otherwise `ready`
// waits under the stream's token and runs when the stream reports ready or ends, whichever comes
// first, so a failed connection does not leave the caller waiting.
void EventsViewModel::startTailingAndWaitReady(std::function<void()> ready) {
  if (tailToken_) {
    if (ready) ready();
    return;
  }
  // Tokens are not reused, so a late call from an earlier stream cannot be mistaken for one from
  // this stream.
  uint64_t token = ++nextTailToken_;
  tailToken_ = token;
  if (ready) readyWaiters_[token] = std::move(ready);
  auto client = client_;
  QPointer<EventsViewModel> self(this);
  // What the reading thread has read and the GUI thread not yet taken; one
  // hand-over is posted when the first event lands in an empty inbox and
  // takes everything that arrived until its frame is due.
  struct Inbox {
    std::mutex mu;
    std::vector<AgentEvent> events;
  };
  auto inbox = std::make_shared<Inbox>();
  auto body = [client, self, token, inbox](const CancellationToken& cancel) {
    std::string error;
    try {
      // The callbacks below run on the reading thread and touch no model state themselves; they
      // post queued calls, and the posted functions check `self` again on the GUI thread.
      client->tailEvents(
          cancel,
          [self, token] {
            QMetaObject::invokeMethod(
                self.data(), [self, token] { if (self) self->readyOnce(token); }, Qt::QueuedConnection);
          },
          [self, token, inbox](const AgentEvent& e) {
            bool first;
            {
              std::lock_guard<std::mutex> lock(inbox->mu);
              first = inbox->events.empty();
              inbox->events.push_back(e);
            }
            if (!first) return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, token, inbox] {
                  if (self) self->handOverAtNextFrame(token, [inbox] {
                    std::vector<AgentEvent> batch;
                    std::lock_guard<std::mutex> lock(inbox->mu);
                    // Empties the inbox under the lock that guards each push. An event arriving
                    // just after finds it empty and posts the next hand-over, so none is left
                    // behind without one.
                    batch.swap(inbox->events);
                    return batch;
                  });
                },
                Qt::QueuedConnection);
          });
    } catch (const std::exception& e) {
      error = FailureSentenceOf(std::current_exception(), FailedAttempt::read).value_or(e.what());
    }
    // Sent along with the error, because a stream stopped on purpose may also end in an exception
    // and must not be shown as a failure.
    bool cancelled = cancel.isCancelled();
    QMetaObject::invokeMethod(
        self.data(),
        [self, token, cancelled, error = std::move(error)]() mutable {
          if (self) self->streamFinished(token, cancelled, std::move(error));
        },
        Qt::QueuedConnection);
  };
  streams_[token] = std::make_unique<CtlStreamThread>(std::move(body));
  emit changed();
}

// Asks the stream to stop without waiting for it. The thread object stays in streams_ until
// streamFinished() joins it, while the token goes at once, so batches still on their way are
// ignored and a new stream can start immediately.
void EventsViewModel::stopTailing() {
  if (!tailToken_) return;
  auto it = streams_.find(*tailToken_);
  if (it != streams_.end()) it->second->cancel();
  tailToken_.reset();
  emit changed();
}

void EventsViewModel::readyOnce(uint64_t token) {
  auto it = readyWaiters_.find(token);
  if (it == readyWaiters_.end()) return;
  std::function<void()> ready = std::move(it->second);
  // Removed before it is called, so it runs once even though both readiness and the stream's end
  // lead here, and it may itself start a stream that changes the map.
  readyWaiters_.erase(it);
  ready();
}

void EventsViewModel::streamFinished(uint64_t token, bool cancelled, std::string error) {
  auto it = streams_.find(token);
  if (it != streams_.end()) {
    // The stream's body posts this call as its last step, so the join has next to nothing left to
    // wait for.
    it->second->join();
    streams_.erase(it);
  }
  // Only the current stream speaks for the tail: a cancelled one finishing
  // after a quick off/on must not clear the newer stream's handle.
  if (tailToken_ == token) {
    tailToken_.reset();
    // An end nobody asked for switches the live tail off and shows the reason, or a general
    // message when the stream closed without an error.
    if (!cancelled) {
      lastError_ = error.empty() ? std::string(kStreamEndedMessage) : error;
      liveTailEnabled_ = false;
      emit liveTailChanged(false);
    }
    emit changed();
  }
  // Releases a caller whose stream ended before it became ready; does nothing if the waiter has
  // already run.
  readyOnce(token);
}

void EventsViewModel::handOverAtNextFrame(uint64_t token, std::function<std::vector<AgentEvent>()> take) {
  // Whatever arrives within one display frame is applied, laid out and
  // painted once: a table redrawn per event paints faster than any screen
  // shows and starves the input.
  auto apply = [this, token, take = std::move(take)] {
    // Only the current stream's events count: a batch that was still on its
    // way or waiting for its frame when the tail stopped (or a deletion
    // emptied the store and started a new stream) belongs to a past the
    // lists no longer show.
    if (tailToken_ != token) return;
    lastHandOver_.start();
    applyStreamedEvents(take());
  };
  // The first hand-over is due at once. Later ones wait for the rest of the frame: 5 ms after the
  // last, the delay is kLiveFrameMs minus 5. `take` runs when the delay is over, so it also
  // collects what arrived during it.
  qint64 due = lastHandOver_.isValid() ? kLiveFrameMs - lastHandOver_.elapsed() : 0;
  if (due <= 0) {
    apply();
  } else {
    QTimer::singleShot(static_cast<int>(due), Qt::PreciseTimer, this, std::move(apply));
  }
}

void EventsViewModel::applyStreamedEvents(const std::vector<AgentEvent>& batch) {
  std::vector<LiveStep> steps;
  for (const AgentEvent& e : batch) {
    if (std::optional<LiveStep> step = handleTailedEvent(e)) steps.push_back(std::move(*step));
  }
  if (!steps.empty()) emit liveApplied(steps);
}

// Places one live event and describes the change as a step, or returns nothing when the filters
// reject it, it is already present or it has no place in the newest rows. The ids in the step let
// a listener follow the change without rebuilding its rows.
std::optional<EventsViewModel::LiveStep> EventsViewModel::handleTailedEvent(const AgentEvent& e) {
  if (!filters_.matches(e, now())) return std::nullopt;
  LiveStep step;
  if (e.id <= 0) {
    // Ids of 0 or less do not identify a row within the sorted part, so just the front row is
    // compared before the event goes in front.
    if (!events_.empty() && events_.front().id == e.id) return std::nullopt;
    events_.insert(events_.begin(), e);
  } else {
    size_t at = DescendingInsertionIndex(events_, e.id, events_.size());
    if (at < events_.size() && events_[at].id == e.id) return std::nullopt;
    size_t older = DescendingInsertionIndex(olderEvents_, e.id, olderEvents_.size());
    if (older < olderEvents_.size() && olderEvents_[older].id == e.id) return std::nullopt;
    // The event sorts below all the newest rows while older pages are loaded. That region is
    // filled by page reads and overflow, so the event is not inserted here.
    if (at == events_.size() && !olderEvents_.empty()) return std::nullopt;
    events_.insert(events_.begin() + static_cast<std::ptrdiff_t>(at), e);
    step.at = at;
  }
  // The daemon's store counts it among the matching events from now on.
  if (totalMatching_ && e.id > 0) ++*totalMatching_;
  step.event = e;
  if (events_.size() > kNewestCap) {
    std::vector<AgentEvent> overflow(std::make_move_iterator(events_.begin() + kNewestCap),
                                     std::make_move_iterator(events_.end()));
    events_.resize(kNewestCap);
    // With older pages loaded, the overflow moves to their head, so the two lists still join
    // without a gap, and the overall cap is then applied at the far end. With none loaded the
    // overflow leaves the model.
    if (olderEvents_.empty()) {
      for (const AgentEvent& gone : overflow) step.dropped.push_back(gone.id);
    } else {
      // The ids are noted before the rows are moved away.
      for (const AgentEvent& moved : overflow) step.movedToOlder.push_back(moved.id);
      olderEvents_.insert(olderEvents_.begin(), std::make_move_iterator(overflow.begin()),
                          std::make_move_iterator(overflow.end()));
      step.dropped = trimToLoadedCapIds();
    }
  }
  return step;
}

// Exports.

SavePanelRequest EventsViewModel::csvPanelRequest() {
  SavePanelRequest request{std::string(kEventsCsvFileName), "Export", "Export"};
  request.nameFilter = "CSV (*.csv)";
  request.defaultSuffix = "csv";
  return request;
}

SavePanelRequest EventsViewModel::jsonPanelRequest(std::time_t now) {
  return SavePanelRequest{EventsJsonFileName(now), "Export", "Export"};
}

void EventsViewModel::writeExport(const std::string& path, const std::string& content) {
  // Written beside the target and renamed into place, so a failure leaves
  // any earlier file whole.
  QSaveFile file(QString::fromStdString(path));
  // A short write counts as a failure, and commit() is reached only after the whole content has
  // been accepted.
  bool ok = file.open(QIODevice::WriteOnly) &&
            file.write(content.data(), static_cast<qint64>(content.size())) == static_cast<qint64>(content.size()) &&
            file.commit();
  if (!ok) {
    lastError_ = kExportFailedMessage;
    emit changed();
  }
}

// The panel answers later: the view that asked may have been rebuilt or gone
// by then, so the answer holds only this model.
void EventsViewModel::exportCSV() {
  if (!saveLocation_) return;
  // The CSV text is built now, before the panel answers, so rows arriving meanwhile are not in it;
  // exportJSON() builds its text after the answer. An absent or empty path writes nothing.
  saveLocation_(csvPanelRequest(), [self = QPointer<EventsViewModel>(this),
                                    content = EventsCsv(displayedEvents())](std::optional<std::string> path) {
    if (self && path && !path->empty()) self->writeExport(*path, content);
  });
}

void EventsViewModel::exportJSON() {
  if (!saveLocation_) return;
  saveLocation_(jsonPanelRequest(static_cast<std::time_t>(now())),
                [self = QPointer<EventsViewModel>(this)](std::optional<std::string> path) {
                  // The events shown once the user chose the place.
                  if (self && path && !path->empty()) self->writeExport(*path, EventsJson(self->displayedEvents()));
                });
}

// Deleting the history.

namespace {

// The owner's answer and the right it unlocks, obtained off the GUI thread.
struct DeletionGrant {
  std::shared_ptr<PolicyWriteAuth> right;  // null: refused or dismissed
  // Also set when the user cancelled, so `cancelled` has to be looked at as well before this is
  // shown.
  std::optional<std::string> refusal;
  bool cancelled = false;
};

}  // namespace

// Runs in two stages: presence check and write right on the uncancellable pool, then the request
// on the model's own pool. Until the right is granted, the tail and the lists are left alone, so a
// refusal costs the user nothing on screen.
void EventsViewModel::deleteAllEventHistory(std::function<void(DeletionOutcome)> done) {
  if (isDeletingHistory_) {
    // Answered at once with the last field set, which tells a request turned away from one that
    // succeeded.
    done(DeletionOutcome{std::nullopt, false, true});
    return;
  }
  isDeletingHistory_ = true;
  emit changed();
  std::shared_ptr<AuthorizationServices> services =
      options_.authorization ? options_.authorization : DefaultAuthorizationServices();
  // The password check and the authority's answer cannot be interrupted, so
  // they run where no one waits for them (a wrong password under a PAM delay
  // would otherwise freeze the window for the delay).
  RunExchange<DeletionGrant>(
      UncancellablePool(), this,
      [presence = options_.authContext, services] {
        DeletionGrant grant;
        try {
          if (!presence) throw AuthError::unavailable();
          AuthSession(presence).gate(AuthOperation::Kind::deleteEventHistory);
        } catch (const AuthError& e) {
          grant.cancelled = e.errorCase() == AuthError::Case::userCancelled;
          grant.refusal = FailureSentence(e).value_or(e.what());
          return grant;
        }
        try {
          grant.right = std::shared_ptr<PolicyWriteAuth>(AuthorizationHelper::requestPolicyWriteRef(services));
        } catch (const AuthorizationError& e) {
          // A dismissed password dialog is no failure to report.
          grant.cancelled = e.isUserCancelled();
          grant.refusal = FailureSentence(e).value_or("The password dialog was cancelled.");
        }
        return grant;
      },
      [this, done = std::move(done)](ExchangeOutcome<DeletionGrant> grant) mutable {
        if (!grant.value || !grant.value->right) {
          isDeletingHistory_ = false;
          emit changed();
          done(grant.value ? DeletionOutcome{grant.value->refusal, grant.value->cancelled, false}
                           : DeletionOutcome{FailureSentenceOf(grant.failure).value_or(grant.error), false, false});
          return;
        }
        // Remembered before the tail stops, so that finishDeletion() restarts it only if it was
        // on. Stopping first retires the token, and batches read before the deletion can no longer
        // enter the emptied lists.
        bool wasTailing = tailToken_.has_value();
        stopTailing();
        auto client = client_;
        std::shared_ptr<PolicyWriteAuth> auth = grant.value->right;
        RunExchange<bool>(
            pool_, this,
            [client, auth] {
              try {
                CtlClient::throwIfDaemonFailure(client->deleteAllEvents(auth->base64Encoded()));
              } catch (const CtlError& e) {
                // What the user reads: the daemon's refusal, or a sentence
                // for a service that could not be reached or stopped answering.
                throw std::runtime_error(FailureSentence(e));
              }
              return true;
            },
            // The right is held until the request is answered, then freed.
            [this, wasTailing, auth, done = std::move(done)](ExchangeOutcome<bool> outcome) mutable {
              if (!outcome.value) {
                const std::string shown = FailureSentenceOf(outcome.failure).value_or(outcome.error);
                finishDeletion(wasTailing, DeletionOutcome{shown, false, false}, std::move(done));
                return;
              }
              // Cleared before refresh(), which takes its merge threshold from the rows held: a
              // leftover high id would make it discard live events that a freshly numbered store
              // sends during the read.
              events_.clear();
              olderEvents_.clear();
              totalMatching_.reset();
              serverHasMoreOlder_ = false;
              emit changed();
              // The tail restarts after this read has returned, whether or not it succeeded.
              refresh(kPageSize, [this, wasTailing, done = std::move(done)]() mutable {
                finishDeletion(wasTailing, DeletionOutcome{}, std::move(done));
              });
            });
      });
}

// Ends a deletion on success and on failure alike. If the tail was on, the flag stays up and
// `done` waits until the new stream is ready or has ended; otherwise both are settled immediately.
void EventsViewModel::finishDeletion(bool wasTailing, DeletionOutcome outcome,
                                     std::function<void(DeletionOutcome)> done) {
  auto finish = [this, done = std::move(done), outcome = std::move(outcome)]() mutable {
    isDeletingHistory_ = false;
    emit changed();
    done(std::move(outcome));
  };
  if (!wasTailing) {
    finish();
    return;
  }
  startTailingAndWaitReady(std::move(finish));
}

}  // namespace vantorell::menu
