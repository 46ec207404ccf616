/*
 * Reads two daemon tables: each fetch sends its verb, looks for a plain error reply first, and
 * only then decodes the table and checks its schema version. Known error texts become a
 * TableClientError case, and the watch list passes other refusals on as CtlError. The list
 * operations leave their input untouched, reducing it to one entry per pid or to the set of live
 * sessions.
 */
#include "VantorellMenu/CtlClient/WatchAppListClient.h"

#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/CtlClient/DaemonRefusal.h"

#include <unordered_map>

namespace vantorell::menu {

bool operator<(const WatchGroupKey& a, const WatchGroupKey& b) {
  if (a.agent != b.agent) return a.agent < b.agent;
  // When either root is missing, only a missing left against a present right is less. Two missing
  // roots are equivalent, which keeps the strict ordering std::set needs, and the lines below can
  // dereference both.
  if (!a.root || !b.root) return !a.root && b.root;
  if (a.root->pid != b.root->pid) return a.root->pid < b.root->pid;
  return a.root->taskCookie < b.root->taskCookie;
}

// The first pass keeps the index of the best entry so far for each pid; the second emits only the
// winners, which preserves input order. For (pid 7, cookie 1), (pid 9, cookie 4), (pid 7, cookie
// 3) the index for 7 moves from 0 to 2, and the result is entries 1 and 2.
std::vector<WatchAppEntry> WatchAppEntry::newestPerPid(const std::vector<WatchAppEntry>& entries) {
  std::unordered_map<int64_t, size_t> best;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [it, inserted] = best.emplace(entries[i].pid, i);
    if (inserted) continue;
    const WatchAppEntry& cur = entries[it->second];
    const WatchAppEntry& cand = entries[i];
    if (cand.taskCookie > cur.taskCookie ||
        (cand.taskCookie == cur.taskCookie && cand.addedWallNs > cur.addedWallNs)) {
      it->second = i;
    }
  }
  std::vector<WatchAppEntry> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (best.at(entries[i].pid) == i) out.push_back(entries[i]);
  }
  return out;
}

std::set<WatchGroupKey> WatchAppEntry::liveSessionKeys(const std::vector<WatchAppEntry>& entries) {
  std::set<WatchGroupKey> keys;
  for (const WatchAppEntry& e : entries) {
    // Entries without a root instance cannot be told apart by session, so those of one agent
    // collapse into a single key. Otherwise only the root's own entry adds a key: with root pid
    // 10, the entry for pid 12 adds nothing and the one for pid 10 does.
    if (!e.rootInstance) {
      keys.insert(WatchGroupKey{e.ancestorRoot, std::nullopt});
    } else if (e.pid == e.rootInstance->pid) {
      keys.insert(WatchGroupKey{e.ancestorRoot, e.rootInstance});
    }
  }
  return keys;
}

WatchAppEntry WatchAppEntry::decode(const JsonNode& n) {
  n.requireObject();
  WatchAppEntry e;
  e.ancestorRoot = n.req<std::string>("ancestor_root");
  e.canonicalName = n.req<std::string>("canonical_name");
  e.pid = n.req<int64_t>("pid");
  e.taskCookie = n.req<uint32_t>("task_cookie");
  e.processPath = n.req<std::string>("process_path");
  e.isRoot = n.req<bool>("is_root");
  e.addedWallNs = n.req<uint64_t>("added_wall_ns");
  std::optional<uint32_t> rootPid = n.tol<uint32_t>("root_pid");
  std::optional<uint32_t> rootCookie = n.tol<uint32_t>("root_task_cookie");
  // Both halves are needed to identify a root. With only one present the entry stays without a
  // root instance, and liveSessionKeys files it under the agent's rootless key.
  if (rootPid && rootCookie) e.rootInstance = WatchRootInstance{static_cast<int64_t>(*rootPid), *rootCookie};
  return e;
}

WatchAppListResponse WatchAppListResponse::decode(const JsonNode& n) {
  n.requireObject();
  WatchAppListResponse r;
  r.schemaVersion = n.req<int64_t>("schema_version");
  r.entries = n.req<std::vector<WatchAppEntry>>("entries");
  // A reply without this member counts as complete.
  r.truncated = n.opt<bool>("truncated").value_or(false);
  return r;
}

TableClientError::TableClientError(Case c, int64_t v, std::string t) : case_(c), version_(v), text_(std::move(t)) {
  switch (case_) {
    case Case::unsupportedSchemaVersion: what_ = "unsupported schema version " + std::to_string(version_); break;
    case Case::incompatibleDaemon: what_ = "incompatible daemon: " + text_; break;
    case Case::parseError: what_ = "parse error: " + text_; break;
    case Case::tableUnavailable: what_ = "table not available"; break;
  }
}

namespace {

// The daemon's plain error reply: an object with a text "error". Anything
// else (not an object, "error" null or not text) is left to the record.
std::optional<std::string> ErrorEnvelope(const std::string& text) {
  try {
    rapidjson::Document doc = ParseJsonDocument(text);
    JsonNode root(doc, "");
    if (!root.isObject()) return std::nullopt;
    return root.opt<std::string>("error");
  } catch (const DecodingError&) {
    // Swallowed because the same text goes on to DecodeTable, which reports the failure as
    // parseError.
    return std::nullopt;
  }
}

template <class T>
T DecodeTable(const std::string& text) {
  T reply;
  try {
    reply = DecodeReply<T>(text);
  } catch (const DecodingError& e) {
    throw TableClientError::parseError(e.what());
  }
  // Tested only after the whole record has decoded, so a newer layout that breaks a required
  // member shows up as parseError.
  if (reply.schemaVersion != 1) throw TableClientError::unsupportedSchemaVersion(reply.schemaVersion);
  return reply;
}

}  // namespace

WatchAppListResponse WatchAppListClient::fetch() {
  std::string text = ctl_.send(CtlRequest::forVerb(protocol::CtlVerb::get_watch_applist));
  if (auto error = ErrorEnvelope(text)) {
    // Only a daemon that does not know the verb is too old for the list. One
    // that knows it but has no list to give right now says "not available";
    // any other refusal (a busy daemon among them) is a failed read, asked
    // again later.
    if (*error == "unknown command") throw TableClientError::incompatibleDaemon(*error);
    if (*error == "not available") throw TableClientError::tableUnavailable();
    // The text is read again as a full refusal so that its code and version travel with the
    // sentence. An "error" member is already known to be there, so the parseError below is only a
    // fallback for text this second parse does not accept.
    std::optional<DaemonRefusal> refusal = DaemonRefusal::read(text);
    if (refusal) throw CtlError::refused(std::move(*refusal));
    throw TableClientError::parseError(*error);
  }
  return DecodeTable<WatchAppListResponse>(text);
}

VolumesResponse VolumesClient::fetch() {
  std::string text = ctl_.send(CtlRequest::forVerb(protocol::CtlVerb::get_volumes));
  if (auto error = ErrorEnvelope(text)) {
    // The wording for a missing table differs from the watch list's "not available", and both are
    // matched exactly.
    if (*error == "volume table not available") throw TableClientError::tableUnavailable();
    throw TableClientError::incompatibleDaemon(*error);
  }
  return DecodeTable<VolumesResponse>(text);
}

}  // namespace vantorell::menu
