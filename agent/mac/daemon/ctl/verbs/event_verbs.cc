// Event verbs: paged and cursor reads of the store, delete-all, the local
// retention window, and the synchronous insert-and-publish path.
#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "daemon/core/base/logger.h"
#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/ctl/verbs/verb_json.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/event_record.h"
#include "daemon/store/event_row_json.h"
#include "daemon/store/event_writer.h"
#include "daemon/store/set_aside_copies.h"

namespace vantorell::ctl {

namespace {

// The opening of a failed read's reply: a sentence a person reads as the
// error, first (as orvanectl and older readers tell a failure), then the
// token its readers match as the code. An empty page follows.
constexpr char kQueryFailed[] =
    "{\"error\":\"Orvane couldn't read its event history just now. Try again in a moment.\",\"code\":"
    "\"query_failed\"";

// Room kept for the keys after the events array (has_more, total, the
// cursor envelope) so the whole reply stays within the clients' cap.
constexpr size_t kTailReserve = 512;
// The first row of a page goes whatever its size, so a single row must fit
// with room for the reply's own keys.
static_assert(kEventRowJsonMax + 64 + kTailReserve <= ControlVerbs::kEventsReplyCap);

// Appends rows to `out` as a JSON array while the reply stays under the cap;
// returns false when a row had to be left out. The first row always goes:
// a page without it could never move its reader's cursor past that row.
bool AppendRowsWithinCap(std::string& out, const std::vector<EventRecord>& rows, size_t count) {
  out += "[";
  bool first = true;
  bool complete = true;
  for (size_t i = 0; i < count; ++i) {
    std::string row = EventRowJson(rows[i]);
    if (!first && out.size() + row.size() + 2 + kTailReserve > ControlVerbs::kEventsReplyCap) {
      complete = false;
      break;
    }
    if (!first) out += ",";
    out += row;
    first = false;
  }
  out += "]";
  return complete;
}

std::string OptString(const rapidjson::Document& doc, const char* key) {
  auto it = doc.FindMember(key);
  if (it == doc.MemberEnd() || !it->value.IsString()) return std::string();
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

std::string ControlVerbs::OnGetEvents(const std::string& body) const {
  rapidjson::Document doc;
  if (!ParseObject(body, doc)) return make_error("invalid request JSON");

  // A whole number, taken into its range; anything else is refused rather
  // than read as the default.
  int limit = 50;
  if (auto it = doc.FindMember("limit"); it != doc.MemberEnd()) {
    if (!it->value.IsInt64()) return make_error("limit must be a whole number (1 to 500)");
    limit = static_cast<int>(std::clamp<int64_t>(it->value.GetInt64(), 1, 500));
  }
  int offset = 0;
  if (auto it = doc.FindMember("offset"); it != doc.MemberEnd()) {
    if (!it->value.IsInt64()) return make_error("offset must be a whole number");
    offset = static_cast<int>(std::clamp<int64_t>(it->value.GetInt64(), 0, std::numeric_limits<int32_t>::max()));
  }
  DidizodeConfig::EventFilter filter;
  filter.event_type = OptString(doc, "event_type");
  filter.action = OptString(doc, "action");
  filter.since = OptString(doc, "since_timestamp");
  filter.search = OptString(doc, "search");
  filter.source_prefix = OptString(doc, "source_prefix");
  if (auto it = doc.FindMember("significant"); it != doc.MemberEnd() && it->value.IsTrue()) filter.significant = true;

  bool has_after = false;
  int64_t after_id = 0;
  if (auto it = doc.FindMember("after_id"); it != doc.MemberEnd()) {
    if (!it->value.IsInt64()) return make_error("after_id must be an integer");
    has_after = true;
    after_id = std::max<int64_t>(0, it->value.GetInt64());
  }
  bool has_before = false;
  int64_t before_id = 0;
  if (auto it = doc.FindMember("before_id"); it != doc.MemberEnd()) {
    if (!it->value.IsInt64()) return make_error("before_id must be an integer");
    before_id = it->value.GetInt64();
    if (before_id < 1) return make_error("before_id must be positive");
    if (has_after) return make_error("before_id cannot be combined with after_id");
    if (offset != 0) return make_error("before_id cannot be combined with offset");
    has_before = true;
  }

  DidizodeConfig* store = deps_.event_store;
  if (has_before) {
    std::vector<EventRecord> rows;
    filter.before_id = before_id;
    int rc = store ? store->QueryEvents(limit + 1, 0, filter, rows) : DidizodeConfig::kNotOpen;
    if (rc != 0) {
      log_printf("OnGetEvents: QueryEvents(before_id) failed rc=%d\n", rc);
      return std::string(kQueryFailed) + ",\"events\":[],\"has_more\":false}";
    }
    size_t keep = std::min(rows.size(), static_cast<size_t>(limit));
    std::string out = "{\"events\":";
    bool complete = AppendRowsWithinCap(out, rows, keep);
    bool has_more = rows.size() > static_cast<size_t>(limit) || !complete;
    out += std::string(",\"has_more\":") + (has_more ? "true" : "false") + "}";
    return out;
  }

  if (has_after) {
    if (offset != 0 || !filter.event_type.empty() || !filter.action.empty() || !filter.since.empty() ||
        !filter.search.empty() || !filter.source_prefix.empty() || filter.significant) {
      return make_error("after_id cannot be combined with offset or filters");
    }
    std::vector<EventRecord> rows;
    DidizodeConfig::EventSyncEnvelope envelope;
    int rc = store ? store->QueryEventsAfterId(after_id, limit, rows, envelope) : DidizodeConfig::kNotOpen;
    if (rc != 0) {
      log_printf("OnGetEvents: QueryEventsAfterId failed rc=%d\n", rc);
      return std::string(kQueryFailed) + ",\"events\":[],\"has_more\":false}";
    }
    std::string out = "{\"events\":";
    bool complete = AppendRowsWithinCap(out, rows, rows.size());
    bool has_more = rows.size() == static_cast<size_t>(limit) || !complete;
    const std::string generation = json::Quote(envelope.db_generation);
    out += std::string(",\"has_more\":") + (has_more ? "true" : "false") + ",\"db_generation\":" + generation +
           ",\"min_available_id\":" + std::to_string(envelope.min_available_id) +
           ",\"max_allocated_id\":" + std::to_string(envelope.max_allocated_id) + "}";
    return out;
  }

  // The page and its total from one read: an event stored meanwhile is
  // counted only where it is listed.
  std::vector<EventRecord> rows;
  int32_t total = 0;
  int rc = store ? store->QueryEventsCounted(limit, offset, filter, rows, total) : DidizodeConfig::kNotOpen;
  if (rc != 0) {
    log_printf("OnGetEvents: QueryEventsCounted failed rc=%d\n", rc);
    return std::string(kQueryFailed) + ",\"events\":[],\"total\":0,\"has_more\":false}";
  }
  std::string out = "{\"events\":";
  bool complete = AppendRowsWithinCap(out, rows, rows.size());
  bool has_more = static_cast<int64_t>(rows.size()) + offset < total || !complete;
  out += ",\"total\":" + std::to_string(total) + ",\"has_more\":" + (has_more ? "true" : "false") + "}";
  return out;
}

std::string ControlVerbs::OnDeleteAllEvents(const std::string& body, const CtlContext& ctx) {
  rapidjson::Document doc;
  if (!ParseObject(body, doc)) return ErrorReply("E_BAD_REQUEST", "invalid JSON");
  std::string reply;
  if (!RequireWriteAuth(doc, ctx, reply)) return reply;
  // Only the events in memory would go: those in the database come back
  // at the next start.
  if (deps_.events_in_memory && deps_.events_in_memory()) {
    log_printf("ctl: delete_all_events refused: events are kept in memory only\n");
    return ErrorReply("E_STORE_ERROR",
                      "Events are kept in memory only while the event database on disk can't be used, so the stored "
                      "events cannot be deleted now; nothing was deleted.");
  }
  EventWriter* writer = deps_.event_writer ? deps_.event_writer() : nullptr;
  if (writer) writer->Flush();
  int64_t deleted = 0;
  int rc = deps_.event_store ? deps_.event_store->DeleteAllEvents(deleted) : DidizodeConfig::kNotOpen;
  if (rc != 0) {
    log_printf("ctl: delete_all_events failed rc=%d\n", rc);
    return ErrorReply("E_STORE_ERROR", "event store delete failed");
  }
  if (writer) writer->ResetStoredRowCount();
  log_printf("ctl: delete_all_events removed %lld rows\n", static_cast<long long>(deleted));
  // The copies of the store set aside as damaged hold the older history:
  // every event goes with them, or the reply says which stay.
  std::vector<std::string> remaining;
  const std::string db = deps_.event_store->file_path();
  const int copies = db.empty() ? 0 : store_files::RemoveSetAsideCopies(db, remaining);
  json::JsonWriter w;
  w.BeginObject().Key("ok").Bool(true).Key("deleted").Int(deleted);
  if (copies > 0) w.Key("set_aside_copies_removed").Int(copies);
  if (!remaining.empty()) {
    w.Key("set_aside_copies_remaining").BeginArray();
    for (const std::string& name : remaining) w.String(name);
    w.EndArray();
    w.Key("note").String("these copies of the event store set aside as damaged could not be removed and still hold "
                         "older events");
  }
  w.EndObject();
  return w.Take();
}

std::string ControlVerbs::OnSetEventRetention(const std::string& body, const CtlContext& ctx) {
  rapidjson::Document doc;
  if (!ParseObject(body, doc)) return ErrorReply("E_BAD_REQUEST", "invalid JSON");
  auto it = doc.FindMember("days");
  if (it == doc.MemberEnd() || !it->value.IsInt()) {
    return ErrorReply("E_BAD_REQUEST", "days field required (integer)");
  }
  // Fewer than one day would delete every stored event: a request that asks
  // for it is refused, not taken as one day.
  if (it->value.GetInt() < 1) return ErrorReply("E_BAD_REQUEST", "days must be 1 or more");
  int32_t days = std::min(it->value.GetInt(), 365);
  int32_t org_days = 0;
  if (EventWriter* writer = deps_.event_writer ? deps_.event_writer() : nullptr) {
    // One change at a time: a lengthening checked against a value another
    // request is about to replace could otherwise land as a shortening.
    std::lock_guard<std::mutex> lock(retention_mutex_);
    // A shorter window deletes stored events, so it takes the same right as
    // deleting them; none kept yet means every event is kept. A longer one
    // deletes nothing and stays free.
    const int32_t held = writer->LocalRetentionDays();
    if (held <= 0 || days < held) {
      std::string reply;
      if (!RequireWriteAuth(doc, ctx, reply)) {
        log_printf("ctl: set_event_retention days=%d refused: shorter than the %d days kept, without the right\n",
                   days, held);
        if (reply.find("\"E_AUTH_REQUIRED\"") == std::string::npos) return reply;
        return ErrorReply("E_AUTH_REQUIRED",
                          "A shorter event retention deletes stored events, so it needs an administrator's "
                          "authorization (auth_ref); the current retention stays in force.");
      }
    }
    // Kept before it applies: a value only in memory would give way to an
    // older one at the next start and its sweep.
    if (deps_.events_in_memory && deps_.events_in_memory()) {
      log_printf("ctl: set_event_retention days=%d not stored: events are kept in memory only\n", days);
      return ErrorReply("E_STORE_ERROR",
                        "Events are kept in memory only while the event database on disk can't be used, so a "
                        "retention cannot be stored now; the current retention stays in force.");
    }
    if (const int rc = writer->AcceptLocalRetentionDays(days); rc != 0) {
      log_printf("ctl: set_event_retention days=%d not stored (rc=%d); %d days stay in force\n", days, rc,
                 writer->LocalRetentionDays());
      return ErrorReply("E_STORE_ERROR", "the event retention could not be stored; the previous one stays in force");
    }
    org_days = writer->OrgRetentionDays();
  }
  log_printf("ctl: set_event_retention days=%d applied\n", days);
  const bool managed = org_days != 0;
  return "{\"ok\":true,\"days\":" + std::to_string(managed ? org_days : days) +
         ",\"managed\":" + (managed ? "true" : "false") + "}";
}

void ControlVerbs::InsertAndPublishNow(EventRecord record) {
  if (!deps_.event_store) return;
  int64_t id = 0;
  if (deps_.event_store->InsertEvent(record, nullptr, &id) != 0 || id == 0) return;
  record.id = id;
  if (deps_.broadcast_event_json) deps_.broadcast_event_json(EventRowJson(record));
}

}  // namespace vantorell::ctl
