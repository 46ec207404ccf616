// Every reply of the daemon is read for a refusal before it is read as the
// record asked for: a refusal reaches the user in the daemon's own words
// (a CtlError carrying the DaemonRefusal), never as the record's decoding
// error ("keyNotFound: …") nor as an empty record. A record with room for a
// refusal of its own (an "ok" and a "code" member, read by its callers for
// their codes) takes it when it decodes.
#pragma once

#include <optional>
#include <string_view>

#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/CtlClient/DaemonRefusal.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {

template <class T>
T DecodeDaemonReply(std::string_view bytes) {
  rapidjson::Document doc = ParseJsonDocument(bytes);
  std::optional<DaemonRefusal> refusal = DaemonRefusal::of(doc);
  if (!refusal) return JsonNode(doc, "").as<T>();
  if constexpr (requires(const T& t) {
                  t.ok;
                  t.code;
                }) {
    try {
      return JsonNode(doc, "").as<T>();
    } catch (const DecodingError&) {
      // a bare {"error": …}, or a refusal without the record's own members
    }
  }
  throw CtlError::refused(std::move(*refusal));
}

}  // namespace vantorell::menu
