#include "daemon/applist/kept_watch_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/init_app_list.h"
#include "daemon/core/base/sha256.h"
#include "shared/fs/atomic_write.h"
#include "shared/fs/read_own_file.h"
#include "shared/json/capped_text.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell::applist {

namespace {

constexpr int kSchemaVersion = 1;
constexpr char kCut[] = "[TRUNCATED]";

std::string KeptText(const std::string& text) { return json::CutText(text, kKeptTextBytes, kCut); }

// The tool first, then the nearest items: what an event shows first.
std::vector<std::string> KeptChain(const std::vector<std::string>& chain) {
  std::vector<std::string> out;
  if (chain.empty()) return out;
  out.push_back(KeptText(chain.front()));
  const size_t tail = std::min(chain.size() - 1, kKeptChainItems - 1);
  for (size_t i = chain.size() - tail; i < chain.size(); ++i) out.push_back(KeptText(chain[i]));
  return out;
}

void WriteTexts(json::JsonWriter& w, const std::vector<std::string>& texts) {
  w.BeginArray();
  for (const auto& t : texts) w.String(t);
  w.EndArray();
}

// The entry's object; the names, chains and arguments only with `detail`.
std::string EntryText(const WatchAppEntry& e, size_t root_index, const std::string& digest, bool detail) {
  json::JsonWriter w;
  w.BeginObject();
  w.Key("pid").Uint(e.pid);
  w.Key("cookie").Uint(e.task_cookie);
  w.Key("ppid").Uint(e.ppid);
  w.Key("root").Uint(root_index);
  w.Key("is_root").Bool(e.is_root);
  w.Key("root_pid").Uint(e.root_pid);
  w.Key("root_cookie").Uint(e.root_task_cookie);
  w.Key("added").Uint(e.added_wall_ns);
  w.Key("exe_sha256").String(digest);
  if (detail) {
    w.Key("name").String(KeptText(e.canonical_name));
    w.Key("chain");
    WriteTexts(w, KeptChain(e.ancestor_chain));
    w.Key("argv").String(KeptText(e.argv));
    w.Key("argv_chain");
    WriteTexts(w, KeptChain(e.argv_chain));
  }
  w.EndObject();
  return w.Take();
}

const rapidjson::Value* Member(const rapidjson::Value& obj, const char* name) {
  auto it = obj.FindMember(name);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

bool Uint32Member(const rapidjson::Value& obj, const char* name, uint32_t& out) {
  const rapidjson::Value* v = Member(obj, name);
  if (v == nullptr || !v->IsUint()) return false;
  out = v->GetUint();
  return true;
}

bool TextsMember(const rapidjson::Value& obj, const char* name, std::vector<std::string>& out) {
  const rapidjson::Value* v = Member(obj, name);
  if (v == nullptr || !v->IsArray() || v->Size() > kKeptChainItems) return false;
  for (const auto& item : v->GetArray()) {
    if (!item.IsString() || item.GetStringLength() > kKeptTextBytes) return false;
    out.emplace_back(item.GetString(), item.GetStringLength());
  }
  return true;
}

bool TextMember(const rapidjson::Value& obj, const char* name, std::string& out) {
  const rapidjson::Value* v = Member(obj, name);
  if (v == nullptr || !v->IsString() || v->GetStringLength() > kKeptTextBytes) return false;
  out.assign(v->GetString(), v->GetStringLength());
  return true;
}

bool IsDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// One entry, or false when it is not one this daemon wrote.
bool ParseEntry(const rapidjson::Value& obj, const std::vector<std::string>& roots, KeptWatchEntry& out) {
  if (!obj.IsObject()) return false;
  WatchAppEntry& e = out.entry;
  uint32_t root = 0;
  if (!Uint32Member(obj, "pid", e.pid) || e.pid == 0 || !Uint32Member(obj, "cookie", e.task_cookie) ||
      !Uint32Member(obj, "ppid", e.ppid) || !Uint32Member(obj, "root", root) || root >= roots.size() ||
      !Uint32Member(obj, "root_pid", e.root_pid) || !Uint32Member(obj, "root_cookie", e.root_task_cookie)) {
    return false;
  }
  const rapidjson::Value* is_root = Member(obj, "is_root");
  const rapidjson::Value* added = Member(obj, "added");
  const rapidjson::Value* digest = Member(obj, "exe_sha256");
  if (is_root == nullptr || !is_root->IsBool() || added == nullptr || !added->IsUint64() || digest == nullptr ||
      !digest->IsString()) {
    return false;
  }
  e.is_root = is_root->GetBool();
  e.added_wall_ns = added->GetUint64();
  out.path_sha256.assign(digest->GetString(), digest->GetStringLength());
  if (!IsDigest(out.path_sha256)) return false;
  e.ancestor_root = roots[root];
  if (Member(obj, "name") != nullptr) {
    if (!TextMember(obj, "name", e.canonical_name) || !TextsMember(obj, "chain", e.ancestor_chain) ||
        !TextMember(obj, "argv", e.argv) || !TextsMember(obj, "argv_chain", e.argv_chain)) {
      return false;
    }
    out.has_detail = true;
  }
  return true;
}

bool ToolStillListed(const InitAppList& tools, const std::string& name) {
  for (const auto& tool : tools.entries) {
    if (tool.name == name) return tool.enabled && !tool.block;
  }
  return false;
}

}  // namespace

KeptWatchListText SerializeKeptWatchList(const WatchAppListSnapshot& snapshot, const std::string& boot_id) {
  KeptWatchListText out;
  std::vector<std::string> roots;
  std::unordered_map<std::string, size_t> root_index;
  // The minimal form of each entry is held; the full form only measured,
  // and written again once it is known to fit, so the write never holds
  // more than the file.
  struct Row {
    const WatchAppEntry* entry;
    size_t root;
    std::string digest;
    std::string minimal;
    size_t full_size;
  };
  std::vector<Row> rows;
  rows.reserve(std::min(snapshot.size(), kMaxKeptWatchEntries));
  size_t minimal_total = 0;
  for (const auto& [key, e] : snapshot) {
    (void)key;
    if (rows.size() == kMaxKeptWatchEntries) {
      ++out.left_out;
      continue;
    }
    auto it = root_index.find(e.ancestor_root);
    if (it == root_index.end()) {
      if (roots.size() == kMaxKeptWatchRoots || e.ancestor_root.size() > kKeptTextBytes) {
        ++out.left_out;
        continue;
      }
      it = root_index.emplace(e.ancestor_root, roots.size()).first;
      roots.push_back(e.ancestor_root);
    }
    Row row{&e, it->second, Sha256Hex(e.process_path), std::string(), 0};
    row.minimal = EntryText(e, row.root, row.digest, false);
    row.full_size = EntryText(e, row.root, row.digest, true).size();
    minimal_total += row.minimal.size() + 1;
    rows.push_back(std::move(row));
  }

  json::JsonWriter head;
  head.BeginObject();
  head.Key("schema_version").Int(kSchemaVersion);
  head.Key("boot_id").String(boot_id);
  head.Key("roots");
  WriteTexts(head, roots);
  head.EndObject();
  // The head's closing brace becomes the entries' separator.
  std::string text = head.Take();
  text.pop_back();
  text += ",\"entries\":[";

  // What the minimal forms leave of the file goes to the details, in order.
  size_t room = json::RoomLeft(kMaxKeptWatchListBytes, text.size() + minimal_total, 2);
  text.reserve(text.size() + minimal_total + 2);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) text += ',';
    const Row& row = rows[i];
    const size_t extra = row.full_size - row.minimal.size();
    if (extra <= room) {
      room -= extra;
      text += EntryText(*row.entry, row.root, row.digest, true);
    } else {
      ++out.without_detail;
      text += row.minimal;
    }
  }
  text += "]}";
  out.written = rows.size();
  out.text = std::move(text);
  return out;
}

KeptWatchListParse ParseKeptWatchList(const std::string& text) {
  KeptWatchListParse out;
  rapidjson::Document doc;
  const json::ParseOutcome parsed = json::ParseJson(doc, text);
  if (!parsed) {
    out.error = "not JSON (" + parsed.error + ")";
    return out;
  }
  const rapidjson::Value* version = doc.IsObject() ? Member(doc, "schema_version") : nullptr;
  if (version == nullptr || !version->IsInt() || version->GetInt() != kSchemaVersion) {
    out.error = "not a watched-process list of this daemon (schema_version)";
    return out;
  }
  const rapidjson::Value* boot = Member(doc, "boot_id");
  const rapidjson::Value* roots = Member(doc, "roots");
  const rapidjson::Value* entries = Member(doc, "entries");
  if (boot == nullptr || !boot->IsString() || roots == nullptr || !roots->IsArray() || entries == nullptr ||
      !entries->IsArray()) {
    out.error = "boot_id, roots or entries missing or of the wrong type";
    return out;
  }
  if (roots->Size() > kMaxKeptWatchRoots || entries->Size() > kMaxKeptWatchEntries) {
    out.error = "more than " + std::to_string(kMaxKeptWatchRoots) + " tools or " +
                std::to_string(kMaxKeptWatchEntries) + " entries";
    return out;
  }
  std::vector<std::string> root_names;
  for (const auto& r : roots->GetArray()) {
    if (!r.IsString() || r.GetStringLength() == 0 || r.GetStringLength() > kKeptTextBytes) {
      out.error = "a tool name that is not a text of 1 to " + std::to_string(kKeptTextBytes) + " bytes";
      return out;
    }
    root_names.emplace_back(r.GetString(), r.GetStringLength());
  }
  out.list.boot_id.assign(boot->GetString(), boot->GetStringLength());
  out.list.entries.reserve(entries->Size());
  for (const auto& e : entries->GetArray()) {
    KeptWatchEntry entry;
    if (ParseEntry(e, root_names, entry)) {
      out.list.entries.push_back(std::move(entry));
    } else {
      ++out.skipped;
    }
  }
  out.ok = true;
  return out;
}

LiveKeptEntries KeepLiveEntries(const KeptWatchList& kept, const std::string& boot_id_now,
                                const std::vector<ProcEntry>& table, const InitAppList& tools) {
  LiveKeptEntries out;
  std::unordered_map<uint32_t, const ProcEntry*> by_pid;
  by_pid.reserve(table.size());
  for (const auto& rec : table) by_pid.emplace(rec.pid, &rec);
  const bool same_boot = !boot_id_now.empty() && kept.boot_id == boot_id_now;
  for (const KeptWatchEntry& k : kept.entries) {
    const WatchAppEntry& e = k.entry;
    if (!ToolStillListed(tools, e.ancestor_root)) {
      ++out.unlisted;
      continue;
    }
    auto live = by_pid.find(e.pid);
    if (live == by_pid.end() || live->second->exe_path.empty()) {
      ++out.gone;
      continue;
    }
    const ProcEntry& rec = *live->second;
    const bool same_exe = Sha256Hex(rec.exe_path) == k.path_sha256;
    // Within a boot the pid and cookie name one process (an exec keeps it);
    // a sentinel has no cookie and a boot that cannot be told proves
    // nothing, so the executable must match as well.
    const bool same_process = e.task_cookie != 0 ? rec.task_cookie == e.task_cookie && (same_boot || same_exe)
                                                 : same_boot && same_exe;
    if (!same_process) {
      ++out.gone;
      continue;
    }
    WatchAppEntry entry = e;
    entry.process_path = rec.exe_path;
    if (!k.has_detail) {
      entry.canonical_name = e.is_root ? e.ancestor_root : helpers::MakeCanonicalName(rec.exe_path, "");
      entry.ancestor_chain = {e.ancestor_root};
      if (!e.is_root) entry.ancestor_chain.push_back(entry.canonical_name);
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

bool ReadKeptWatchListFile(const std::string& path, std::string& text, std::string& error, bool& missing) {
  if (fs::ReadOwnFile(path, kMaxKeptWatchListBytes, text, error, missing)) return true;
  if (missing) error = "no file";
  return false;
}

bool WriteKeptWatchListFile(const std::string& path, const std::string& text, std::string& error) {
  fs::AtomicWriteFailure failure;
  if (fs::AtomicWrite(path, text, {}, &failure)) return true;
  error = std::strerror(failure.error);
  return false;
}

}  // namespace vantorell::applist
