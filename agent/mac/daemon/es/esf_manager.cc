/*
 * Owns the Endpoint Security client and what surrounds it: creating and subscribing it, the caches
 * and mutes that must be undone when policy changes, health, cleanup and statistics. Init comes
 * before Start, because Start subscribes to NOTIFY_EXEC only if Init got the process events
 * running. Methods ending in Locked expect mu_ to be held, and the public ones take it and call
 * them. Messages arrive in HandleMessage on the client's queue without mu_, so what both sides
 * touch is atomic or has a smaller lock, such as sink_mu_ or mute_mu_.
 */
#include "daemon/es/esf_manager.h"

#include <mutex>
#include <unordered_set>

#include "daemon/applist/watch_app_list.h"
#include "daemon/core/base/logger.h"
#include "daemon/es/es_config.h"
#include "daemon/es/es_message_sources.h"
#include "platform/endpoint_security/simulated_kernel.h"
#include "shared/json/json_text.h"

namespace vantorell::mac {

// The timebase is read once, on first use, and C++ makes that initialisation safe across threads.
// With a timebase of 125/3, 24 ticks become 1000 ns. If the timebase could not be read its
// denominator stays 0, and every result is 0 instead of a division by zero.
uint64_t MachToNs(uint64_t ticks) {
  static mach_timebase_info_data_t timebase = [] {
    mach_timebase_info_data_t tb{0, 0};
    mach_timebase_info(&tb);
    return tb;
  }();
  if (timebase.denom == 0) return 0;
  return ticks * timebase.numer / timebase.denom;
}

// A missing permission gets a kind of its own because the user can cure it by granting Full Disk
// Access; every other failure is kKindOther. The raw code is kept in the reason, so a result of 7
// reads "es_new_client=7".
EnforcementState MapNewClientResult(int result) {
  EnforcementState s;
  s.state = EnforcementState::kSetupBlocked;
  s.kind = result == ES_NEW_CLIENT_RESULT_ERR_NOT_PERMITTED ? EnforcementState::kKindNeedsFullDiskAccess
                                                            : EnforcementState::kKindOther;
  s.reason = "es_new_client=" + std::to_string(result);
  return s;
}

// Packs 32 bytes into eight words, lowest byte first whatever the host's byte order: bytes 01 02
// 00 00 become 0x00000201, or 513. FromEsAuditToken must keep the same order, or a token would not
// survive the round trip.
audit_token_t ToEsAuditToken(const AuditToken& bytes) {
  audit_token_t t{};
  for (size_t w = 0; w < 8; ++w) {
    t.val[w] = static_cast<uint32_t>(bytes[w * 4]) | static_cast<uint32_t>(bytes[w * 4 + 1]) << 8 |
               static_cast<uint32_t>(bytes[w * 4 + 2]) << 16 | static_cast<uint32_t>(bytes[w * 4 + 3]) << 24;
  }
  return t;
}

AuditToken FromEsAuditToken(const audit_token_t& token) {
  AuditToken bytes{};
  for (size_t w = 0; w < 8; ++w)
    for (size_t b = 0; b < 4; ++b) bytes[w * 4 + b] = static_cast<uint8_t>(token.val[w] >> (8 * b));
  return bytes;
}

}  // namespace vantorell::mac

using vantorell::mac::MachToNs;

// Without a table from the caller, the live process table of the machine is used. Passing one in
// replaces it for reseeding, cleanup and the ancestry lookup alike.
EsfManager::EsfManager(const CProcessACL& process_acl, const CFileACL& file_acl,
                       std::shared_ptr<const vantorell::mac::IProcessTable> process_table)
    : process_acl_(process_acl),
      file_acl_(file_acl),
      process_table_(process_table ? std::move(process_table)
                                   : std::make_shared<vantorell::mac::LinuxProcessTable>()) {}

EsfManager::~EsfManager() {
  lost_events_resync_.Stop();  // it reads the evaluator, destroyed first
  if (process_events_) process_events_->Stop();  // no new messages for a closing client
  Close();  // ends the messages in flight, so the injection workers can finish
  if (injection_) injection_->Stop();
}

uint64_t EsfManager::NowNs() const { return now_ns_ ? now_ns_() : MachToNs(mach_absolute_time()); }

// Returns 0 even when a source fails to start, since the manager can work without either. A failed
// source leaves its pointer null, so a later call tries again, while one already running is left
// alone.
int32_t EsfManager::Init(const vantorell::EnforcementConfig& config) {
  // The platform reads nothing of the configuration; the Linux stand-in's
  // injection socket is the one exception.
  auto log = [](const std::string& line) { log_printf("esf_manager: %s", line.c_str()); };
  if (!config.es_simulator_socket.empty() && !injection_) {
    injection_ = vantorell::mac::StartInjectionSocket(config.es_simulator_socket, log);
    if (injection_) {
      vantorell::mac::EsSimulator::Instance().SetDiagnosticSink(
          [](const std::string& text) { log_printf("%s", vantorell::json::SanitizeUtf8(text).c_str()); });
    }
  }
  if (config.es_process_events && !process_events_) process_events_ = vantorell::mac::StartProcessEvents(log);
  return 0;
}

int32_t EsfManager::CreateClient() {
  std::lock_guard<std::mutex> lock(mu_);
  return CreateClientLocked();
}

int32_t EsfManager::CreateClientLocked() {
  if (client_ != nullptr) return 0;
  // Set before the attempt and withdrawn if it fails. The handler below captures this, so the
  // client must be gone before the manager is; the destructor sees to that through Close.
  client_ok_.store(true);
  es_client_t* client = nullptr;
  const es_new_client_result_t rc =
      es_new_client(&client, [this](es_client_t* c, const es_message_t* m) { HandleMessage(c, m); });
  if (rc == ES_NEW_CLIENT_RESULT_SUCCESS && client != nullptr) {
    client_ = client;
    return 0;
  }
  log_printf("esf_manager: es_new_client failed: %d", static_cast<int>(rc));
  client_ = nullptr;
  client_ok_.store(false);
  // Kept for GetEnforcementState to report why setup failed, until MarkEnforcing replaces it.
  state_ = vantorell::mac::MapNewClientResult(static_cast<int>(rc));
  return -1;
}

int32_t EsfManager::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  return StartLocked();
}

int32_t EsfManager::StartLocked() {
  // The exchange both tests and claims the flag, so a second Start returns 0 at once. Each failure
  // path below has to put it back to false, or later calls would report success without a
  // subscription.
  if (subscribed_.exchange(true)) return 0;
  if (client_ == nullptr && CreateClientLocked() != 0) {
    subscribed_.store(false);
    return -1;
  }
  // Done before subscribing, so the first messages already find the governed processes that were
  // running before the daemon.
  ReseedTrackerFromLivePids();
  if (vantorell::mac::BuildProductionEsConfig(client_) == 0) {
    // Gives IsHealthy a starting point while no message has arrived yet.
    subscribed_at_ns_.store(NowNs());
    log_printf(
        "esf_manager: subscribed to AUTH_EXEC, AUTH_OPEN, AUTH_UNLINK, AUTH_RENAME, AUTH_TRUNCATE, AUTH_MMAP, "
        "AUTH_EXCHANGEDATA, AUTH_LINK, AUTH_CLONE, AUTH_CREATE, NOTIFY_EXIT, NOTIFY_FORK");
    // The stand-in reports real execs after the fact: they are followed
    // through NOTIFY_EXEC (never muted, like AUTH_EXEC), not authorised.
    if (process_events_) {
      const es_event_type_t exec_notify = ES_EVENT_TYPE_NOTIFY_EXEC;
      if (es_subscribe(client_, &exec_notify, 1) == ES_RETURN_SUCCESS) {
        log_printf("esf_manager: subscribed to NOTIFY_EXEC (the machine's execs are followed, not authorised)");
      } else {
        log_printf("esf_manager: es_subscribe NOTIFY_EXEC failed; real execs are not followed");
      }
    }
    // Works only because subscribed_ is already true; ClearEsCacheLocked does nothing otherwise.
    ClearEsCacheLocked();
    log_printf("esf_manager: startup es_clear_cache issued (poison flush)");
    lost_events_resync_.Start();
    return 0;
  }
  log_printf("esf_manager: es_subscribe failed");
  client_ok_.store(false);
  es_unsubscribe_all(client_);
  subscribed_.store(false);
  return -1;
}

void EsfManager::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  StopLocked();
}

void EsfManager::StopLocked() {
  // Stopped even when there is no subscription. The client itself is kept, so a later Start
  // subscribes it again without creating a new one.
  lost_events_resync_.Stop();
  if (!subscribed_.load()) return;
  if (client_ != nullptr) es_unsubscribe_all(client_);
  subscribed_.store(false);
}

void EsfManager::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  CloseLocked();
}

void EsfManager::CloseLocked() {
  StopLocked();
  if (client_ == nullptr) return;
  const es_return_t rc = es_delete_client(client_);
  if (rc != ES_RETURN_SUCCESS)
    log_printf("esf_manager: es_delete_client FAILED (rc=%d) \xE2\x80\x94 ES client leaked", static_cast<int>(rc));
  // Cleared even when the deletion failed, so nothing uses the old client again and the next
  // CreateClient makes a fresh one.
  client_ = nullptr;
}

void EsfManager::ClearEsCacheLocked() {
  if (!subscribed_.load() || client_ == nullptr) return;
  const es_clear_cache_result_t rc = es_clear_cache(client_);
  if (rc != ES_CLEAR_CACHE_RESULT_SUCCESS) log_printf("esf_manager: es_clear_cache failed: %d", static_cast<int>(rc));
}

int32_t EsfManager::SyncAgentSettings(int32_t working_mode, bool break_glass_active) {
  std::lock_guard<std::mutex> lock(mu_);
  // The new values are stored before the cache is cleared. The other way round, an operation
  // evaluated between the two steps could put an answer from the old mode back into the cache.
  // Setting the same values again changes nothing and leaves the cache alone.
  const int32_t old_mode = working_mode_.exchange(working_mode, std::memory_order_acq_rel);
  const bool old_glass = break_glass_.exchange(break_glass_active, std::memory_order_acq_rel);
  if (old_mode != working_mode || old_glass != break_glass_active) ClearEsCacheLocked();
  return 0;
}

void EsfManager::ProcessAclChanged() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearEsCacheLocked();
}

// The order counts: the tracker is rebuilt first, so when the mutes are lifted and the cache is
// emptied, returning operations meet the new entries. While unsubscribed with rules present the
// rebuild is skipped, since StartLocked does it anyway.
void EsfManager::FileAclChanged() {
  std::lock_guard<std::mutex> lock(mu_);
  // An emptied list governs no process: the tracker empties with it.
  if (subscribed_.load() || file_acl_.RuleCount() == 0) ReseedTrackerFromLivePids();
  UnmuteUntrackedLocked();
  ClearEsCacheLocked();
}

// Does not reseed the tracker, which is filled from the file list alone and not from these
// policies.
void EsfManager::ReapplyApplistPolicy() {
  std::lock_guard<std::mutex> lock(mu_);
  UnmuteUntrackedLocked();
  ClearEsCacheLocked();
}

void EsfManager::UnmuteUntrackedLocked() { LiftMutes(client_, "under the new lists"); }

void EsfManager::LiftMutes(es_client_t* client, const char* why) {
  std::lock_guard<std::mutex> mute_lock(mute_mu_);
  // Raised under mute_mu_ and before anything is listed. Suppose a message read epoch 5 and
  // decided to mute: if this runs first the epoch is 6 and the mute is refused; if the mute got in
  // first, it is in the list read below and is lifted. Either way no mute based on the old lists
  // survives.
  mute_epoch_.fetch_add(1, std::memory_order_acq_rel);
  if (client == nullptr) return;
  es_muted_processes_t* muted = nullptr;
  if (es_muted_processes_events(client, &muted) != ES_RETURN_SUCCESS || muted == nullptr) {
    log_printf("esf_manager: the muted processes could not be listed; processes muted under the old lists stay "
               "muted");
    return;
  }
  audit_token_t self{};
  const bool know_self = task_self_audit_token(&self) == 0;
  size_t lifted = 0;
  for (size_t i = 0; i < muted->count; ++i) {
    const audit_token_t& token = muted->processes[i].audit_token;
    // Both pid and pid version must match, because a pid alone can be reused by another process.
    if (know_self && audit_token_to_pid(token) == audit_token_to_pid(self) &&
        audit_token_to_pidversion(token) == audit_token_to_pidversion(self)) {
      continue;  // the daemon's own operations are never decided
    }
    if (es_unmute_process(client, &token) == ES_RETURN_SUCCESS) ++lifted;
  }
  // The list was allocated by Endpoint Security and belongs to the caller, so it is released once
  // the loop is done with its tokens.
  es_release_muted_processes(muted);
  if (lifted > 0) log_printf("esf_manager: %zu muted processes are asked about again %s", lifted, why);
}

void EsfManager::MuteUntracked(es_client_t* client, const audit_token_t& token, uint64_t seen_epoch) {
  std::lock_guard<std::mutex> lock(mute_mu_);
  // Checked under the same lock that LiftMutes holds while it raises the epoch and walks the list,
  // so no change can slip in between this test and the mute.
  if (mute_epoch_.load(std::memory_order_acquire) != seen_epoch) return;
  vantorell::mac::MuteUntrackedProcess(client, token);
}

// Builds a complete new map and then replaces the tracker's contents with it, even when nothing is
// governed; that is how an emptied list empties the tracker. Processes without a usable pid or
// path are passed over, as there is nothing to match against the rules.
void EsfManager::ReseedTrackerFromLivePids() {
  vantorell::mac::PidMap fresh;
  int added = 0;
  const uint8_t action = vantorell::mac::DefaultActionCode(file_acl_.DefaultAction());
  for (const auto& p : process_table_->Snapshot()) {
    if (p.pid <= 0 || p.exe_path.empty()) continue;
    const FileACLResult r = file_acl_.Evaluate(p.exe_path.c_str(), "", kFileAclRead);
    if (!r.governed) continue;
    fresh[vantorell::mac::PidKey{static_cast<uint32_t>(p.pid), 0}] =
        vantorell::mac::PidState{static_cast<uint32_t>(r.rule_id), p.exe_path, action};
    ++added;
  }
  tracker_.ReplaceAll(fresh);
  if (added > 0) log_printf("esf_manager: pre-seeded %d live pids into tracker", added);
}

vantorell::BackendCapabilities EsfManager::Capabilities() {
  vantorell::BackendCapabilities caps;
  caps.exec_authorization = true;
  caps.file_authorization = true;
  caps.process_tracking = true;
  caps.network_filtering = false;
  return caps;
}

void EsfManager::SetEventSink(vantorell::EnforcementEventSink sink) {
  // Declared outside the locked block so the previous sink is destroyed after sink_mu_ is
  // released. Its destructor may run foreign code, which must not hold up or re-enter the lock.
  vantorell::EnforcementEventSink old;
  {
    std::lock_guard<std::mutex> lock(sink_mu_);
    old.swap(event_sink_);
    event_sink_ = std::move(sink);
  }
}

// The checks run from strongest to weakest. An unsubscribed manager counts as healthy, as no
// messages are expected. Within 90 seconds of a wake silence is excused; after that the last
// message must be under 300 seconds old, so 299 passes and 300 does not. If none ever came, 60
// seconds are allowed from the subscription.
bool EsfManager::IsHealthy() {
  if (!client_ok_.load()) return false;
  if (!subscribed_.load()) return true;
  if (client_ == nullptr) return false;
  const uint64_t now = NowNs();
  const uint64_t wake = last_wake_ns_.load();
  if (wake != 0 && now - wake <= 89'999'999'999ull) return true;
  const uint64_t last = last_callback_ns_.load(std::memory_order_acquire);
  if (last != 0) return now - last < 300'000'000'000ull;
  const uint64_t sub = subscribed_at_ns_.load();
  return sub == 0 || now - sub < 60'000'000'000ull;
}

vantorell::EnforcementState EsfManager::GetEnforcementState() {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

void EsfManager::MarkEnforcing() {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = vantorell::EnforcementState{0, 0, ""};
}

// Starts the 90 second grace period in IsHealthy.
void EsfManager::NotifyWake() { last_wake_ns_.store(NowNs()); }

void EsfManager::PeriodicGC() { (void)PeriodicGCCount(); }

size_t EsfManager::PeriodicGCCount() {
  // Taken before the table is read: a process forked while it is read is
  // missing from it, and its entry is left for the next sweep.
  const uint64_t read_began = watch_app_list_ != nullptr ? watch_app_list_->BeginTableRead() : 0;
  const auto procs = process_table_->Snapshot();
  if (procs.empty()) return 0;  // an unreadable table sweeps nothing
  std::unordered_set<uint32_t> live;
  live.reserve(procs.size());
  for (const auto& p : procs)
    if (p.pid > 0) live.insert(static_cast<uint32_t>(p.pid));
  // The tracker is swept against the live pids alone, while the watch list below also spares
  // processes that vanished only lately.
  const size_t tracker_removed = tracker_.GarbageCollect(live);
  if (tracker_removed > 0) log_printf("esf_manager: GC removed %zu stale tracker entries", tracker_removed);
  size_t watch_removed = 0;
  if (watch_app_list_ != nullptr) {
    watch_removed = watch_app_list_->SweepDeadPids(LiveOrLatelyGone(live), read_began);
    if (watch_removed > 0) log_printf("esf_manager: GC removed %zu stale WatchAppList sentinels", watch_removed);
  }
  const size_t ghost_removed = ghost_cache_.SweepExpired();
  if (ghost_removed > 0) log_printf("esf_manager: GC removed %zu expired ghost-cache entries", ghost_removed);
  return tracker_removed + watch_removed + ghost_removed;
}

std::unordered_set<uint32_t> EsfManager::LiveOrLatelyGone(const std::unordered_set<uint32_t>& live) {
  // The table is the present; the messages are handled a while after their
  // events. A process that forked and exited at once (a subshell that
  // detaches a job) is gone from the table while its fork of that job may
  // still wait to be handled: were its entry swept now, the job would find
  // no watched parent. An exit that was seen takes the entry off anyway;
  // the sweep only stands in for an exit never seen, so it waits.
  std::lock_guard<std::mutex> lock(gc_mu_);
  const uint64_t now = NowNs();
  std::unordered_set<uint32_t> kept = live;
  std::unordered_map<uint32_t, uint64_t> still_gone;
  // Held for the walk: a change published meanwhile must not free it.
  const auto snapshot = watch_app_list_->GetSnapshot();
  for (const auto& [key, entry] : *snapshot) {
    // The upper half of the key is the pid: 0x000004D200000007 belongs to pid 1234. Several
    // entries can share a pid, so one already kept is not looked at again.
    const uint32_t pid = static_cast<uint32_t>(key >> 32);
    if (live.count(pid) != 0 || still_gone.count(pid) != 0) continue;
    const auto it = gone_since_ns_.find(pid);
    // A pid missing for the first time starts its wait now; later sweeps carry the original time
    // forward. Once kGoneSweepDelayNs has passed it is left out of the result, and the caller's
    // sweep may take its entry.
    const uint64_t since = it == gone_since_ns_.end() ? now : it->second;
    if (now - since >= kGoneSweepDelayNs) continue;
    kept.insert(pid);
    still_gone.emplace(pid, since);
  }
  // Only pids still waiting are carried over. One that came back to life is forgotten, so if it
  // vanishes again its wait starts from the beginning.
  gone_since_ns_.swap(still_gone);
  return kept;
}

std::string EsfManager::EsfCountersJSON() const { return counters_.JSON(ghost_cache_.Size()); }

// The object is joined by hand, so each helper has to return a complete JSON value; an empty
// string from one would break the whole text.
std::string EsfManager::PerfStatsJSON() {
  std::string out = "{\"es_callback\":";
  out += latency_.PercentilesJSON();
  out += ",\"file_acl_writer\":";
  out += vantorell::mac::WriterStatsJSON(file_acl_.WriterStats());
  out += ",\"process_acl_writer\":";
  out += vantorell::mac::WriterStatsJSON(process_acl_.WriterStats());
  out += ",\"pid_tracker_writer\":";
  out += vantorell::mac::WriterStatsJSON(tracker_.WriterStats());
  out += ",\"fork_counters\":";
  out += EsfCountersJSON();
  out += ",\"lost_events_resync\":";
  out += lost_events_resync_.JSON();
  out += ",\"event_seq_gaps\":";
  out += event_seq_.GapsJSON();
  out += '}';
  return out;
}

void EsfManager::MuteAuditToken(const vantorell::mac::AuditToken& token) {
  std::lock_guard<std::mutex> lock(mu_);
  // Without a client the request is dropped, not remembered for a later one.
  if (client_ == nullptr) return;
  vantorell::mac::MuteUntrackedProcess(client_, vantorell::mac::ToEsAuditToken(token));
}

void EsfManager::SetAppListDependencies(const vantorell::applist::InitAppList* init_list,
                                        vantorell::applist::WatchAppList* watch_list,
                                        vantorell::applist::LocalPolicyStore* policy_store) {
  init_app_list_ = init_list;
  watch_app_list_ = watch_list;
  local_policy_store_ = policy_store;
  // All three are needed for an evaluator. While there is none, AUTH messages are allowed by the
  // handler's fallback and execs reported by NOTIFY_EXEC are not followed.
  if (init_list == nullptr || watch_list == nullptr || policy_store == nullptr) return;
  evaluator_ = std::make_unique<vantorell::applist::AppListEvaluator>(init_list, watch_list, policy_store);
  evaluator_->SetVolumeTable(volume_table_.load(std::memory_order_acquire));
  // Captures its own shared reference to the process table rather than the manager, so the table
  // lives as long as the lookup. A pid the table does not know yields no step.
  evaluator_->SetAncestryLookup(
      [table = process_table_](uint32_t pid) -> std::optional<vantorell::applist::AncestryStep> {
        const std::optional<vantorell::mac::ProcessFacts> facts = table->Lookup(static_cast<int32_t>(pid));
        if (!facts) return std::nullopt;
        return vantorell::applist::AncestryStep{static_cast<uint32_t>(facts->ppid), facts->task_cookie};
      });
}

void EsfManager::SetVolumeTable(const vantorell::applist::VolumeTable* table) {
  // Stored as well as passed on, so the table may be set before or after the evaluator exists;
  // SetAppListDependencies picks up the stored one.
  volume_table_.store(table);
  if (evaluator_) evaluator_->SetVolumeTable(table);
}
