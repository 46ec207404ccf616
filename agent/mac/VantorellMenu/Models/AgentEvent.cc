/*
 * Converts events and event pages between the daemon's JSON and structs, and makes the text shown
 * as an event's target. Decoding goes through JsonNode, where a page decodes its events as a list;
 * encoding writes the same key names, so the two lists of keys must change together. An own record
 * keeps its details as JSON inside targetPath, which displayTarget turns into a sentence on demand
 * while the stored field stays untouched.
 */
#include "VantorellMenu/Models/AgentEvent.h"

#include "shared/json/json_text.h"

namespace vantorell::menu {

namespace {

constexpr const char* kLostEventsType = "events_not_stored";

// "2026-12-17T06:30:56Z" as "2026-12-17 06:30 UTC"; any other text as it is.
std::string SinceText(const std::string& iso) {
  // Sixteen characters reach through the minutes, so both substr calls below stay in range; the
  // "T" at index 10 is the only other thing checked.
  if (iso.size() < 16 || iso[10] != 'T') return iso;
  return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
}

// The lost-events record's {"count":N,"since":"…"} as a sentence.
std::string LostEventsSentence(const std::string& target) {
  std::optional<int64_t> count;
  std::string since;
  // The record's text may not be valid JSON. A failure here must not keep the row from being
  // shown, so whatever was read before it is kept and the sentence falls back to "some events".
  try {
    rapidjson::Document doc = ParseJsonDocument(target);
    const JsonNode node(doc, "");
    count = node.opt<int64_t>("count");
    since = node.opt<std::string>("since").value_or("");
  } catch (const std::exception&) {
  }
  // A count of 1 with since "2026-12-17T06:30:56Z" reads "Orvane could not store 1 event since
  // 2026-12-17 06:30 UTC (the disk may have been full)."
  std::string sentence = count ? "Orvane could not store " + std::to_string(*count) +
                                     (*count == 1 ? " event" : " events")
                               : std::string("Orvane could not store some events");
  if (!since.empty()) sentence += " since " + SinceText(since);
  return sentence + " (the disk may have been full).";
}

}  // namespace

bool AgentEvent::isOwnRecord() const { return eventType == kLostEventsType; }

std::string AgentEvent::displayTarget() const {
  // A record Orvane wrote of itself reads as what it says.
  if (isOwnRecord()) return LostEventsSentence(targetPath);
  // Without a host the separator is left out too, so file and process events show the bare path.
  if (remoteHost.empty()) return targetPath;
  return targetPath + " \u00B7 " + remoteHost;
}

AgentEvent AgentEvent::decode(const JsonNode& n) {
  n.requireObject();
  AgentEvent e;
  e.id = n.req<int64_t>("id");
  e.eventType = n.req<std::string>("event_type");
  e.timestamp = n.req<std::string>("timestamp");
  e.pid = n.req<int64_t>("pid");
  e.ppid = n.req<int64_t>("ppid");
  e.uid = n.req<int64_t>("uid");
  e.parentPath = n.req<std::string>("parent_path");
  e.targetPath = n.req<std::string>("target_path");
  // Keys read with opt may be absent and then become empty text, so an absent key and an empty one
  // look the same afterwards. Keys read with req have no such fallback.
  e.secondaryPath = n.opt<std::string>("secondary_path").value_or("");
  e.targetSHA256 = n.req<std::string>("target_sha256");
  e.accessMode = n.req<std::string>("access_mode");
  e.ruleID = n.req<int64_t>("rule_id");
  e.action = n.req<std::string>("action");
  e.workingMode = n.req<int64_t>("working_mode");
  e.source = n.req<std::string>("source");
  e.argvChain = n.opt<std::string>("argv_chain").value_or("");
  e.matchedRuleID = n.opt<std::string>("matched_rule_id").value_or("");
  e.ancestorChain = n.opt<std::string>("ancestor_chain").value_or("");
  e.sysextEventUUID = n.opt<std::string>("sysext_event_uuid").value_or("");
  e.attributionSource = n.opt<std::string>("attribution_source").value_or("");
  e.flowIdentifier = n.opt<std::string>("flow_identifier").value_or("");
  e.remoteHost = n.opt<std::string>("remote_host").value_or("");
  return e;
}

// Keys are written in a fixed order and without conditions, so an optional value that was absent
// on decoding comes out as "" and decodes to "" again.
void AgentEvent::encode(json::JsonWriter& w) const {
  w.BeginObject();
  w.Key("id").Int(id);
  w.Key("event_type").String(eventType);
  w.Key("timestamp").String(timestamp);
  w.Key("pid").Int(pid);
  w.Key("ppid").Int(ppid);
  w.Key("uid").Int(uid);
  w.Key("parent_path").String(parentPath);
  w.Key("target_path").String(targetPath);
  w.Key("secondary_path").String(secondaryPath);
  w.Key("target_sha256").String(targetSHA256);
  w.Key("access_mode").String(accessMode);
  w.Key("rule_id").Int(ruleID);
  w.Key("action").String(action);
  w.Key("working_mode").Int(workingMode);
  w.Key("source").String(source);
  w.Key("argv_chain").String(argvChain);
  w.Key("matched_rule_id").String(matchedRuleID);
  w.Key("ancestor_chain").String(ancestorChain);
  w.Key("sysext_event_uuid").String(sysextEventUUID);
  w.Key("attribution_source").String(attributionSource);
  w.Key("flow_identifier").String(flowIdentifier);
  w.Key("remote_host").String(remoteHost);
  w.EndObject();
}

// The writer is local and its text is taken once, after encode has closed the object.
std::string AgentEvent::toJson() const {
  json::JsonWriter w;
  encode(w);
  return w.Take();
}

EventsResponse EventsResponse::decode(const JsonNode& n) {
  n.requireObject();
  EventsResponse r;
  r.events = n.req<std::vector<AgentEvent>>("events");
  r.total = n.req<int64_t>("total");
  r.hasMore = n.req<bool>("has_more");
  return r;
}

// Has no total to read, unlike EventsResponse, so a page of this kind must not be decoded with the
// other type, which asks for that key.
OlderEventsResponse OlderEventsResponse::decode(const JsonNode& n) {
  n.requireObject();
  OlderEventsResponse r;
  r.events = n.req<std::vector<AgentEvent>>("events");
  r.hasMore = n.req<bool>("has_more");
  return r;
}

}  // namespace vantorell::menu
