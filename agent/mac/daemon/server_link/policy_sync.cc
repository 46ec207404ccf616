/*
 * Carries the daemon's HTTPS POSTs to the management server: policy syncs, reports and the
 * uninstall notice. Init stores the URL, token and CA file and makes two lasting handles, one for
 * long-poll syncs and one that short syncs and the event and rollup reports share under
 * handle_mutex_. The notice and the AI-tools report make a handle per call under mutexes of their
 * own, so a long sync does not hold them up. Requests go through DoPost, which turns the outcome
 * into a kSync code. Close frees the lasting handles and bars further notices and AI-tools
 * reports.
 */
#include "daemon/server_link/policy_sync.h"

#include "daemon/core/base/logger.h"
#include "daemon/server_link/sync_timing.h"
#include "daemon/store/event_rollup.h"
#include "daemon/store/event_upload.h"
#include "shared/http/https_handle.h"
#include "shared/json/json_text.h"

namespace vantorell {
namespace {

constexpr const char kSyncPath[] = "/api/agent/sync-policy";
constexpr const char kReportEventsPath[] = "/api/agent/report-events";
constexpr const char kReportRollupsPath[] = "/api/agent/report-rollups";
constexpr const char kUninstallingPath[] = "/api/agent/uninstalling";
constexpr const char kAiToolsPath[] = "/api/agent/ai-tools";
constexpr long kReportTimeoutSeconds = 30;
constexpr long kUninstallTimeoutSeconds = 3;
constexpr long kAiToolsTimeoutSeconds = 10;

int AbortProgressCallback(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* should_abort = static_cast<const PolicySync::AbortPredicate*>(data);
  return (*should_abort)() ? 1 : 0;
}

struct PostOutcome {
  // Also the answer for a transport failure, as DoPost changes it only on a stop or a complete
  // reply. http_status likewise stays 0 until a reply has been received whole.
  int result = kSyncNoRequest;
  long http_status = 0;
  int64_t retry_after = 0;  // seconds; 0 when the reply has none
};

// The one routine that performs every request of the client. The token goes
// only into the Authorization header, never into the URL or a log line.
// `stop_check` and `should_abort` (either may be empty) end the transfer when
// one of them holds.
PostOutcome DoPost(CURL* handle, const std::string& server_url, const char* path, const std::string& body,
                   const std::string& agent_token, std::string& reply, long total_timeout_seconds,
                   const PolicySync::AbortPredicate& stop_check, const PolicySync::AbortPredicate* should_abort) {
  PostOutcome outcome;
  // A null pointer and an empty function both mean no caller predicate; calling an empty
  // std::function would throw.
  const bool per_call = should_abort && *should_abort;
  const PolicySync::AbortPredicate abort = [&stop_check, should_abort, per_call] {
    return (stop_check && stop_check()) || (per_call && (*should_abort)());
  };
  if (abort()) {
    outcome.result = kSyncAborted;
    return outcome;
  }
  reply.clear();
  const std::string url = server_url + path;
  orvane_http::CappedBody capped{&reply, kServerReplyMaxBytes, false};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl keeps this pointer rather than a copy; `body`, `capped` and `abort` must all outlive
  // curl_easy_perform below.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, orvane_http::CappedBodyWrite);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &capped);

  const std::string authorization = "Authorization: Bearer " + agent_token;
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  // On failure curl_slist_append returns null and leaves the old list alone, so `headers` is
  // overwritten only after the check; assigning directly would leak the first node.
  curl_slist* with_type = headers ? curl_slist_append(headers, "Content-Type: application/json") : nullptr;
  if (!with_type) {
    curl_slist_free_all(headers);
    log_printf("server_link: POST %s not sent: out of memory for its headers\n", path);
    return outcome;
  }
  headers = with_type;
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, total_timeout_seconds);
  if (stop_check || per_call) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, AbortProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &abort);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  } else {
    // The handle may be reused, and an earlier request may have turned the callback on; this turns
    // it off again.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  }

  CURLcode rc = curl_easy_perform(handle);
  // The handle outlives this call: it must not keep pointers into it.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  curl_slist_free_all(headers);

  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    outcome.result = kSyncAborted;
    return outcome;
  }
  if (rc != CURLE_OK) {
    if (capped.over_cap) {
      log_printf("server_link: reply to %s is larger than %zu bytes; call failed, nothing applied\n", path,
                 kServerReplyMaxBytes);
    } else {
      log_printf("server_link: POST %s failed: %s\n", path, curl_easy_strerror(rc));
    }
    reply.clear();
    return outcome;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.http_status);
  curl_off_t retry_after = 0;
  // Read for any status, so a 503 answer hands its wait on to the caller.
  if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0) {
    outcome.retry_after = static_cast<int64_t>(retry_after);
  }
  // Only 200 is success: 401 gives kSyncUnauthorized and anything else, 204 or 503 alike,
  // kSyncBadAnswer.
  outcome.result = outcome.http_status == 200 ? kSyncOk : outcome.http_status == 401 ? kSyncUnauthorized : kSyncBadAnswer;
  return outcome;
}

}  // namespace

PolicySync::~PolicySync() { Close(); }

// The caller owns the returned handle; null means none could be made. ca_file_ is read here, so
// the caller must hold one of the three mutexes Init locks together.
CURL* PolicySync::MakeHandle(long total_timeout_seconds, bool quick_exit) const {
  CURL* handle = curl_easy_init();
  if (!handle) return nullptr;
  orvane_http::HttpsHandleOptions options;
  options.ca_file = ca_file_;
  options.total_timeout_seconds = total_timeout_seconds;
  options.quick_exit = quick_exit;
  std::string error;
  if (!orvane_http::ConfigureHttpsHandle(handle, options, &error)) {
    log_printf("server_link: cannot set up an HTTPS handle: %s\n", error.c_str());
    curl_easy_cleanup(handle);
    return nullptr;
  }
  return handle;
}

int PolicySync::Init(const char* server_url, const char* agent_token, const std::string& ca_file) {
  if (!server_url || !agent_token) return -1;
  if (!orvane_http::IsHttpsUrl(server_url)) {
    log_printf("server_link: server_url is not an https:// URL; the management server is not contacted\n");
    return -1;
  }
  // The daemon may set the client up late (once a token is there), while
  // the uninstall notice and the AI-tools report read these fields on
  // threads of their own.
  std::scoped_lock lock(handle_mutex_, uninstall_mutex_, ai_tools_mutex_);
  ca_file_ = ca_file;
  // Made before the URL and token change, so if it fails, the handles, URL and token of an earlier
  // Init stay in place.
  CURL* normal = MakeHandle(kReportTimeoutSeconds, false);
  if (!normal) return -1;
  server_url_ = server_url;
  agent_token_ = agent_token;
  CURL* long_poll = MakeHandle(kReportTimeoutSeconds, false);
  if (normal_handle_) curl_easy_cleanup(normal_handle_);
  if (long_poll_handle_) curl_easy_cleanup(long_poll_handle_);
  normal_handle_ = normal;
  long_poll_handle_ = long_poll;
  // Both handles or neither: with no long-poll handle the normal one is given up too, so later
  // syncs, event reports and rollup reports return kSyncNoRequest.
  if (!long_poll) {
    curl_easy_cleanup(normal_handle_);
    normal_handle_ = nullptr;
    return -1;
  }
  return 0;
}

// Takes the mutexes one after another, and each lock waits for a request still running under it.
// Clearing the pointers lets the destructor call this again after an explicit Close without
// freeing twice.
void PolicySync::Close() {
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    if (normal_handle_) curl_easy_cleanup(normal_handle_);
    if (long_poll_handle_) curl_easy_cleanup(long_poll_handle_);
    normal_handle_ = nullptr;
    long_poll_handle_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(uninstall_mutex_);
    // Per-call handles leave nothing to free here, so a flag does the barring; Init does not clear
    // it.
    uninstall_closed_ = true;
  }
  std::lock_guard<std::mutex> lock(ai_tools_mutex_);
  ai_tools_closed_ = true;
}

int PolicySync::SyncPolicy(const SyncPolicyRequest& request, SyncPolicyResponse& response,
                           const AbortPredicate& should_abort) {
  // Deferred because only the short sync takes the lock. Holding it through a long poll would
  // block event and rollup reports for the whole wait.
  std::unique_lock<std::mutex> lock(handle_mutex_, std::defer_lock);
  CURL* handle = nullptr;
  if (request.wait_seconds > 0) {
    handle = long_poll_handle_;  // the main loop is its only user
  } else {
    lock.lock();
    handle = normal_handle_;
  }
  if (!handle) return kSyncNoRequest;
  std::string reply;
  PostOutcome outcome = DoPost(handle, server_url_, kSyncPath, request.ToJSON(), agent_token_, reply,
                               SyncHttpTimeoutSeconds(request.wait_seconds), stop_check_, &should_abort);
  if (outcome.result != kSyncOk) return outcome.result;
  // `response` is touched only after a 200; a 200 whose body does not parse counts as a bad
  // answer.
  if (!response.ParseFromJSON(reply.c_str())) {
    log_printf("server_link: sync reply is not a JSON object (%zu bytes); call failed, nothing applied\n",
               reply.size());
    return kSyncBadAnswer;
  }
  return kSyncOk;
}

// `included` is the count the serializer reports for the body and is set even when the post fails,
// so it must be read together with the result. The reply text is handed over for any HTTP status,
// which lets the caller read an error answer.
int PolicySync::ReportEvents(const char* device_uid, const std::vector<EventRecord>& events, bool, int* included,
                             int* http_status, std::string* reply, int64_t* retry_after) {
  std::lock_guard<std::mutex> lock(handle_mutex_);
  // Outputs are reset before the first early return, so the caller does not see values left from
  // an earlier call.
  if (included) *included = 0;
  if (http_status) *http_status = 0;
  if (reply) reply->clear();
  if (retry_after) *retry_after = 0;
  if (!normal_handle_) return kSyncNoRequest;
  int32_t count = 0;
  const std::string body = SerializeEventBatchLimited(device_uid ? device_uid : "", events.data(),
                                                      static_cast<int32_t>(events.size()), kReportBodyMaxBytes, &count);
  std::string answer;
  PostOutcome outcome =
      DoPost(normal_handle_, server_url_, kReportEventsPath, body, agent_token_, answer, kReportTimeoutSeconds,
             stop_check_, nullptr);
  if (included) *included = count;
  if (http_status) *http_status = static_cast<int>(outcome.http_status);
  if (reply) *reply = std::move(answer);
  if (retry_after) *retry_after = outcome.retry_after;
  return outcome.result;
}

// Takes the same steps as ReportEvents and the same mutex, so the two never overlap on
// normal_handle_. A rollup report may therefore wait for an event report or a short sync to
// finish.
int PolicySync::ReportRollups(const char* device_uid, const std::vector<RollupRecord>& rollups, int* included,
                              int* http_status, std::string* reply, int64_t* retry_after) {
  std::lock_guard<std::mutex> lock(handle_mutex_);
  if (included) *included = 0;
  if (http_status) *http_status = 0;
  if (reply) reply->clear();
  if (retry_after) *retry_after = 0;
  if (!normal_handle_) return kSyncNoRequest;
  int32_t count = 0;
  const std::string body =
      SerializeRollupBatchLimited(device_uid ? device_uid : "", rollups.data(), static_cast<int32_t>(rollups.size()),
                                  kReportBodyMaxBytes, &count);
  std::string answer;
  PostOutcome outcome = DoPost(normal_handle_, server_url_, kReportRollupsPath, body, agent_token_, answer,
                               kReportTimeoutSeconds, stop_check_, nullptr);
  if (included) *included = count;
  if (http_status) *http_status = static_cast<int>(outcome.http_status);
  if (reply) *reply = std::move(answer);
  if (retry_after) *retry_after = outcome.retry_after;
  return outcome.result;
}

// For the id "a1" the body is {"instance_id":"a1"}.
std::string PolicySync::UninstallingBody(const std::string& instance_id) {
  vantorell::json::JsonWriter w;
  w.BeginObject().Key("instance_id").String(instance_id).EndObject();
  return w.Take();
}

// The notice is sent on the way out, while the daemon stops: the stop check
// would always cut it short, and its own 3-s limit bounds the wait.
int PolicySync::PostUninstalling(const std::string& instance_id, int* http_status) {
  if (http_status) *http_status = 0;
  std::lock_guard<std::mutex> lock(uninstall_mutex_);
  // Close sets the flag under this same mutex, so no notice starts once Close has returned. The
  // empty checks cover a client not yet set up, since Init may come late.
  if (uninstall_closed_ || server_url_.empty() || agent_token_.empty()) return kSyncNoRequest;
  // A curl handle must not be used by two threads at once, and this method does not hold
  // handle_mutex_, so it makes its own.
  CURL* handle = MakeHandle(kReportTimeoutSeconds, true);
  if (!handle) return kSyncNoRequest;
  std::string reply;
  PostOutcome outcome = DoPost(handle, server_url_, kUninstallingPath, UninstallingBody(instance_id), agent_token_,
                               reply, kUninstallTimeoutSeconds, PolicySync::AbortPredicate(), nullptr);
  curl_easy_cleanup(handle);
  if (http_status) *http_status = static_cast<int>(outcome.http_status);
  return outcome.result;
}

// Unlike the other calls it returns the HTTP status, not a kSync code. 0 stands for the cases
// without a complete answer: closed, not set up, no handle, transport failure or stop. A 401 or
// 503 comes back as that number.
int PolicySync::PostAITools(const std::string& body, const AbortPredicate& should_abort, std::string* reply) {
  if (reply) reply->clear();
  std::lock_guard<std::mutex> lock(ai_tools_mutex_);
  if (ai_tools_closed_ || server_url_.empty() || agent_token_.empty()) return 0;
  CURL* handle = MakeHandle(kReportTimeoutSeconds, true);
  if (!handle) return 0;
  std::string answer;
  PostOutcome outcome = DoPost(handle, server_url_, kAiToolsPath, body, agent_token_, answer, kAiToolsTimeoutSeconds,
                               stop_check_, &should_abort);
  curl_easy_cleanup(handle);
  if (reply) *reply = std::move(answer);
  return outcome.result == kSyncAborted ? 0 : static_cast<int>(outcome.http_status);
}

}  // namespace vantorell
