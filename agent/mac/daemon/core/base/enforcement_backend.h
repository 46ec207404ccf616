// The daemon's view of an enforcement backend. The daemon object owns exactly
// one (or none) and drives it through this interface: Init, client creation,
// Start/Stop/Close, the server-pushed ACLs, working mode, health and state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "daemon/core/base/enforcement_event.h"

namespace vantorell::mac {
// 32 bytes: eight 32-bit words, word 5 the pid, word 7 the pid version
// (same alias as platform/network_extension/audit_token.h).
using AuditToken = std::array<uint8_t, 32>;
}  // namespace vantorell::mac

namespace vantorell::applist {
class InitAppList;
class WatchAppList;
class LocalPolicyStore;
class AppListEvaluator;
class VolumeTable;
}  // namespace vantorell::applist

namespace vantorell {

// state: 0 enforcing, 1 setup blocked, 2 hard failed.
// kind: 1 the system refused the client (full disk access needed), 2 other.
struct EnforcementState {
  static constexpr int32_t kEnforcing = 0;
  static constexpr int32_t kSetupBlocked = 1;
  static constexpr int32_t kHardFailed = 2;
  static constexpr int32_t kKindNeedsFullDiskAccess = 1;
  static constexpr int32_t kKindOther = 2;

  int32_t state = kEnforcing;
  int32_t kind = 0;
  std::string reason;
};

// "needs_full_disk_access" for kind 1, else "enforcement_unavailable".
const char* EnforcementCauseName(const EnforcementState& state);

struct EnforcementConfig {
  std::string bpf_proc_path;
  std::string bpf_file_path;
  std::string log_level;
  // Linux stand-in only: the Endpoint Security simulator's injection
  // socket (configuration key es_simulator_socket; empty = off).
  std::string es_simulator_socket;
  // Linux stand-in only: feed the simulated kernel the machine's own fork,
  // exec and exit (configuration key es_process_events; the daemon turns it
  // on by default, in-process users of the backend leave it off).
  bool es_process_events = false;
};

struct BackendCapabilities {
  bool exec_authorization = false;
  bool file_authorization = false;
  bool process_tracking = false;
  bool network_filtering = false;
};

// Writer-contention counters of one ACL list.
struct AclWriterStats {
  std::atomic<uint64_t> writes{0};
  std::atomic<uint64_t> contended{0};
  std::atomic<uint64_t> max_wait_ns{0};
};

struct BpfMapStatistics {
  uint64_t proc_entries = 0;
  uint64_t file_entries = 0;
  uint64_t lookups = 0;
  uint64_t misses = 0;
};

struct FileHookReport {
  std::vector<std::string> attached;
  std::vector<std::string> missing;
};

struct ArgvCaptureReport {
  bool available = false;
  uint64_t captured = 0;
  uint64_t truncated = 0;
};

using EnforcementEventSink = std::function<void(const EnforcementEvent&)>;

class IEnforcementBackend {
 public:
  virtual ~IEnforcementBackend() = default;

  virtual int32_t Init(const EnforcementConfig& config) = 0;
  virtual int32_t Start() = 0;
  virtual void Stop() = 0;
  virtual void Close() = 0;
  virtual int32_t CreateClient() = 0;
  // The organisation's process (file) list was installed in the one copy the
  // backend reads with everyone else: drop decisions cached under the old one.
  virtual void ProcessAclChanged() = 0;
  virtual void FileAclChanged() = 0;
  virtual int32_t SyncAgentSettings(int32_t working_mode, bool break_glass_active) = 0;
  virtual BackendCapabilities Capabilities() = 0;
  virtual void SetEventSink(EnforcementEventSink sink) = 0;
  virtual bool IsHealthy() = 0;
  virtual EnforcementState GetEnforcementState() = 0;
  virtual void MarkEnforcing() = 0;
  virtual void PeriodicGC() = 0;
  virtual std::string PerfStatsJSON() = 0;
  virtual const AclWriterStats& FileAclWriterStats() = 0;
  virtual const AclWriterStats& ProcessAclWriterStats() = 0;
  virtual void NotifyWake() = 0;
  virtual BpfMapStatistics BpfMapStats() { return BpfMapStatistics{}; }
  virtual FileHookReport BpfFileHookReport() { return FileHookReport{}; }
  virtual bool LsmActiveUnverified() { return false; }
  virtual ArgvCaptureReport BpfArgvCaptureReport() { return ArgvCaptureReport{}; }
  // Creates the evaluator once all three are given (any may be null).
  virtual void SetAppListDependencies(const applist::InitAppList* init_list,
                                      applist::WatchAppList* watch_list,
                                      applist::LocalPolicyStore* policy_store) = 0;
  virtual void SetVolumeTable(const applist::VolumeTable* table) = 0;
  virtual void ReapplyApplistPolicy() {}
  virtual int32_t GetEsMessageVersion() = 0;
  virtual void MuteAuditToken(const mac::AuditToken& token) = 0;
  virtual applist::AppListEvaluator* GetAppListEvaluator() = 0;
};

}  // namespace vantorell
