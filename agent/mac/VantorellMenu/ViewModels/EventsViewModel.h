// The one events model of the application, behind the Events tab: the newest
// page and the older pages the user asked for, the filters, the selection,
// the live tail, the exports and the deletion of the whole history.
//
// GUI thread only. Every get_events runs on the model's pool and comes back
// as a queued call; a reply whose fetch generation or filter snapshot is no
// longer current is dropped. The live tail runs on a thread of its own; each
// stream carries a token, and only the current stream may clear the handle or
// set lastError, so a quick off/on never lets a finishing stream wipe the
// newer one.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Authorization/LocalAuthentication.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/AgentEvent.h"
#include "VantorellMenu/Models/EventFilters.h"
#include "VantorellMenu/ViewModels/PolicyExport.h"

namespace vantorell::menu {

class CtlStreamThread;

// Where an event with `id` goes among the first `end` events of a list in the
// newest list's order: the ids of 0 or less first, then larger ids first. An
// id of 0 or less goes on top.
size_t DescendingInsertionIndex(const std::deque<AgentEvent>& list, int64_t id, size_t end);

class EventsViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int64_t kPageSize = 500;
  static constexpr size_t kNewestCap = 1000;
  static constexpr size_t kLoadedCap = 5000;
  static constexpr const char* kStreamEndedMessage = "Live event stream ended.";
  static constexpr const char* kExportFailedMessage = "Export failed.";
  // The least time between two hand-overs of live events: one frame of a
  // 60 Hz display, rounded up.
  static constexpr qint64 kLiveFrameMs = 17;

  // Where an export goes: asked with the panel's request, answered later
  // with the chosen path (none: cancelled). The views supply a save panel
  // that opens without a loop of its own.
  using SaveAnswer = std::function<void(std::optional<std::string> path)>;
  using SaveLocation = std::function<void(const SavePanelRequest& request, SaveAnswer answer)>;

  struct Options {
    std::string socketPath = CtlClient::defaultSocketPath();
    // The owner check before deleting the history; none: deletion fails as
    // unavailable.
    LAContextFactory authContext;
    // The policy-write right; none: the process-wide implementation.
    std::shared_ptr<AuthorizationServices> authorization;
    std::function<int64_t()> clock;  // seconds since the epoch; none: the wall clock
  };

  explicit EventsViewModel(std::string socketPath = CtlClient::defaultSocketPath(), QObject* parent = nullptr);
  explicit EventsViewModel(Options options, QObject* parent = nullptr);
  ~EventsViewModel() override;

  // Published state.
  // Double-ended: a live event goes in at the front and the oldest leave at
  // the end without moving the rest.
  const std::deque<AgentEvent>& events() const { return events_; }
  const std::deque<AgentEvent>& olderEvents() const { return olderEvents_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const EventFilterState& filters() const { return filters_; }
  bool liveTailEnabled() const { return liveTailEnabled_; }
  std::optional<int64_t> selectedEventID() const { return selectedEventID_; }
  std::optional<int64_t> totalMatching() const { return totalMatching_; }
  bool isLoadingOlder() const { return isLoadingOlder_; }
  bool serverHasMoreOlder() const { return serverHasMoreOlder_; }
  bool isTailing() const { return tailToken_.has_value(); }

  // The search refreshes once it has been still for 300 ms; source and range
  // refresh at once; the action filter and the live-tail switch are followed
  // by the Events tab (actionFilterChanged, liveTailChanged).
  void setSearch(const std::string& text);
  void setSourceFilter(SourceFilter f);
  void setActionFilter(ActionFilter f);
  void setRangeFilter(RangeFilter f);
  void setLiveTailEnabled(bool on);
  // Selects the loaded event with `id`: the selection follows that event, not
  // the number (a daemon with a new store numbers its events anew).
  void setSelectedEventID(std::optional<int64_t> id);
  // The start time of the daemon run the status reads. A new run that no
  // longer holds the selected event (its next newest page lacks it, or
  // numbers another event as it) clears the selection.
  void noteDaemonEpoch(uint64_t epochNs);

  // Derived.
  std::vector<AgentEvent> filtered() const;
  std::vector<AgentEvent> olderFiltered() const;
  std::vector<AgentEvent> displayedEvents() const;
  // The selected event itself: none when no loaded event is it.
  std::optional<AgentEvent> selectedEvent() const;
  // Whether `e` passes the filters now (the rows shown age out of a range).
  bool displays(const AgentEvent& e) const { return filters_.matches(e, now()); }
  bool loadedCapReached() const { return events_.size() + olderEvents_.size() > kLoadedCap - 1; }
  bool canLoadOlder() const { return serverHasMoreOlder_ && !loadedCapReached() && !isLoadingOlder_; }
  bool showsLoadOlderControl() const { return serverHasMoreOlder_ && !loadedCapReached(); }

  // The newest page for the current filters, merged with live events that
  // are newer; `done` runs when the reply has been applied or dropped.
  void refresh(int64_t limit, std::function<void()> done = {});
  // The last snapshot read found the daemon out of reach: read it again (the
  // status poll found the daemon answering), so the sentence goes with it.
  void readAgainIfOutOfReach();
  void loadOlder(std::function<void()> done = {});
  void startTailing();
  // `ready` runs once the daemon acknowledged the stream or it ended; at
  // once when a stream already runs.
  void startTailingAndWaitReady(std::function<void()> ready);
  void stopTailing();
  // The stream's events in the order they arrived, as the tail hands them to
  // the GUI thread: whatever arrived since the last hand-over, at most once a
  // display frame (kLiveFrameMs). Announced by liveApplied, not by changed.
  // An applied event with an id (one the store keeps) raises totalMatching.
  void applyStreamedEvents(const std::vector<AgentEvent>& batch);

  // What one applied live event did to the loaded lists, in this order: the
  // event went into `events` at `at`; the `movedToOlder` oldest entries of
  // `events` went to the front of `olderEvents`; the `dropped` ids (in list
  // order) left the end of the loaded lists.
  struct LiveStep {
    AgentEvent event;
    size_t at = 0;
    std::vector<int64_t> movedToOlder;
    std::vector<int64_t> dropped;
  };

  // Exports of displayedEvents(); a failed write sets "Export failed.". The
  // CSV text is taken when asked, the JSON once a place was chosen. Without
  // a save location nothing happens.
  void setSaveLocation(SaveLocation location) { saveLocation_ = std::move(location); }
  void exportCSV();
  void exportJSON();
  static SavePanelRequest csvPanelRequest();
  static SavePanelRequest jsonPanelRequest(std::time_t now);

  // Owner check, policy-write right, delete_all_events, reload, and the
  // stream back as it was. Refused (done at once, `running`) while one runs.
  struct DeletionOutcome {
    std::optional<std::string> error;  // none: deleted
    bool cancelled = false;            // the user dismissed a prompt: nothing to report
    bool running = false;              // another deletion was still under way
  };
  void deleteAllEventHistory(std::function<void(DeletionOutcome)> done);
  bool isDeletingHistory() const { return isDeletingHistory_; }

 signals:
  void changed();
  void actionFilterChanged();
  void liveTailChanged(bool on);
  // Live events were applied (never emitted for an empty batch).
  void liveApplied(const std::vector<LiveStep>& steps);

 private:
  int64_t now() const;
  bool isCurrentFetch(uint64_t generation, const EventFilterState& snapshot) const;
  // The merge; the count of live events it kept that the snapshot's total
  // does not hold yet (numbered and newer than the snapshot).
  size_t applySnapshotMerge(std::vector<AgentEvent> snapshot, std::optional<int64_t> heldUpTo);
  void applyOlderPage(std::vector<AgentEvent> page, bool hasMore, int64_t beforeID);
  // After the loaded lists took a page: a selection whose number now names
  // another event is cleared, and so is one the newest page of a new daemon
  // run (`newestPage`) does not hold.
  void followSelection(bool newestPage);
  std::optional<LiveStep> handleTailedEvent(const AgentEvent& e);
  // Runs `take` and applies what it returns now, or once kLiveFrameMs have
  // passed since the last hand-over; nothing unless the stream of `token`
  // is still the current one by then.
  void handOverAtNextFrame(uint64_t token, std::function<std::vector<AgentEvent>()> take);
  std::vector<int64_t> trimToLoadedCapIds();
  std::optional<int64_t> cursorID() const;
  void streamFinished(uint64_t token, bool cancelled, std::string error);
  void readyOnce(uint64_t token);
  void writeExport(const std::string& path, const std::string& content);
  void finishDeletion(bool wasTailing, DeletionOutcome outcome, std::function<void(DeletionOutcome)> done);

  Options options_;
  std::shared_ptr<CtlClient> client_;
  std::deque<AgentEvent> events_;
  std::deque<AgentEvent> olderEvents_;
  bool lastErrorOutOfReach_ = false;  // lastError_ says the daemon was out of reach
  int64_t lastReadLimit_ = kPageSize;
  std::optional<std::string> lastError_;
  EventFilterState filters_;
  bool liveTailEnabled_ = true;
  std::optional<int64_t> selectedEventID_;
  // The selected event as it was selected (none when it was not loaded).
  std::optional<AgentEvent> selectedEvent_;
  std::optional<uint64_t> daemonEpoch_;
  // A new daemon run was seen and no newest page has been taken since.
  bool newDaemonRun_ = false;
  std::optional<int64_t> totalMatching_;
  bool isLoadingOlder_ = false;
  bool serverHasMoreOlder_ = false;
  uint64_t fetchGeneration_ = 0;
  bool isDeletingHistory_ = false;
  QTimer searchDebounce_;
  QElapsedTimer lastHandOver_;
  SaveLocation saveLocation_;

  // The current stream's token (the handle), and every stream thread not yet
  // joined, the cancelled ones still finishing included.
  std::optional<uint64_t> tailToken_;
  uint64_t nextTailToken_ = 0;
  std::map<uint64_t, std::unique_ptr<CtlStreamThread>> streams_;
  std::map<uint64_t, std::function<void()>> readyWaiters_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
