// The permission gate's verb sets and the audit list.
#include <cstring>

#include "daemon/ctl/ctl_server.h"

namespace {

bool InList(const char* cmd, const char* const* list, size_t n) {
  if (!cmd) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::strcmp(cmd, list[i]) == 0) return true;
  }
  return false;
}

constexpr const char* kReadOnly[] = {
    "status",           "get_org_policy",        "get_events",
    "analyze_noise",    "tail_events",           "tail-events",
    "policy_dump",      "diag",                  "perf_stats",
    "get_local_policy", "get_merged_policy",     "get_break_glass_status",
    "set_event_retention", "set_update_settings", "check_updates_now",
    "rule_library_get", "rule_library_reset_preview", "rule_library_ack_notice",
    "get_init_applist", "get_watch_applist",     "get_volumes",
    "get_onboarding_info", "list_pickable_processes", "subscribe_network_state",
    "get_network_state",
};

constexpr const char* kAuthRefGated[] = {
    "set_local_policy",  "set_break_glass",  "reload",
    "delete_all_events", "rule_library_fetch", "rule_library_add",
    "rule_library_remove", "rule_library_set_mode",
};

constexpr const char* kAudit[] = {
    "break_glass",       "disable_break_glass", "set_break_glass",    "get_break_glass_status",
    "set_local_policy",  "get_local_policy",    "get_merged_policy",  "reload",
    "uninstalling",      "rule_library_fetch",  "rule_library_add",   "rule_library_remove",
    "rule_library_set_mode",
};

}  // namespace

bool CtlServer::IsReadOnlyCmd(const char* cmd) {
  return InList(cmd, kReadOnly, sizeof(kReadOnly) / sizeof(kReadOnly[0]));
}

bool CtlServer::IsAuthRefGatedCmd(const char* cmd) {
  return InList(cmd, kAuthRefGated, sizeof(kAuthRefGated) / sizeof(kAuthRefGated[0]));
}

bool CtlServer::IsAuditCmd(const char* cmd) {
  return InList(cmd, kAudit, sizeof(kAudit) / sizeof(kAudit[0]));
}
