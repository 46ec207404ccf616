/*
 * Reads the event store's retention limits from JSON, judging each limit on its own.
 */
#include <rapidjson/document.h>

#include "daemon/store/event_writer.h"
#include "shared/json/json_parse.h"

namespace vantorell {

bool ParseEventStoreRetentionOverride(const std::string& json, EventStoreRetentionOverride& out) {
  if (json.empty()) return false;
  rapidjson::Document doc;
  if (!vantorell::json::ParseJson(doc, json) || !doc.IsObject()) return false;
  // Starts from defaults, so a missing or out-of-range limit stays unset while the other still
  // counts: 400 days with 20000 rows sets only the rows. On failure `out` is left untouched.
  EventStoreRetentionOverride parsed;
  auto days = doc.FindMember("event_retention_days");
  if (days != doc.MemberEnd() && days->value.IsInt()) {
    const int v = days->value.GetInt();
    if (v >= 1 && v <= 365) parsed.event_retention_days = v;
  }
  auto rows = doc.FindMember("event_store_max_rows");
  if (rows != doc.MemberEnd() && rows->value.IsInt64()) {
    const int64_t v = rows->value.GetInt64();
    if (v >= 10000 && v <= 500000) parsed.event_store_max_rows = v;
  }
  out = parsed;
  return true;
}

}  // namespace vantorell
