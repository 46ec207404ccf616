// Enforcement backend that decides nothing: it creates its "client", starts,
// and reports healthy and enforcing. orvaned runs the Endpoint Security
// backend (daemon_wiring.cc); this one is the base of the test daemon's
// scripted backend (orvaned_scripted), whose failures follow a script.
#pragma once

#include <mutex>

#include "daemon/core/base/enforcement_backend.h"

namespace vantorell {

class PlaceholderEnforcementBackend : public IEnforcementBackend {
 public:
  int32_t Init(const EnforcementConfig&) override { return 0; }
  int32_t Start() override;
  void Stop() override;
  void Close() override;
  int32_t CreateClient() override;
  void ProcessAclChanged() override {}
  void FileAclChanged() override {}
  int32_t SyncAgentSettings(int32_t working_mode, bool break_glass_active) override;
  BackendCapabilities Capabilities() override { return BackendCapabilities{}; }
  void SetEventSink(EnforcementEventSink sink) override;
  bool IsHealthy() override { return true; }
  EnforcementState GetEnforcementState() override;
  void MarkEnforcing() override;
  void PeriodicGC() override {}
  std::string PerfStatsJSON() override { return "{}"; }
  const AclWriterStats& FileAclWriterStats() override { return file_acl_stats_; }
  const AclWriterStats& ProcessAclWriterStats() override { return process_acl_stats_; }
  void NotifyWake() override {}
  void SetAppListDependencies(const applist::InitAppList*, applist::WatchAppList*,
                              applist::LocalPolicyStore*) override {}
  void SetVolumeTable(const applist::VolumeTable*) override {}
  int32_t GetEsMessageVersion() override { return 4; }
  void MuteAuditToken(const mac::AuditToken&) override {}
  applist::AppListEvaluator* GetAppListEvaluator() override { return nullptr; }

 private:
  std::mutex mutex_;
  bool client_ = false;
  bool started_ = false;
  int32_t working_mode_ = 0;
  bool break_glass_ = false;
  EnforcementEventSink sink_;
  EnforcementState state_;
  AclWriterStats file_acl_stats_;
  AclWriterStats process_acl_stats_;
};

}  // namespace vantorell
