// The daemon's enforcement backend on the Endpoint Security client API.
//
// Owns the client and its lifecycle, the authorisation handler, the
// evaluator, the process tracker
// and ghost cache, and the handler statistics. Lifecycle and sync calls
// serialise on `mu_`; the handler runs on the client's queue and never takes
// it (only `sink_mu_`, to copy the event sink).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/core/base/enforcement_backend.h"
#include "daemon/es/esf_stats.h"
#include "daemon/es/file_acl.h"
#include "daemon/es/lost_events_resync.h"
#include "daemon/es/pid_tracker.h"
#include "daemon/es/process_acl.h"
#include "platform/endpoint_security/endpoint_security.h"
#include "platform/endpoint_security/injection_server.h"
#include "platform/endpoint_security/process_event_source.h"
#include "platform/process/process_facts.h"

namespace vantorell::mac {

// Ticks of mach_absolute_time to nanoseconds (timebase read once).
uint64_t MachToNs(uint64_t ticks);

// es_new_client result -> enforcement state (4 means "not permitted").
EnforcementState MapNewClientResult(int result);

audit_token_t ToEsAuditToken(const AuditToken& bytes);
AuditToken FromEsAuditToken(const audit_token_t& token);

}  // namespace vantorell::mac

class EsfManager final : public vantorell::IEnforcementBackend {
 public:
  // The handler reads the organisation's lists from `process_acl` and
  // `file_acl`, the same copies the rest of the daemon installs and reads;
  // they outlive the manager. `process_table` feeds the tracker reseed and
  // the periodic clean-up (the live /proc table when null).
  EsfManager(const CProcessACL& process_acl, const CFileACL& file_acl,
             std::shared_ptr<const vantorell::mac::IProcessTable> process_table = nullptr);
  ~EsfManager() override;
  EsfManager(const EsfManager&) = delete;
  EsfManager& operator=(const EsfManager&) = delete;

  int32_t Init(const vantorell::EnforcementConfig& config) override;
  int32_t Start() override;
  void Stop() override;
  void Close() override;
  int32_t CreateClient() override;
  void ProcessAclChanged() override;
  // The organisation's file list changed: every untracked process muted
  // under the old one is asked about again.
  void FileAclChanged() override;
  // The local policy changed: likewise.
  void ReapplyApplistPolicy() override;
  int32_t SyncAgentSettings(int32_t working_mode, bool break_glass_active) override;
  vantorell::BackendCapabilities Capabilities() override;
  void SetEventSink(vantorell::EnforcementEventSink sink) override;
  bool IsHealthy() override;
  vantorell::EnforcementState GetEnforcementState() override;
  void MarkEnforcing() override;
  void PeriodicGC() override;
  std::string PerfStatsJSON() override;
  const vantorell::AclWriterStats& FileAclWriterStats() override { return file_acl_.WriterStats(); }
  const vantorell::AclWriterStats& ProcessAclWriterStats() override { return process_acl_.WriterStats(); }
  void NotifyWake() override;
  void SetAppListDependencies(const vantorell::applist::InitAppList* init_list,
                              vantorell::applist::WatchAppList* watch_list,
                              vantorell::applist::LocalPolicyStore* policy_store) override;
  void SetVolumeTable(const vantorell::applist::VolumeTable* table) override;
  int32_t GetEsMessageVersion() override { return 4; }
  void MuteAuditToken(const vantorell::mac::AuditToken& token) override;
  vantorell::applist::AppListEvaluator* GetAppListEvaluator() override { return evaluator_.get(); }

  // The clean-up pass; returns the number of entries removed.
  size_t PeriodicGCCount();
  std::string EsfCountersJSON() const;
  std::string EventSeqJSON() const { return event_seq_.GapsJSON(); }

  // The handler the client runs for every message.
  void HandleMessage(es_client_t* client, const es_message_t* msg);

  // Read-only views for the daemon and tests.
  const CProcessACL& process_acl() const { return process_acl_; }
  const CFileACL& file_acl() const { return file_acl_; }
  vantorell::mac::PidTracker& tracker() { return tracker_; }
  vantorell::mac::ParentExecGhostCache& ghost_cache() { return ghost_cache_; }
  const vantorell::mac::EsfCounters& counters() const { return counters_; }
  const vantorell::mac::LatencyHistogram& latency() const { return latency_; }
  es_client_t* client_for_test() const { return client_; }
  bool subscribed() const { return subscribed_.load(); }
  // Replaces the clock of the health rules and handler stamps (nanoseconds).
  void SetClockForTest(uint64_t (*now_ns)()) { now_ns_ = now_ns; }

 private:
  int32_t StartLocked();
  void StopLocked();
  void CloseLocked();
  int32_t CreateClientLocked();
  void ClearEsCacheLocked();
  // Lifts every mute but the daemon's own, after bumping the mute epoch.
  void UnmuteUntrackedLocked();
  // The same for `client`; `why` ends the log line.
  void LiftMutes(es_client_t* client, const char* why);
  // Mutes an untracked process unless the lists that decide file operations
  // changed since the message's handling began (`seen_epoch`): a mute
  // decided under an old list never outlives the unmute of its change.
  void MuteUntracked(es_client_t* client, const audit_token_t& token, uint64_t seen_epoch);
  void ReseedTrackerFromLivePids();
  uint64_t NowNs() const;
  // `live` with the pids of watched processes first found gone less than
  // kGoneSweepDelayNs ago: the sweep leaves those for a later round.
  std::unordered_set<uint32_t> LiveOrLatelyGone(const std::unordered_set<uint32_t>& live);

  std::mutex mu_;
  std::atomic<es_client_t*> client_{nullptr};
  vantorell::EnforcementEventSink event_sink_;
  std::mutex sink_mu_;
  std::atomic<int32_t> working_mode_{0};
  std::atomic<bool> break_glass_{false};
  std::atomic<bool> subscribed_{false};
  std::atomic<bool> client_ok_{true};
  std::mutex mute_mu_;  // a mute against an unmute of every process
  std::atomic<uint64_t> mute_epoch_{0};
  vantorell::EnforcementState state_{1, 2, "not_started"};
  std::atomic<uint64_t> subscribed_at_ns_{0};
  std::atomic<uint64_t> last_callback_ns_{0};
  std::atomic<uint64_t> last_wake_ns_{0};
  vantorell::mac::LatencyHistogram latency_;
  const CProcessACL& process_acl_;
  const CFileACL& file_acl_;
  vantorell::mac::PidTracker tracker_;
  vantorell::mac::ParentExecGhostCache ghost_cache_;
  vantorell::mac::EsfCounters counters_;
  vantorell::mac::EventSeqTable event_seq_;
  // Runs while subscribed: a gap in fork, exec or exit messages reads the
  // live table again for what the watched list missed.
  vantorell::mac::LostEventsResync lost_events_resync_{[this]() -> std::optional<uint32_t> {
    vantorell::applist::AppListEvaluator* eval = evaluator_.get();
    return eval != nullptr ? eval->ResyncWithLiveTable() : std::nullopt;
  }};
  const vantorell::applist::InitAppList* init_app_list_ = nullptr;
  vantorell::applist::WatchAppList* watch_app_list_ = nullptr;
  vantorell::applist::LocalPolicyStore* local_policy_store_ = nullptr;
  std::shared_ptr<const vantorell::mac::IProcessTable> process_table_;
  uint64_t (*now_ns_)() = nullptr;
  // How long a watched process gone from the table stays on the list
  // unless its exit is handled: well past any wait of a message behind it.
  static constexpr uint64_t kGoneSweepDelayNs = 30'000'000'000ull;
  std::mutex gc_mu_;  // gone_since_ns_
  std::unordered_map<uint32_t, uint64_t> gone_since_ns_;  // pid -> first sweep that found it gone
  // The stand-in's injection socket, when the configuration names one.
  std::unique_ptr<vantorell::mac::EsInjectionServer> injection_;
  // The machine's own fork, exec and exit, when the configuration asks and
  // the connector can be opened.
  std::unique_ptr<vantorell::mac::ProcessEventSource> process_events_;
  std::atomic<const vantorell::applist::VolumeTable*> volume_table_{nullptr};
  // Declared last: destroyed first, after the client is gone.
  std::unique_ptr<vantorell::applist::AppListEvaluator> evaluator_;
};
