// Upload bodies of the form {"device_uid":"…","<items>":[…]} that stop adding
// objects before the body would pass a byte limit. Each object is rendered
// alone first, so its length is known before it is added; the first object is
// always taken, so one oversized row cannot stall the queue.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/store/json_field.h"
#include "shared/json/json_text.h"

namespace store_json {

template <typename Item, typename WriteObject>
std::string SerializeBatchLimited(const char* device_uid, const char* items_key, const Item* items, int32_t count,
                                  uint64_t max_bytes, int32_t* included, WriteObject write_object) {
  std::string body = "{\"device_uid\":";
  vantorell::json::AppendQuoted(body, UntilNul(device_uid ? device_uid : ""));
  body += ",\"";
  body += items_key;
  body += "\":[";
  int32_t n = 0;
  for (int32_t i = 0; items && i < count; ++i) {
    vantorell::json::JsonWriter one;
    write_object(one, items[i]);
    const std::string& obj = one.str();
    if (n > 0 && body.size() + obj.size() + 2 > max_bytes) break;
    if (n > 0) body.push_back(',');
    body += obj;
    ++n;
  }
  body += "]}";
  if (included) *included = n;
  return body;
}

}  // namespace store_json
