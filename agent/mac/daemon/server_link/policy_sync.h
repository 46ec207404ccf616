// The daemon's HTTPS client of the management server: policy sync (long
// poll on a connection of its own), event and roll-up reports, the uninstall
// notice and the AI-tools report. Every handle is set up by
// orvane_http::ConfigureHttpsHandle: HTTPS only, verification always on.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/server_link/sync_policy_request.h"
#include "daemon/store/event_record.h"
#include "daemon/store/rollup_record.h"

namespace vantorell {

// Result codes of SyncPolicy, ReportEvents, ReportRollups and PostUninstalling.
enum PolicySyncResult : int {
  kSyncOk = 0,            // HTTP 200 (and, for a sync, the reply parsed)
  kSyncNoRequest = -1,    // no handle, closed, transport failure, reply over 4 MiB
  kSyncUnauthorized = -2, // HTTP 401
  kSyncBadAnswer = -3,    // any other status (2xx too), or a sync reply that is not JSON
  kSyncAborted = -4,      // the should-abort predicate stopped the transfer
};

inline constexpr std::size_t kServerReplyMaxBytes = 4194304;  // 4 MiB

class PolicySync {
 public:
  using AbortPredicate = std::function<bool()>;

  PolicySync() = default;
  ~PolicySync();
  PolicySync(const PolicySync&) = delete;
  PolicySync& operator=(const PolicySync&) = delete;

  // Creates the two persistent handles. -1 when an argument is null, the
  // URL is not https:// or a handle cannot be set up. `ca_file` is an extra
  // CA bundle (the configuration's tls_ca_file); empty = the system store.
  // May run while other threads use the client, but only on the thread
  // that runs the long polls (the main loop) or before it starts.
  int Init(const char* server_url, const char* agent_token, const std::string& ca_file = std::string());
  // Frees both handles; afterwards every operation fails without traffic.
  void Close();
  // A check that every request but the uninstall notice (sent while the
  // daemon stops) polls while it waits on the server (about once a second):
  // when it holds, the request ends at once with kSyncAborted. Set before
  // Init and not changed afterwards.
  void SetStopCheck(AbortPredicate stop_check) { stop_check_ = std::move(stop_check); }

  // wait_seconds > 0 uses the long-poll handle (main loop only, unlocked);
  // otherwise the normal handle under its mutex.
  int SyncPolicy(const SyncPolicyRequest& request, SyncPolicyResponse& response, const AbortPredicate& should_abort);

  // Out-pointers may be null. `included` = events from the front that went
  // into the body (capped at 1.5 MiB). `local_policy_audit_upload` does not
  // change the request. `retry_after` = the reply's Retry-After in seconds
  // (0 when it has none).
  int ReportEvents(const char* device_uid, const std::vector<EventRecord>& events, bool local_policy_audit_upload,
                   int* included, int* http_status, std::string* reply, int64_t* retry_after = nullptr);
  int ReportRollups(const char* device_uid, const std::vector<RollupRecord>& rollups, int* included,
                    int* http_status, std::string* reply, int64_t* retry_after = nullptr);

  // Fresh handle per call; own mutexes, never waits on a long poll.
  int PostUninstalling(const std::string& instance_id, int* http_status);
  // Returns the HTTP status itself (0 when no answer arrived, aborted,
  // closed, URL or token empty).
  int PostAITools(const std::string& body, const AbortPredicate& should_abort, std::string* reply);

  static std::string UninstallingBody(const std::string& instance_id);

 private:
  CURL* MakeHandle(long total_timeout_seconds, bool quick_exit) const;

  CURL* normal_handle_ = nullptr;     // guarded by handle_mutex_
  CURL* long_poll_handle_ = nullptr;  // main loop only
  std::mutex handle_mutex_;
  std::mutex uninstall_mutex_;
  bool uninstall_closed_ = false;  // guarded by uninstall_mutex_
  std::mutex ai_tools_mutex_;
  bool ai_tools_closed_ = false;  // guarded by ai_tools_mutex_
  // Written by Init under all three mutexes; read under any one of them
  // (the long poll reads them on the main loop, Init's own thread).
  std::string server_url_;
  std::string agent_token_;  // secret: never logged
  std::string ca_file_;
  AbortPredicate stop_check_;
};

}  // namespace vantorell
