/*
 * Turns the library's saved state into one compact JSON object and back, and makes the small
 * in-memory changes that keep it bounded. ParseState builds a fresh state, cuts and trims what a
 * file holds beyond the limits, and hands it over only when the whole text was accepted. A fetch
 * recorded as pending is settled by CompletePendingFetch when its rules reached the policy or by
 * DropPendingFetch when they did not, and both end in PushResult. Nothing here locks or touches a
 * disk, so the caller guards the state and writes it after a change.
 */
#include "daemon/rule_library/rule_library_state.h"

#include <rapidjson/document.h>

#include <algorithm>

#include "shared/json/capped_text.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"
#include "shared/protocol/ctl_listing.h"

namespace vantorell::rule_library {

namespace {

// A job's reason can quote what a catalogue or a server sent at any length;
// it is kept as far as the reply that lists it shows it, so the file does
// not grow with it.
void CutReason(ResultEntry& entry) {
  if (entry.reason.size() <= orvane::protocol::kMaxListedTextBytes) return;
  entry.reason = json::CutText(entry.reason, orvane::protocol::kMaxListedTextBytes, orvane::protocol::kCutMarker);
}

// Drops from the front, where the oldest are: of 20 results the first 4 go and 16 stay. The size
// test has to come first, since with fewer than 16 the subtraction would point before the
// beginning.
void TrimResults(std::vector<ResultEntry>& results) {
  if (results.size() > kMaxRecentResults) {
    results.erase(results.begin(), results.end() - static_cast<std::ptrdiff_t>(kMaxRecentResults));
  }
}

// Same cut as TrimResults, but it leaves a trace: unseen_cut turns true once a label is lost and
// stays so until ClearUnseenAdded, because the shortened list alone cannot tell that there was
// more.
void TrimUnseen(State& state) {
  std::vector<std::string>& unseen = state.unseen_added;
  if (unseen.size() > kMaxUnseenAdded) {
    unseen.erase(unseen.begin(), unseen.end() - static_cast<std::ptrdiff_t>(kMaxUnseenAdded));
    state.unseen_cut = true;
  }
}

std::string Text(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

// A string member: absent leaves `out` alone; another type fails.
bool ReadString(const rapidjson::Value& object, const char* key, std::string& out, std::string& error) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd()) return true;
  if (!it->value.IsString()) {
    error = std::string("'") + key + "' must be a string";
    return false;
  }
  out = Text(it->value);
  return true;
}

// A boolean member: absent leaves `out` alone; another type fails.
bool ReadBool(const rapidjson::Value& object, const char* key, bool& out, std::string& error) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd()) return true;
  if (!it->value.IsBool()) {
    error = std::string("'") + key + "' must be a boolean";
    return false;
  }
  out = it->value.GetBool();
  return true;
}

// Hands each string to `add` as it is met, so a wrong element is found only after the ones before
// it were added: ["a", 1] adds "a" and then fails. Callers therefore collect into an object that
// is thrown away on failure.
template <typename Add>
bool ReadStrings(const rapidjson::Value& object, const char* key, Add add, std::string& error) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd()) return true;
  if (!it->value.IsArray()) {
    error = std::string("'") + key + "' must be an array";
    return false;
  }
  for (const rapidjson::Value& element : it->value.GetArray()) {
    if (!element.IsString()) {
      error = std::string("'") + key + "' must hold strings";
      return false;
    }
    add(Text(element));
  }
  return true;
}

}  // namespace

// ParseState reads these keys by name and ignores those it does not know, so a new member has to
// be added in both functions; one known only to the writer is lost at the next load and write.
std::string SerializeState(const State& state) {
  // Byte for byte: the stored catalogue must read back exactly as it was
  // downloaded, so no text is re-encoded on the way.
  json::EscapeStyle style;
  style.replace_invalid_utf8 = false;
  std::string out;
  auto string = [&out, &style](std::string_view text) {
    out += '"';
    json::AppendEscaped(out, text, style);
    out += '"';
  };
  out += "{\"mode\":";
  string(ModeKey(state.mode));
  out += ",\"fetched_at\":";
  string(state.fetched_at);
  out += ",\"catalog_raw\":";
  string(state.catalog_raw);
  out += ",\"processed\":[";
  const char* comma = "";
  for (const std::string& key : state.processed) {
    out += comma;
    string(key);
    comma = ",";
  }
  out += "],\"recent_results\":[";
  comma = "";
  for (const ResultEntry& entry : state.recent_results) {
    out += comma;
    out += "{\"request_id\":";
    string(entry.request_id);
    out += ",\"action\":";
    string(entry.action);
    out += entry.ok ? ",\"ok\":true,\"reason\":" : ",\"ok\":false,\"reason\":";
    string(entry.reason);
    out += ",\"at\":";
    string(entry.at);
    out += '}';
    comma = ",";
  }
  out += "],\"unseen_added\":[";
  comma = "";
  for (const std::string& label : state.unseen_added) {
    out += comma;
    string(label);
    comma = ",";
  }
  out += ']';
  // Written only when set, so a file without older labels dropped reads the
  // same to a daemon that does not know the flag.
  if (state.unseen_cut) out += ",\"unseen_cut\":true";
  // While a fetch is pending the file carries two catalogues, the accepted one above and the new
  // one in here, so whichever way the fetch is settled needs no second download.
  if (const std::optional<PendingFetch>& pending = state.pending_fetch) {
    auto strings = [&](const char* key, const auto& texts) {
      out += ",\"";
      out += key;
      out += "\":[";
      const char* sep = "";
      for (const std::string& text : texts) {
        out += sep;
        string(text);
        sep = ",";
      }
      out += ']';
    };
    out += ",\"pending_fetch\":{\"request_id\":";
    string(pending->request_id);
    out += ",\"catalog_raw\":";
    string(pending->catalog_raw);
    out += ",\"fetched_at\":";
    string(pending->fetched_at);
    strings("processed", pending->processed);
    strings("added_labels", pending->added_labels);
    strings("inserted", pending->inserted);
    out += '}';
  }
  out += '}';
  return out;
}

// Absent members keep their defaults, so "{}" is a valid state with mode add_on and nothing
// recorded; a known member of the wrong type fails the whole text.
bool ParseState(const std::string& text, State& state, std::string& error) {
  rapidjson::Document doc;
  json::ParseOptions options;
  options.byte_order_mark = json::ByteOrderMark::kSkippedFirst;
  if (!json::ParseJson(doc, text, options)) {
    error = "rule library state is not valid JSON";
    return false;
  }
  if (!doc.IsObject()) {
    error = "rule library state must be an object";
    return false;
  }
  State built;
  auto mode = doc.FindMember("mode");
  if (mode != doc.MemberEnd() && (!mode->value.IsString() || !ParseModeKey(Text(mode->value), built.mode))) {
    error = "'mode' must be add_on, add_off or ignore";
    return false;
  }
  if (!ReadString(doc, "fetched_at", built.fetched_at, error) ||
      !ReadString(doc, "catalog_raw", built.catalog_raw, error) ||
      !ReadStrings(doc, "processed", [&built](std::string key) { built.processed.insert(std::move(key)); }, error)) {
    return false;
  }
  auto results = doc.FindMember("recent_results");
  if (results != doc.MemberEnd()) {
    if (!results->value.IsArray()) {
      error = "'recent_results' must be an array";
      return false;
    }
    for (const rapidjson::Value& object : results->value.GetArray()) {
      if (!object.IsObject()) {
        error = "'recent_results' must hold objects";
        return false;
      }
      // An entry without "ok" counts as failed, the default of ResultEntry.
      ResultEntry entry;
      if (!ReadString(object, "request_id", entry.request_id, error) ||
          !ReadString(object, "action", entry.action, error) || !ReadString(object, "reason", entry.reason, error) ||
          !ReadString(object, "at", entry.at, error) || !ReadBool(object, "ok", entry.ok, error)) {
        return false;
      }
      CutReason(entry);  // written whole by an older build
      built.recent_results.push_back(std::move(entry));
    }
    TrimResults(built.recent_results);
  }
  // unseen_cut is read before the trim below, which may set it: read afterwards, a stored false
  // would wipe out the mark for labels dropped just now.
  if (!ReadStrings(doc, "unseen_added", [&built](std::string label) { built.unseen_added.push_back(std::move(label)); },
                   error) ||
      !ReadBool(doc, "unseen_cut", built.unseen_cut, error)) {
    return false;
  }
  // A file written before the list was bounded may hold more.
  TrimUnseen(built);
  auto pending = doc.FindMember("pending_fetch");
  if (pending != doc.MemberEnd()) {
    if (!pending->value.IsObject()) {
      error = "'pending_fetch' must be an object";
      return false;
    }
    const rapidjson::Value& p = pending->value;
    PendingFetch fetch;
    auto into = [](std::vector<std::string>& list) {
      return [&list](std::string text) { list.push_back(std::move(text)); };
    };
    if (!ReadString(p, "request_id", fetch.request_id, error) ||
        !ReadString(p, "catalog_raw", fetch.catalog_raw, error) ||
        !ReadString(p, "fetched_at", fetch.fetched_at, error) ||
        !ReadStrings(
            p, "processed", [&fetch](std::string key) { fetch.processed.insert(std::move(key)); }, error) ||
        !ReadStrings(p, "added_labels", into(fetch.added_labels), error) ||
        !ReadStrings(p, "inserted", into(fetch.inserted), error)) {
      return false;
    }
    built.pending_fetch = std::move(fetch);
  }
  state = std::move(built);
  return true;
}

void CompletePendingFetch(State& state, const std::string& at) {
  if (!state.pending_fetch) return;
  PendingFetch fetch = std::move(*state.pending_fetch);
  state.pending_fetch.reset();
  state.catalog_raw = std::move(fetch.catalog_raw);
  state.fetched_at = std::move(fetch.fetched_at);
  // Replaces the set instead of merging, so a pending fetch must record the complete set of
  // processed keys, not just the new ones.
  state.processed = std::move(fetch.processed);
  for (const std::string& label : fetch.added_labels) NoteUnseenAdded(state, label);
  PushResult(state, ResultEntry{fetch.request_id, "fetch", true, "", at});
}

// Leaves the catalogue, its time and the processed keys as they were before the fetch, so only the
// failed result tells of it.
void DropPendingFetch(State& state, const std::string& at) {
  if (!state.pending_fetch) return;
  const std::string request_id = state.pending_fetch->request_id;
  state.pending_fetch.reset();
  PushResult(state, ResultEntry{request_id, "fetch", false, "stopped before the rules were saved", at});
}

// Entries with the same request id are not merged; FindResult searches from the back and meets the
// newest first.
void PushResult(State& state, ResultEntry entry) {
  CutReason(entry);
  state.recent_results.push_back(std::move(entry));
  TrimResults(state.recent_results);
}

// A label already listed keeps its place rather than moving to the end, so in a full list it is
// still dropped in the order of its first arrival.
void NoteUnseenAdded(State& state, const std::string& label) {
  std::vector<std::string>& unseen = state.unseen_added;
  if (std::find(unseen.begin(), unseen.end(), label) != unseen.end()) return;
  unseen.push_back(label);
  TrimUnseen(state);
}

void ClearUnseenAdded(State& state) {
  state.unseen_added.clear();
  state.unseen_cut = false;
}

// Entries read from a file without a request_id have an empty one, and an empty query would match
// them if it were not turned away here. The result is a copy and stays valid when later results
// push the entry out.
std::optional<ResultEntry> FindResult(const State& state, const std::string& request_id) {
  if (request_id.empty()) return std::nullopt;
  for (auto it = state.recent_results.rbegin(); it != state.recent_results.rend(); ++it) {
    if (it->request_id == request_id) return *it;
  }
  return std::nullopt;
}

}  // namespace vantorell::rule_library
