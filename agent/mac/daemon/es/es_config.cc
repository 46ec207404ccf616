/*
 * Holds the list of subscribed event types and applies it to an Endpoint Security client. The mute
 * list is derived from the subscription, so a type added there is also muted for untracked
 * processes. Both lists are built once, on first use, and are shared read-only afterwards.
 */
#include "daemon/es/es_config.h"

#include <atomic>
#include <cstdio>

namespace vantorell::mac {

const std::vector<es_event_type_t>& ProductionEsEventTypes() {
  static const std::vector<es_event_type_t> types = {
      ES_EVENT_TYPE_AUTH_EXEC,     ES_EVENT_TYPE_AUTH_OPEN,     ES_EVENT_TYPE_AUTH_UNLINK,
      ES_EVENT_TYPE_AUTH_RENAME,   ES_EVENT_TYPE_AUTH_TRUNCATE, ES_EVENT_TYPE_AUTH_MMAP,
      ES_EVENT_TYPE_AUTH_EXCHANGEDATA, ES_EVENT_TYPE_AUTH_LINK, ES_EVENT_TYPE_AUTH_CLONE,
      ES_EVENT_TYPE_AUTH_CREATE,   ES_EVENT_TYPE_NOTIFY_EXIT,   ES_EVENT_TYPE_NOTIFY_FORK,
  };
  return types;
}

const std::vector<es_event_type_t>& UntrackedMuteEventTypes() {
  static const std::vector<es_event_type_t> types = [] {
    std::vector<es_event_type_t> out;
    // ES_EVENT_TYPE_AUTH_EXEC is the enumeration's value 0, so this test drops just that type and
    // keeps the other eleven.
    for (es_event_type_t t : ProductionEsEventTypes())
      if (t != 0) out.push_back(t);
    return out;
  }();
  return types;
}

int BuildProductionEsConfig(es_client_t* client) {
  if (client == nullptr) return 1;
  audit_token_t self{};
  if (task_self_audit_token(&self) != 0) return 1;
  // Muting comes before subscribing, so the daemon is not sent authorisation requests about its
  // own actions, which it would have to answer while waiting on them. If muting fails, nothing is
  // subscribed.
  const es_return_t muted = es_mute_process(client, &self);
  if (muted != ES_RETURN_SUCCESS) return static_cast<int>(muted);
  const auto& types = ProductionEsEventTypes();
  return static_cast<int>(es_subscribe(client, types.data(), static_cast<uint32_t>(types.size())));
}

int MuteUntrackedProcess(es_client_t* client, const audit_token_t& token) {
  static std::atomic<bool> reported{false};
  const auto& types = UntrackedMuteEventTypes();
  const int rc = static_cast<int>(es_mute_process_events(client, &token, types.data(), types.size()));
  // The exchange lets just one thread print, even when several fail at the same moment. The code
  // is returned every time.
  if (rc != 0 && !reported.exchange(true)) {
    std::fprintf(stderr, "es_config: es_mute_process_events failed (%d); untracked processes stay unmuted\n", rc);
  }
  return rc;
}

const char* EventSeqName(es_event_type_t type) {
  switch (type) {
    case ES_EVENT_TYPE_AUTH_EXEC: return "AUTH_EXEC";
    case ES_EVENT_TYPE_AUTH_OPEN: return "AUTH_OPEN";
    case ES_EVENT_TYPE_AUTH_MMAP: return "AUTH_MMAP";
    case ES_EVENT_TYPE_AUTH_RENAME: return "AUTH_RENAME";
    case ES_EVENT_TYPE_AUTH_UNLINK: return "AUTH_UNLINK";
    case ES_EVENT_TYPE_NOTIFY_EXEC: return "NOTIFY_EXEC";
    case ES_EVENT_TYPE_NOTIFY_FORK: return "NOTIFY_FORK";
    case ES_EVENT_TYPE_NOTIFY_EXIT: return "NOTIFY_EXIT";
    case ES_EVENT_TYPE_AUTH_TRUNCATE: return "AUTH_TRUNCATE";
    case ES_EVENT_TYPE_AUTH_LINK: return "AUTH_LINK";
    case ES_EVENT_TYPE_AUTH_CREATE: return "AUTH_CREATE";
    case ES_EVENT_TYPE_AUTH_CLONE: return "AUTH_CLONE";
    case ES_EVENT_TYPE_AUTH_EXCHANGEDATA: return "AUTH_EXCHANGEDATA";
    // Callers have to check for null before they use the name as text.
    default: return nullptr;
  }
}

}  // namespace vantorell::mac
