/*
 * Lets a running or recently seen program be picked and turned into a new local agent row.
 * RecentlySeenBuffer remembers programs for a time window, and the classification functions mark
 * candidates as AI-likely or already tracked. The JSON functions list the candidates, each with a
 * selection handle, and parse such a handle when it comes back. The resolvers then build the row
 * or return an error code. The buffer guards its entries with a mutex; the other functions work on
 * what their callers pass in.
 */
#include "daemon/applist/agent_picker.h"

#include <rapidjson/document.h>

#include <algorithm>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/init_app_list.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"
#include "shared/json/capped_text.h"
#include "shared/protocol/ctl_listing.h"

namespace vantorell::applist {

namespace {

// A string_view need not end in a NUL, so the length is passed along.
void WriteString(PickerJsonWriter& w, std::string_view s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// A picked row starts enabled and not blocking. Its kLocal source is what makes LookupTracked
// report it as "user" later. An empty display_name leaves that field at its default.
AppListEntry NewAgentRow(std::string name, std::string_view display_name, std::string team_id,
                         std::string signing_id) {
  AppListEntry row;
  row.name = std::move(name);
  row.enabled = true;
  row.block = false;
  if (!display_name.empty()) row.display_name = std::string(display_name);
  row.source = RuleSource::kLocal;
  row.macos = MacosBlock{std::move(team_id), std::move(signing_id)};
  return row;
}

}  // namespace

// ---- RecentlySeenBuffer ----

RecentlySeenBuffer::RecentlySeenBuffer(size_t capacity, uint64_t window_ns)
    : capacity_(capacity == 0 ? 1 : capacity), window_ns_(window_ns) {}

// Only the name is lowercased, so the same program seen at two paths makes two entries. The
// separator keeps neighbouring fields apart: "ab" then "c" and "a" then "bc" give different keys.
std::string RecentlySeenBuffer::KeyOf(const RecentlySeenEntry& e) {
  std::string key = InitAppList::ToLower(e.name);
  key += '\x1f';
  key += e.team_id;
  key += '\x1f';
  key += e.signing_id;
  key += '\x1f';
  key += e.exe_path;
  return key;
}

// An entry stamped later than now_ns counts as fresh, and testing that first keeps the unsigned
// subtraction from wrapping. An age equal to the window is still kept: last seen at 50 with a
// window of 100, an entry expires at 151, not at 150.
bool RecentlySeenBuffer::Expired(const RecentlySeenEntry& e, uint64_t now_ns) const {
  return e.last_seen_ns <= now_ns && now_ns - e.last_seen_ns > window_ns_;
}

// Expired entries go first so that they do not use up capacity. A known program is then refreshed
// in place, and a new one is added, if need be in place of the one seen longest ago. The stored
// time is now_ns, whatever last_seen_ns the caller's entry holds.
void RecentlySeenBuffer::Observe(const RecentlySeenEntry& entry, uint64_t now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const RecentlySeenEntry& e) { return Expired(e, now_ns); }),
                 entries_.end());
  const std::string key = KeyOf(entry);
  for (auto& e : entries_) {
    if (KeyOf(e) == key) {
      e = entry;
      e.last_seen_ns = now_ns;
      return;
    }
  }
  if (entries_.size() >= capacity_) {
    // The constructor raises a capacity of 0 to 1, so a full buffer has at least one element and
    // erase is not handed end().
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const RecentlySeenEntry& a, const RecentlySeenEntry& b) {
                                     return a.last_seen_ns < b.last_seen_ns;
                                   });
    entries_.erase(oldest);
  }
  entries_.push_back(entry);
  entries_.back().last_seen_ns = now_ns;
}

std::vector<RecentlySeenEntry> RecentlySeenBuffer::Snapshot(uint64_t now_ns) const {
  std::vector<RecentlySeenEntry> out;
  {
    // Expired entries are skipped rather than erased, as this method is const. The lock covers
    // only the copying; the sort, newest first, runs on the copy without holding up Observe.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_) {
      if (!Expired(e, now_ns)) out.push_back(e);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const RecentlySeenEntry& a, const RecentlySeenEntry& b) {
    return a.last_seen_ns > b.last_seen_ns;
  });
  return out;
}

// ---- Classification ----

bool IsAiLikely(std::string_view /*name*/, std::string_view team_id, std::string_view exe_path) {
  if (team_id == "Q6L2SF6YDW" || team_id == "2DC432GLL2") return true;
  static const char* const kNames[] = {"cody",   "codex",   "aider",    "cline",      "claude",
                                       "cursor", "copilot", "windsurf", "antigravity"};
  // Whole path components are compared, not substrings. "/Applications/Cursor.app/Contents"
  // matches once "Cursor.app" is lowercased and loses its ".app", while "/opt/cursor-tools/x" does
  // not match.
  size_t i = 0;
  while (i <= exe_path.size()) {
    size_t end = exe_path.find('/', i);
    if (end == std::string_view::npos) end = exe_path.size();
    std::string comp = InitAppList::ToLower(exe_path.substr(i, end - i));
    if (comp.size() > 3 && comp.compare(comp.size() - 4, 4, ".app") == 0) {
      comp.resize(comp.size() - 4);
    }
    for (const char* n : kNames) {
      if (!comp.empty() && comp == n) return true;
    }
    i = end + 1;
  }
  return false;
}

TrackedLookup LookupTracked(const InitAppList& list, std::string_view name) {
  TrackedLookup out;
  const std::string lowered = InitAppList::ToLower(name);
  for (const auto& e : list.entries) {
    if (InitAppList::ToLower(e.name) == lowered) {
      out.found = true;
      // The first row whose name matches without regard to case decides the kind; every source
      // other than kLocal counts as "vendor".
      out.kind = e.source == RuleSource::kLocal ? "user" : "vendor";
      return out;
    }
  }
  return out;
}

WatchClassification ClassifyAgainstWatch(const TrackedLookup& lookup, const InitAppList& list,
                                         const WatchAppListSnapshot& snapshot, uint32_t pid, uint32_t task_cookie,
                                         std::string_view exe_path) {
  WatchClassification out;
  if (lookup.found) {
    out.already_tracked = true;
    out.tracked_kind = lookup.kind;
    return out;
  }
  const WatchAppEntry* entry = nullptr;
  // A cookie of 0 is taken as unknown, so the exact lookup is skipped. The lookup by pid and path
  // then serves as the fallback, also when the exact one finds nothing.
  if (task_cookie != 0) entry = snapshot.Find(WatchKey(pid, task_cookie));
  if (entry == nullptr && !exe_path.empty()) entry = LookupInheritanceSentinel(snapshot, pid, exe_path);
  if (entry == nullptr) return out;
  out.already_tracked = true;
  if (!entry->is_root) {
    out.tracked_kind = "descendant";
    out.tracked_root = entry->ancestor_root;
  } else {
    // A watched root whose name has no row in the list still counts as already tracked, but
    // tracked_kind keeps its default.
    TrackedLookup root = LookupTracked(list, entry->canonical_name);
    if (root.found) out.tracked_kind = root.kind;
  }
  return out;
}

// ---- JSON ----

void WriteSelectionHandle(PickerJsonWriter& w, const SelectionHandle& h) {
  w.StartObject();
  if (h.kind == SelectionHandle::Kind::kRunning) {
    w.Key("kind");
    w.String("running");
    w.Key("pid");
    w.Uint(h.pid);
    w.Key("task_cookie");
    w.Uint(h.task_cookie);
    w.Key("exe_path");
    WriteString(w, h.exe_path);
  } else {
    w.Key("kind");
    w.String("recent");
    w.Key("name");
    WriteString(w, h.name);
    w.Key("exe_path");
    WriteString(w, h.exe_path);
  }
  w.EndObject();
}

// The handle is assigned only after every field has passed, so a false return leaves the caller's
// value untouched. A missing field, a wrong type or an unknown kind fails.
bool ParseSelectionHandle(std::string_view text, SelectionHandle& handle) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text) || !doc.IsObject()) return false;
  auto member = [&](const char* key) -> const rapidjson::Value* { return doc.HasMember(key) ? &doc[key] : nullptr; };
  auto str = [&](const char* key, std::string& out) {
    const rapidjson::Value* v = member(key);
    if (v == nullptr || !v->IsString()) return false;
    out.assign(v->GetString(), v->GetStringLength());
    return true;
  };
  std::string kind;
  if (!str("kind", kind)) return false;
  if (kind == "recent") {
    SelectionHandle h;
    h.kind = SelectionHandle::Kind::kRecent;
    if (!str("name", h.name) || !str("exe_path", h.exe_path)) return false;
    handle = std::move(h);
    return true;
  }
  if (kind == "running") {
    SelectionHandle h;
    h.kind = SelectionHandle::Kind::kRunning;
    const rapidjson::Value* pid = member("pid");
    if (pid == nullptr || !pid->IsUint()) return false;
    h.pid = pid->GetUint();
    if (!str("exe_path", h.exe_path)) return false;
    const rapidjson::Value* cookie = member("task_cookie");
    // The cookie is the one optional field: left out, it keeps its default, but one that is
    // present and not an unsigned 32-bit number fails the whole handle.
    if (cookie != nullptr) {
      if (!cookie->IsUint()) return false;
      h.task_cookie = cookie->GetUint();
    }
    handle = std::move(h);
    return true;
  }
  return false;
}

void WritePickableEntry(PickerJsonWriter& w, const PickableEntry& e) {
  w.StartObject();
  w.Key("name");
  WriteString(w, e.name);
  w.Key("exe_path");
  WriteString(w, e.exe_path);
  w.Key("ai_likely");
  w.Bool(e.ai_likely);
  w.Key("already_tracked");
  w.Bool(e.already_tracked);
  w.Key("tracked_kind");
  WriteString(w, e.tracked_kind);
  // Values that are not there are omitted rather than written as empty or null. For pid and
  // last_seen_ns the test is for presence, so a stored 0 is still written.
  if (!e.tracked_root.empty()) {
    w.Key("tracked_root");
    WriteString(w, e.tracked_root);
  }
  if (e.pid) {
    w.Key("pid");
    w.Uint(*e.pid);
  }
  if (e.last_seen_ns) {
    w.Key("last_seen_ns");
    w.Uint64(*e.last_seen_ns);
  }
  w.Key("selection");
  WriteSelectionHandle(w, e.selection);
  w.EndObject();
}

namespace {

// Adds the entries to `listed` while they fit; false when one was left out.
// Shown texts are cut; a selection handle is left whole or the entry is
// left out, since a cut handle could never be picked.
bool AddPickable(json::CappedArray& listed, const std::vector<PickableEntry>& entries) {
  using orvane::protocol::kCutMarker;
  using orvane::protocol::kMaxListedTextBytes;
  bool whole = true;
  for (const PickableEntry& e : entries) {
    // An oversized handle drops only its own entry and later ones are still tried, whereas a
    // failed Add below ends the list. Both make the result false.
    if (e.selection.exe_path.size() > kMaxListedTextBytes || e.selection.name.size() > kMaxListedTextBytes) {
      whole = false;
      continue;
    }
    PickableEntry shown = e;
    shown.name = json::CutText(e.name, kMaxListedTextBytes, kCutMarker);
    shown.exe_path = json::CutText(e.exe_path, kMaxListedTextBytes, kCutMarker);
    shown.tracked_kind = json::CutText(e.tracked_kind, kMaxListedTextBytes, kCutMarker);
    shown.tracked_root = json::CutText(e.tracked_root, kMaxListedTextBytes, kCutMarker);
    rapidjson::StringBuffer buf;
    PickerJsonWriter w(buf);
    WritePickableEntry(w, shown);
    if (!listed.Add(std::string_view(buf.GetString(), buf.GetSize()))) return false;
  }
  return whole;
}

}  // namespace

std::string BuildPickableProcessesJson(const std::vector<PickableEntry>& running,
                                       const std::vector<PickableEntry>& recent) {
  const size_t cap = orvane::protocol::kMaxReplyBytes;
  std::string out = "{\"ok\":true,\"running\":";
  const size_t tail = orvane::protocol::kListingTailBytes;
  // Both lists share one cap. The running list is filled first, with the tail and the 12 bytes of
  // an empty recent list held back, so the reply can still be closed properly when that list is
  // full.
  json::CappedArray listed_running(json::RoomLeft(cap, out.size(), tail + std::string_view(",\"recent\":[]").size()));
  const bool running_whole = AddPickable(listed_running, running);
  out += std::move(listed_running).Close();
  out += ",\"recent\":";
  // Measured after the running list is written, so whatever room that list did not use goes to
  // this one.
  json::CappedArray listed_recent(json::RoomLeft(cap, out.size(), tail));
  // Once the running list was cut, the recent one gets no room of its own.
  const bool whole = running_whole && AddPickable(listed_recent, recent);
  out += std::move(listed_recent).Close();
  // This reports entries left out of either list; a shown text that was merely shortened does not
  // set it.
  out += whole ? ",\"truncated\":false}" : ",\"truncated\":true}";
  return out;
}

// ---- Resolution ----

SelectionResolution ResolveRunningSelection(const SelectionHandle& handle, const LiveReadResult& live,
                                            const RootGuardConfig& guard, std::string_view display_name) {
  SelectionResolution out;
  // The process may have changed since the handle was made, so it is compared with a live read.
  // Cookies count only when both are nonzero: 7 against 9 is stale, while 0 against 9 goes on to
  // the path, which must match exactly.
  if (!live.ok || (handle.task_cookie != 0 && live.task_cookie != 0 && handle.task_cookie != live.task_cookie) ||
      live.exe_path != handle.exe_path) {
    out.code = "E_AGENT_SELECTION_STALE";
    return out;
  }
  // An empty own_team_id switches its test off; otherwise it would match every process that has no
  // team id.
  if (live.is_platform_binary || (!guard.own_team_id.empty() && guard.own_team_id == live.team_id) ||
      (guard.require_console_uid && live.uid != guard.console_uid)) {
    out.code = "E_AGENT_NOT_TRACKABLE";
    return out;
  }
  out.ok = true;
  // The name and both ids come from the live read, not from the handle.
  out.entry = NewAgentRow(InitAppList::ToLower(helpers::MakeCanonicalName(live.exe_path, "")), display_name,
                          live.team_id, live.signing_id);
  return out;
}

// The handle is not consulted here, so the caller must already have matched it to an entry and
// pass null when there is none.
SelectionResolution ResolveRecentSelection(const SelectionHandle& /*handle*/, const RecentlySeenEntry* entry,
                                           std::string_view display_name) {
  SelectionResolution out;
  if (entry == nullptr) {
    out.code = "E_AGENT_SELECTION_STALE";
    return out;
  }
  out.ok = true;
  out.entry = NewAgentRow(InitAppList::ToLower(entry->name), display_name, entry->team_id, entry->signing_id);
  return out;
}

}  // namespace vantorell::applist
