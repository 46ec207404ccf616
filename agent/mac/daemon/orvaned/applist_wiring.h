// The daemon's policy and evaluator side behind core's IAppListWiring seam:
// local policy store (seeded from the starter), known AI tools, watched
// processes (kept in "watched_processes.json" beside the local policy across
// the daemon's own restarts, each new one appended to
// "watched_processes.journal" between writes), network-state publisher and hostname
// resolution (the resolved addresses kept in "resolved_addresses.json"
// beside it, read back before the first network state), and the evaluator's root guard, recently-seen buffer and
// volume table.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "daemon/applist/agent_picker.h"
#include "daemon/applist/boot_reseed.h"
#include "daemon/applist/hostname_resolver.h"
#include "daemon/applist/init_app_list.h"
#include "daemon/applist/kept_watch_journal.h"
#include "daemon/applist/kept_watch_list.h"
#include "daemon/applist/live_processes.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/network_state_publisher.h"
#include "daemon/applist/volume_table.h"
#include "daemon/applist/volume_watcher.h"
#include "daemon/applist/watch_app_list.h"
#include "daemon/core/base/daemon_seams.h"
#include "daemon/core/coalesced_task.h"
#include "shared/fs/kept_file.h"

namespace vantorell::applist {

class AppListWiring : public IAppListWiring {
 public:
  struct Options {
    // Mount lister and event queue of the volume watcher (null: the system ones).
    std::function<std::unique_ptr<mac::MountLister>()> make_mount_lister;
    mac::VolumeWatcher::QueueFactory make_mount_queue;
    // The resolver of the rules' host names (null: the system's).
    std::function<std::unique_ptr<IDnsResolver>()> make_dns_resolver;
    // The clock the resolver times refreshes and replaced addresses by
    // (null: the steady clock). Must outlive the wiring.
    IClock* resolver_clock = nullptr;
  };

  AppListWiring();
  explicit AppListWiring(Options options);
  ~AppListWiring() override;

  bool LoadLocalPolicy(const std::string& folder, const std::string& policy_path, const std::string& starter_path,
                       bool admitted_before = false, const std::string& admitted_guess = std::string()) override;
  void UseAddedToolsNote(AddedToolsNote note) override { added_tools_note_ = std::move(note); }
  void BuildKnownTools() override;
  void SubscribeWatchList(std::function<void()> republish) override;
  std::string BuildNetworkStatePayload() override;
  void PrepareHostnameResolution() override;
  void TakeNetworkHosts() override;
  void ResolveHostnamesNow() override;
  void StopHostnameResolution() override;
  void AttachToBackend(IEnforcementBackend& backend) override;
  bool ConfigureEvaluator(IEnforcementBackend& backend, const std::string& own_team_id,
                          std::optional<uint32_t> console_uid) override;
  void ConsoleUserChanged(IEnforcementBackend& backend, std::optional<uint32_t> console_uid) override;
  void SetConsoleSource(IEnforcementBackend& backend, std::function<std::optional<uint32_t>()> source) override;
  void PrepareBootReseed(IEnforcementBackend& backend, const std::string& own_team_id,
                         std::optional<uint32_t> console_uid) override;
  void SetStopCheck(std::function<bool()> stopping) override { stopping_ = std::move(stopping); }
  void NoteEarlierRun(const std::string& sign) override { earlier_run_noted_ = sign; }
  int RunBootReseed(IEnforcementBackend& backend, const std::string& own_team_id,
                    std::optional<uint32_t> console_uid) override;
  void KeepWatchedProcesses() override;
  void Shutdown() override;
  std::vector<std::string> FilesOfAnEarlierRun(const std::string& folder,
                                               const std::string& policy_path) const override;
  bool OrgNetworkPolicyActive() override;
  void OnOrgNetworkPolicyActivated(std::function<void()> activated) override;
  OrgNetworkPolicyResult ApplyOrgNetworkPolicy(const std::string& text, OrgPolicyOrigin origin) override;
  OrgNetworkPolicyResult CheckOrgNetworkPolicy(const std::string& text, OrgPolicyOrigin origin) override;
  OrgNetworkPolicyResult ApplyCheckedOrgNetworkPolicy(const std::string& text, OrgPolicyOrigin origin,
                                                      const OrgNetworkPolicyResult& check) override;
  bool OrgNetworkPolicyReads(const std::string& text, std::string* why) override;
  bool NetworkRulesInEffect() override;
  void SetOrgLockdown(bool on) override;
  void WithholdForUnreadableOrgNetworkPolicy() override;
  bool OrgNetworkPolicyWithheld() override;
  FilterStateCheck CheckFilterState(const std::string& digest) override;

  // For the control verbs. Null/empty before the matching Init step ran.
  LocalPolicyStore* store() { return store_.get(); }
  const std::string& starter_path() const { return starter_path_; }
  const InitAppList& init_app_list() const { return init_app_list_; }
  WatchAppList& watch_list() { return watch_list_; }
  NetworkStatePublisher* publisher() { return publisher_.get(); }
  // The resolved addresses the network state leaves out for its address
  // budget (none before the first lookups and after shutdown).
  HostnameResolver::AddressCut ResolvedAddressesCut() const;
  // The rules' host names of which no address is known, in name order
  // (none before hostname resolution is prepared and after shutdown).
  std::vector<std::string> UnresolvedHosts() const;
  // Of the names in `cut` (ResolvedAddressesCut's), those whose kept
  // addresses did not all read at the start: cut for that, not for the
  // network state's budget.
  std::vector<std::string> KeptAddressesUnread(const std::vector<std::string>& cut) const;
  // Why the organisation network policy in force passes a bound added after
  // it was stored (empty: it passes every bound, or there is none).
  std::string OrgNetworkPolicyOverBound() const;
  // Why the organisation network policy in force holds a destination that
  // does not read (empty: none does). Kept in force: a deny of it closes
  // every address on its ports.
  std::string OrgNetworkPolicyUnreadableDestination() const;
  RecentlySeenBuffer* recently_seen() { return recently_seen_.get(); }
  VolumeTable* volume_table() { return volume_table_.get(); }
  // The last write of the kept watched processes failed: the list is held
  // in memory and the write is tried again until it succeeds.
  bool KeptWatchListWriteFailed() const { return keep_write_failed_.load(std::memory_order_acquire); }
  bool WatchListWritten() const override { return keep_written_.load(std::memory_order_acquire); }
  // What `status` says of the kept list: every state that holds (none:
  // nothing to say), most severe first. "lost" (the list was lost at this
  // start or an earlier one of this boot, and processes from before it are
  // held as watched until they exit) first; then a state that leaves
  // processes unknown ("unreadable": an older daemon's lost list whose
  // processes run unwatched, "partly_read", "previous_copy_unreadable": the
  // list read in part had no whole previous copy to join), then
  // "write_failed", then
  // "previous_copy" (an older list read in its place).
  std::vector<const char*> KeptWatchListStates() const;
  // The get_volumes handler; null until the volume watcher runs.
  std::function<std::string()> get_volumes_handler() const { return get_volumes_; }

 private:
  // A new publisher over the current store, keeping the organisation policy
  // and the activation hook of the one it replaces.
  void ReplacePublisher();
  NetworkStatePublisher& EnsurePublisher();
  void SetOrgOverBound(std::string why, std::string unreadable_destination = std::string());
  // Parses and checks `text` (not empty) into `org`, against the local
  // rules `local` (null: none); the refusal, or the flags of a stored
  // policy, in the result.
  OrgNetworkPolicyResult ReadOrgNetworkPolicy(const std::string& text, OrgPolicyOrigin origin,
                                              const std::shared_ptr<const LocalPolicy>& local, OrgNetworkPolicy& org,
                                              std::string& over_bound, std::string& unreadable);
  // Puts a policy read by ReadOrgNetworkPolicy in force.
  OrgNetworkPolicyResult InstallOrgNetworkPolicy(std::shared_ptr<const OrgNetworkPolicy> org,
                                                 OrgNetworkPolicyResult result, const std::string& over_bound,
                                                 const std::string& unreadable);
  // The watched processes a reseed keeps: the running list's when the list
  // is live already, else the file's (read once, before anything writes it).
  // With the list lost, what ran before is held too (HeldFromALostList,
  // under `guard`).
  std::vector<WatchAppEntry> KeptEntries(const std::vector<ProcEntry>& table, const RootGuardConfig& guard);
  // kNotKnown while the local policy in force is not the user's (the
  // starter's deny rules or the lockdown standing in, the file missing with
  // no copy, the starter as seeded): it does not carry their tools.
  ToolList KnownToolList() const;
  // Reads the kept list (its previous copy standing in or joined), and the
  // journal's lines, once: what did not read is set aside and said. A read
  // cut short by the daemon's stop decides nothing and leaves no file kept
  // (false).
  bool ReadKeptWatchList(std::vector<KeptWatchList>& lists);
  void JournalAdded(const WatchAppEntry& entry);
  // The reseed's configuration and its read of the live table.
  BootReseedConfig ReseedConfig(IEnforcementBackend& backend, const std::string& own_team_id,
                                std::optional<uint32_t> console_uid);
  static std::vector<ProcEntry> ReadLiveTable();
  // From the reseed on, every change of the list is written (coalesced).
  void StartKeepingWatchList();
  // One write of the list as it stands (the keeper's runs, an exit that
  // orphans watched processes, the teardown); a failed one asks the keeper
  // to try again, at most once per kKeepRetrySpacing.
  void WriteWatchList(bool at_once = false);
  // The resolved addresses of an earlier run, handed to the resolver and
  // the publisher before anything compiles a state.
  void RestoreResolvedAddresses();
  // Writes the sets the state carries when they changed since the last write.
  void KeepResolvedAddresses(const std::map<std::string, std::vector<Ip>>& lists, const HostnameResolver::AddressCut& cut);

  Options options_;
  std::string starter_path_;
  std::unique_ptr<LocalPolicyStore> store_;
  InitAppList init_app_list_;
  WatchAppList watch_list_;
  SubscriptionHandle watch_subscription_;
  std::function<void()> republish_;
  std::unique_ptr<NetworkStatePublisher> publisher_;
  // Replaced by a later load while threads may still read through them;
  // kept for the wiring's life (a load is rare: once at start).
  std::vector<std::unique_ptr<LocalPolicyStore>> retired_stores_;
  std::vector<std::unique_ptr<NetworkStatePublisher>> retired_publishers_;
  // Guards the publisher pointer against the filter-event reader's thread,
  // which asks whether an organisation policy is in force at any time.
  mutable std::mutex publisher_mutex_;
  std::function<void()> org_activated_;  // guarded by publisher_mutex_
  std::string org_over_bound_;           // guarded by publisher_mutex_
  std::string org_unreadable_destination_;  // guarded by publisher_mutex_
  std::shared_ptr<IDnsResolver> dns_;
  // Guards the resolver pointer against the status verb's thread.
  mutable std::mutex resolver_mutex_;
  std::unique_ptr<HostnameResolver> resolver_;
  std::string addresses_path_;
  // What the file holds; written by the hostname thread only (and at start,
  // before that thread runs).
  std::map<std::string, std::vector<Ip>> kept_addresses_;
  std::map<std::string, size_t> kept_left_out_;  // as written beside kept_addresses_
  // Names cut since their kept addresses did not read (at this start or an
  // earlier one) that have not answered since; guarded by resolver_mutex_.
  std::set<std::string> kept_unread_;
  std::vector<std::string> kept_unread_written_;  // as written beside kept_addresses_
  bool addresses_write_failed_ = false;
  std::unique_ptr<fs::KeptFile> addresses_file_;
  std::unique_ptr<RecentlySeenBuffer> recently_seen_;
  std::unique_ptr<VolumeTable> volume_table_;
  std::unique_ptr<mac::VolumeWatcher> volume_watcher_;
  std::function<std::string()> get_volumes_;
  std::string kept_path_;
  std::unique_ptr<fs::KeptFile> kept_file_;
  std::function<bool()> stopping_;  // may be empty
  std::unique_ptr<KeptWatchJournal> journal_;
  WatchAppList::AddedObserver journal_observer_;
  std::atomic<bool> journal_failed_{false};  // said once until an append works again
  // Once the reseed is done, notes the processes that run unwatched when the
  // kept list was lost at this start, and those an earlier start of this
  // boot noted that still run unwatched.
  void NoteUnwatchedFromBefore();
  // Whether any of them still runs unwatched (looked at again at most every
  // kUnwatchedCheckSpacing); before they are noted, whether the list was lost.
  bool UnwatchedFromBeforeRuns() const;
  std::vector<KeptProcessKey> UnwatchedFromBefore() const;
  // How the start read the kept list (one of KeptListAtStart); kUnreadable
  // too when both generations were gone on a device that ran before.
  enum class KeptListAtStart : int { kRead, kPreviousCopy, kPartlyRead, kUnreadable };
  // The list was read in part and its previous copy not whole: what it may
  // have held is taken as lost too (the lost list's hold applies).
  std::atomic<bool> part_lost_{false};
  bool earlier_run_looked_for_ = false;
  std::string earlier_run_sign_;  // a file an earlier run left, found before this start wrote any
  std::string earlier_run_noted_;  // NoteEarlierRun's sign
  AddedToolsNote added_tools_note_;  // UseAddedToolsNote's
  bool first_start_ = false;        // no list was ever on disk here (ReadKeptWatchList)
  // The processes the lists read at start hold: what the start watches
  // beside them goes to the journal before the list's first write.
  std::unordered_set<uint64_t> on_disk_keys_;
  std::vector<KeptProcessKey> carried_unwatched_;  // read from the lists of this boot
  mutable std::mutex unwatched_mutex_;
  mutable std::vector<KeptProcessKey> unwatched_from_before_;  // guarded by unwatched_mutex_
  mutable std::chrono::steady_clock::time_point unwatched_checked_;  // guarded by unwatched_mutex_
  bool unwatched_noted_ = false;  // guarded by unwatched_mutex_
  static constexpr std::chrono::milliseconds kUnwatchedCheckSpacing{1000};
  std::atomic<int> kept_at_start_{static_cast<int>(KeptListAtStart::kRead)};
  std::string boot_id_;
  std::unique_ptr<CoalescedTask> keeper_;
  SubscriptionHandle keep_subscription_;
  static constexpr std::chrono::milliseconds kKeepRetrySpacing{1000};
  // From the reseed's end on, an exit that orphans watched processes writes
  // the list at once.
  std::atomic<bool> keeping_{false};
  // Serialises the writes: the keeper's thread and the exits' thread.
  std::mutex keep_write_mutex_;
  std::atomic<bool> keep_write_failed_{false};
  std::atomic<bool> keep_written_{false};  // a write of the list succeeded in this run
  bool keeper_threaded_ = false;  // written before keeping_ is set, cleared under keep_write_mutex_
  std::chrono::steady_clock::time_point keep_last_failure_;  // guarded by keep_write_mutex_
  size_t keep_left_out_ = 0;                                 // guarded by keep_write_mutex_
};

std::unique_ptr<AppListWiring> MakeAppListWiring(AppListWiring::Options options = {});

}  // namespace vantorell::applist
