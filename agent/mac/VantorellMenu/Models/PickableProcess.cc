/*
 * Decodes the daemon's list of processes to pick from and gives each entry a text id that tells
 * running ones from recent ones.
 */
#include "VantorellMenu/Models/PickableProcess.h"

namespace vantorell::menu {

std::string PickableProcess::id() const {
  // The test is for presence, so a pid of 0 still counts as running. Two recent entries with equal
  // name, path and time share an id.
  if (pid) return "run:" + std::to_string(*pid) + ":" + exePath;
  return "rec:" + name + ":" + exePath + ":" + std::to_string(lastSeenNs.value_or(0));
}

PickableProcess PickableProcess::decode(const JsonNode& n) {
  n.requireObject();
  PickableProcess p;
  p.name = n.req<std::string>("name");
  p.exePath = n.req<std::string>("exe_path");
  p.aiLikely = n.req<bool>("ai_likely");
  p.alreadyTracked = n.req<bool>("already_tracked");
  p.trackedKind = n.req<std::string>("tracked_kind");
  p.trackedRoot = n.opt<std::string>("tracked_root");
  p.pid = n.opt<int64_t>("pid");
  p.lastSeenNs = n.opt<uint64_t>("last_seen_ns");
  // A present key is required; JSON null is a legitimate selection value.
  auto sel = n.member("selection");
  if (!sel) {
    // The path names the missing key itself, for example "running[0].selection", or plain
    // "selection" at the top level.
    throw DecodingError(DecodingError::Kind::keyNotFound, n.path().empty() ? "selection" : n.path() + ".selection",
                        "No value associated with key \"selection\"");
  }
  p.selection = JSONValue::decode(*sel);
  return p;
}

PickableProcessesResponse PickableProcessesResponse::decode(const JsonNode& n) {
  n.requireObject();
  PickableProcessesResponse r;
  r.ok = n.req<bool>("ok");
  r.running = n.req<std::vector<PickableProcess>>("running");
  r.recent = n.req<std::vector<PickableProcess>>("recent");
  // A reply without this key still decodes and counts as complete.
  r.truncated = n.opt<bool>("truncated").value_or(false);
  return r;
}

}  // namespace vantorell::menu
