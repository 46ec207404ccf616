// The decision core: exec and file-operation evaluation for the processes
// of known AI tools and their descendants.
//
// Every entry point runs synchronously on the Endpoint Security callback
// queue. Policy, watched list and volume table are read as immutable
// snapshots; the only locks are the watched list's writer mutex (adding or
// promoting an entry) and the recently-seen buffer's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/applist/eval_results.h"
#include "daemon/applist/fake_es_message.h"
#include "daemon/applist/local_policy.h"
#include "daemon/applist/root_guard.h"
#include "daemon/applist/volume_kind.h"
#include "daemon/applist/watch_app_list.h"

namespace vantorell::applist {

class InitAppList;
class LocalPolicyStore;
class VolumeTable;
class RecentlySeenBuffer;

// One step up a process's ancestry: its parent and its own task cookie, as
// the live process table says now.
struct AncestryStep {
  uint32_t ppid = 0;
  uint32_t task_cookie = 0;
};
// Reads one process of the live table; none when it is gone.
using AncestryLookup = std::function<std::optional<AncestryStep>(uint32_t pid)>;

class AppListEvaluator {
 public:
  // How far up a caller's ancestry a watched process is looked for.
  static constexpr size_t kMaxAncestorWalk = 64;

  // Operand description of a two-operand or created-object operation.
  struct TwoPathSpec {
    std::string_view label;
    const std::string* source = nullptr;
    const std::string* destination = nullptr;  // null: no second operand
    uint8_t source_ops = 0;
    uint8_t destination_ops = 0;
    uint8_t source_coverage_ops = 0;
    uint8_t destination_coverage_ops = 0;
    bool deny_unresolvable = false;
    bool log_unmatched = false;
  };

  AppListEvaluator(const InitAppList* init_app_list, WatchAppList* watch_app_list,
                   const LocalPolicyStore* policy_store);

  // Until the boot reseed has installed the live set, every fork, exec and
  // exit is written down instead of followed (an exec the list as it stands
  // does not deny is allowed untracked, a file caller is never muted), but
  // a known tool's exec makes it a root at once, as an armed evaluator
  // would: what it does next is judged as a watched process's. The
  // reseed's end replays them over the new list, in order, and arms the
  // evaluator: a process born or gone while the table was read is neither
  // lost nor kept. The replay takes at most kMaxReplayRounds rounds, the
  // last one under the journal's lock with the arming, so a stream of
  // process starts cannot hold the start up. Called once by the boot
  // reseed; returns how many messages the journal had no room for (the
  // caller then reads the table again). With `stopping` (may be empty)
  // saying yes partway through the replay, it ends there and the evaluator
  // stays unarmed (the daemon is stopping).
  size_t MarkBootReseedComplete(const std::function<bool()>& stopping = {});
  bool armed() const { return armed_.load(std::memory_order_acquire); }
  // The start journal's room: far more than a start takes.
  static constexpr size_t kMaxStartJournal = 16384;
  static constexpr size_t kMaxReplayRounds = 4;

  // Configuration stored by the daemon's initialisation (before messages flow).
  void SetRootGuard(const RootGuardConfig& guard) {
    own_team_id_ = guard.own_team_id;
    console_.store(PackConsole(guard.require_console_uid ? std::optional<uint32_t>(guard.console_uid) : std::nullopt),
                   std::memory_order_release);
  }
  // The console user changed while the daemon runs (a switch of users, a
  // login after a start with none): its processes are the ones a tool may
  // be rooted in from now on. True when it differs from the one in use.
  bool SetConsoleUid(std::optional<uint32_t> uid) {
    return console_.exchange(PackConsole(uid), std::memory_order_acq_rel) != PackConsole(uid);
  }
  // Where the console user is read at the moment a known tool would be
  // refused as another user's: a switch of users the watch has not seen yet
  // does not leave the new user's tool unwatched. It runs on the decision
  // thread, so it must answer by a bounded look (no search). Set once,
  // before arming.
  void SetConsoleSource(std::function<std::optional<uint32_t>()> source) { console_source_ = std::move(source); }
  RootGuardConfig root_guard() const {
    const uint64_t console = console_.load(std::memory_order_acquire);
    return RootGuardConfig{own_team_id_, ConsoleUidOf(console), ConsoleKnown(console)};
  }
  void SetRecentlySeen(RecentlySeenBuffer* buffer) { recently_seen_.store(buffer, std::memory_order_release); }
  void SetVolumeTable(const VolumeTable* table) { volume_table_.store(table, std::memory_order_release); }
  // The live table a caller's ancestry is read from when neither it nor its
  // parent is watched (none: only the parent is looked at).
  void SetAncestryLookup(AncestryLookup lookup) { ancestry_ = std::move(lookup); }
  // Runs on the exiting thread, before the exit is taken off the list, when
  // a watched process exits while watched processes it started live on:
  // orphans the next start's reseed cannot reach from a running tool.
  void SetOrphansHook(std::function<void()> hook) { orphans_hook_ = std::move(hook); }
  // Reads the live table and puts on the list what it misses beneath the
  // watched processes (AddWhatTheListMisses); returns how many went on.
  // Set by the daemon's initialisation; called off the handler's queue.
  void SetListResync(std::function<uint32_t()> resync) { list_resync_ = std::move(resync); }
  // The list made whole again from the live table after fork, exec or exit
  // messages were lost: how many processes went on it, or none when it
  // cannot be done now (not armed yet: the boot reseed reads the table
  // itself; no resync set). What went on counts as watched late.
  std::optional<uint32_t> ResyncWithLiveTable();

  // True once after the list gained a process that was already running
  // (a tool became a root, a caller whose start went unseen was adopted, a
  // fork was told late): processes muted before may descend from it, so
  // the client lifts its mutes.
  bool TakeLateWatch() {
    return late_watch_.load(std::memory_order_relaxed) && late_watch_.exchange(false, std::memory_order_acq_rel);
  }

  AppListExecResult EvaluateExec(const FakeEsMessage& msg);
  bool HandleFork(const FakeEsMessage& msg);
  void HandleExit(const FakeEsMessage& msg);
  bool ShouldRefuseAsRoot(const FakeEsMessage& msg) const;

  EsfResult EvaluateOpen(const FakeEsMessage& msg);
  EsfResult EvaluateUnlink(const FakeEsMessage& msg);
  EsfResult EvaluateTruncate(const FakeEsMessage& msg);
  EsfResult EvaluateMmap(const FakeEsMessage& msg);
  EsfResult EvaluateRename(const FakeEsMessage& msg);
  EsfResult EvaluateLink(const FakeEsMessage& msg);
  EsfResult EvaluateClone(const FakeEsMessage& msg);
  EsfResult EvaluateCreate(const FakeEsMessage& msg);
  EsfResult EvaluateExchangedata(const FakeEsMessage& msg);

  const InitAppList* init_app_list() const { return init_app_list_; }
  WatchAppList* watch_app_list() const { return watch_app_list_; }

 private:
  enum class Journaled { kFork, kExec, kExit };
  struct JournalRecord {
    Journaled kind;
    FakeEsMessage msg;
  };

  // `label` is the event's access mode: what the operation was judged as,
  // so that what the event says is what was decided.
  EsfResult EvaluateSinglePath(const FakeEsMessage& msg, uint8_t ops, std::string_view label);
  EsfResult EvaluateTwoPath(const FakeEsMessage& msg, const TwoPathSpec& spec);
  // The caller's watched entry, or none (then `r` holds the untracked answer).
  std::optional<WatchAppEntry> WatchedCaller(const FakeEsMessage& msg, EsfResult& r);
  // What DecideExec changes besides the verdict: the list and the
  // recently-seen buffer (kAll), only a tool becoming a root or a watched
  // process's exec in place (kRoots, before the evaluator is armed), or
  // nothing.
  enum class Follow { kNothing, kRoots, kAll };
  // Steps 2 on of EvaluateExec, on an armed evaluator or a replay;
  // `followed` (may be null) is set when the list took the exec in.
  AppListExecResult DecideExec(const FakeEsMessage& msg, Follow follow = Follow::kAll, bool* followed = nullptr);
  bool TrackFork(const FakeEsMessage& msg);
  // The nearest watched process above the caller's parent, walking the live
  // table up (at most kMaxAncestorWalk steps); null when none.
  const WatchAppEntry* NearestWatchedAncestor(const WatchAppListSnapshot& snapshot, const FakeEsMessage& msg) const;
  void Exit(const FakeEsMessage& msg);
  void NoteLateWatch() { late_watch_.store(true, std::memory_order_release); }
  // True when `msg` went into the start journal (the start is under way).
  bool Journal(Journaled kind, const FakeEsMessage& msg);
  void Replay(JournalRecord& record);

  const InitAppList* init_app_list_;
  WatchAppList* watch_app_list_;
  const LocalPolicyStore* policy_store_;
  std::atomic<bool> armed_{false};
  // Open from construction until the boot reseed's end; written to only
  // while open, so the handler takes the lock only during the start.
  std::atomic<bool> journal_open_{true};
  std::mutex journal_mutex_;
  std::vector<JournalRecord> journal_;  // guarded by journal_mutex_
  size_t journal_dropped_ = 0;          // guarded by journal_mutex_
  static uint64_t PackConsole(std::optional<uint32_t> uid) { return uid ? (uint64_t{1} << 32) | *uid : 0; }
  static bool ConsoleKnown(uint64_t packed) { return (packed >> 32) != 0; }
  static uint32_t ConsoleUidOf(uint64_t packed) { return static_cast<uint32_t>(packed); }
  bool ConsoleKnown() const { return ConsoleKnown(console_.load(std::memory_order_acquire)); }
  // Whether `euid` is another user's than the console's (none known: no
  // user is another's).
  bool ForeignUid(uint32_t euid) const {
    const uint64_t console = console_.load(std::memory_order_acquire);
    return ConsoleKnown(console) && euid != ConsoleUidOf(console);
  }
  // Whether `euid` is another user's than the console's as it is now: read
  // again from the console source when it looks so (a rare path). The
  // answer decides this start only; the console user in use is the watch's
  // to change, with the resync a change brings. Nobody known at the console
  // now (a switch under way): no user is another's, the tool is watched.
  bool ForeignUidNow(uint32_t euid) {
    if (!ForeignUid(euid)) return false;
    if (!console_source_) return true;
    const std::optional<uint32_t> now = console_source_();
    return now && euid != *now;
  }
  std::function<std::optional<uint32_t>()> console_source_;
  std::string own_team_id_;          // set once, before the evaluator is armed
  std::atomic<uint64_t> console_{0};  // the console uid with bit 32 set; 0: none
  std::atomic<RecentlySeenBuffer*> recently_seen_{nullptr};
  std::atomic<const VolumeTable*> volume_table_{nullptr};
  AncestryLookup ancestry_;
  std::function<void()> orphans_hook_;
  std::function<uint32_t()> list_resync_;
  std::atomic<bool> late_watch_{false};
};

// Any entry of `pid` (its sentinel first): a process whose task cookie is
// not known (0) is the one the list holds under its pid.
const WatchAppEntry* FindAnyOfPid(const WatchAppListSnapshot& snapshot, uint32_t pid);

// The wildcard sentinel of `pid` (task cookie 0); when `exe_path` is not
// empty its process_path must equal it byte for byte.
const WatchAppEntry* LookupInheritanceSentinel(const WatchAppListSnapshot& snapshot, uint32_t pid,
                                               std::string_view exe_path);

// A file-operation caller that is not watched may be muted unless its parent
// is watched (or has a wildcard sentinel).
bool ShouldMuteUntrackedCaller(const WatchAppListSnapshot& snapshot, const FakeEsMessage& msg);

// The watched entry of the caller's parent: by its exact key, else the
// parent pid's sentinel whatever its path. Null when the parent is not
// watched or unknown.
const WatchAppEntry* WatchedParent(const WatchAppListSnapshot& snapshot, const FakeEsMessage& msg);

// The entry a process inherits from its watched parent when its own start
// went unseen: a copy of the parent's while it still runs the parent's
// image, else a descendant named after its own executable.
WatchAppEntry InheritedEntry(const WatchAppEntry& parent, const FakeEsMessage& msg);

// Low 31 bits of CityHash64 of the rule id.
int32_t RuleHash(std::string_view rule_id);

namespace helpers {
// The name when non-empty, else the path's last component without ".exe".
std::string MakeCanonicalName(std::string_view path, std::string_view name);
// Open flags to operation bits (1 read, 2 write).
uint8_t OpenFflagToOps(uint32_t flags);
// True when the rule's `app` is empty, else whether the rule matches the executable.
bool AppMatch(const ProcessRule& rule, const RuleMatchForms& forms, const MatchSubject& subject);
// Synthetic paths below the directory `path` that an enabled deny file rule
// could protect: the direct child first, then one per rule, in rule order.
std::vector<std::string> DirCoverageCandidates(std::string_view path,
                                               const std::vector<PolicyDocument::FileElement>& file_rules,
                                               VolumeKind kind);
}  // namespace helpers

// Texts joined with U+0001 (see the event format).
std::string JoinArgvChain(const std::vector<std::string>& items, std::string_view extra);
std::string JoinAncestorChain(const std::vector<std::string>& items);

}  // namespace vantorell::applist
