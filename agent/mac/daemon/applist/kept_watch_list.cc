/*
 * Writes the watched-process snapshot as bounded JSON, reads such text back even when it is
 * damaged, and matches what was read against the live process table. The list and the journal
 * share ListHead and EntryText, so a journal line is itself a small list and ParseKeptWatchList
 * reads both. Text that is not valid JSON goes from there to RecoverCutList. Either way ReadHead
 * comes before the entries, because an entry names its tool by an index into the head's roots.
 * KeepLiveEntries comes last and turns parsed entries into watch entries again. Nothing is
 * remembered between calls.
 */
#include "daemon/applist/kept_watch_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/init_app_list.h"
#include "daemon/applist/lost_watch_list.h"
#include "daemon/core/base/sha256.h"
#include "shared/json/capped_text.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell::applist {

namespace {

constexpr int kSchemaVersion = 1;
constexpr char kCut[] = "[TRUNCATED]";
// RecoverCutList searches for these exact bytes, so writer and reader must share them. A tool name
// cannot imitate them: a quote within a JSON text is written with a backslash before it.
constexpr char kEntriesOpen[] = ",\"entries\":[";

// The readers refuse a text longer than kKeptTextBytes, so names, chain items and arguments are
// cut here first. Tool names in the roots are not: a cut name would no longer match the tool list,
// so an entry whose tool name is too long is left out instead.
std::string KeptText(const std::string& text) { return json::CutText(text, kKeptTextBytes, kCut); }

// The tool first, then the nearest items: what an event shows first.
std::vector<std::string> KeptChain(const std::vector<std::string>& chain) {
  std::vector<std::string> out;
  if (chain.empty()) return out;
  out.push_back(KeptText(chain.front()));
  // With kKeptChainItems at 8, a chain of 12 gives a tail of 7: item 0, then items 5 to 11. A
  // chain of 3 gives a tail of 2 and is kept entire. The tail never reaches back to item 0, so the
  // tool is not written twice.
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
  // An index into the head's roots, not the name, so a tool with thousands of processes has its
  // name written once. It means nothing without the head it was written with.
  w.Key("root").Uint(root_index);
  w.Key("is_root").Bool(e.is_root);
  w.Key("root_pid").Uint(e.root_pid);
  w.Key("root_cookie").Uint(e.root_task_cookie);
  w.Key("added").Uint(e.added_wall_ns);
  w.Key("exe_sha256").String(digest);
  // ParseEntry takes the presence of "name" as the sign that details were written, so these four
  // keys go in together or not at all.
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

// `obj` must be a JSON object, which callers check first. The pointer is into the document and
// lives as long as it does. A key present with a JSON null gives a pointer, not nullptr, and then
// fails the caller's type check.
const rapidjson::Value* Member(const rapidjson::Value& obj, const char* name) {
  auto it = obj.FindMember(name);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

// IsUint refuses negative numbers, fractions and values above 4294967295, so nothing is narrowed
// on the way in. `out` is left as it was on failure.
bool Uint32Member(const rapidjson::Value& obj, const char* name, uint32_t& out) {
  const rapidjson::Value* v = Member(obj, name);
  if (v == nullptr || !v->IsUint()) return false;
  out = v->GetUint();
  return true;
}

// Appends to `out`, and a bad item leaves those before it in place. That does no harm because
// TakeEntry drops the whole entry when ParseEntry fails.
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
  // Assigned with its length, so a text with a zero byte inside is not cut there.
  out.assign(v->GetString(), v->GetStringLength());
  return true;
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. KeepLiveEntries compares digests as plain
// text, so one in capitals is refused here as ill-formed.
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
  // A pid of 0 is refused, while a cookie of 0 is let through, since it marks a sentinel. The test
  // on `root` is what makes the lookup in `roots` below valid: with two tools, 0 and 1 pass and 2
  // fails the entry.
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
  // Without a name the entry is taken as minimal and the other three keys are not looked at. With
  // one, all four must be well formed, or the entry is refused even though its numbers were good.
  if (Member(obj, "name") != nullptr) {
    if (!TextMember(obj, "name", e.canonical_name) || !TextsMember(obj, "chain", e.ancestor_chain) ||
        !TextMember(obj, "argv", e.argv) || !TextsMember(obj, "argv_chain", e.argv_chain)) {
      return false;
    }
    out.has_detail = true;
  }
  return true;
}

// As InitAppList::Match finds a tool by its name: any letter case, the
// first enabled one deciding (a tool renamed by case keeps its processes).
// Processes held from a lost list stay held until they exit.
bool ToolStillListed(const InitAppList& tools, const std::string& name) {
  // Answered before the list is looked at, because this name stands for no tool a user could list.
  if (name == kLostListRoot) return true;
  const std::string lowered = InitAppList::ToLower(name);
  for (const auto& tool : tools.entries) {
    // Disabled entries and those not for macOS are passed over. The first remaining match ends the
    // search even when it says no: an enabled, blocked "Foo" ahead of an unblocked "foo" makes
    // "FOO" not listed.
    if (tool.enabled && tool.macos && InitAppList::ToLower(tool.name) == lowered) return !tool.block;
  }
  return false;
}

// Of the entries kept, those whose tool the list in force does not hold,
// when that list is not the user's.
size_t KeptForToolNotKnown(const std::vector<WatchAppEntry>& entries, const InitAppList& tools, ToolList list) {
  // With a known list, KeepLiveEntries has already dropped the entries whose tool is not listed,
  // so there is nothing to count.
  if (list == ToolList::kKnown) return 0;
  size_t count = 0;
  for (const WatchAppEntry& e : entries) count += ToolStillListed(tools, e.ancestor_root) ? 0 : 1;
  return count;
}

// The list's opening up to its entries: `{"schema_version":1,...,"entries":[`.
std::string ListHead(const std::string& boot_id, const std::vector<std::string>& roots,
                     const std::vector<KeptProcessKey>& unwatched = {}, bool no_list_before = false) {
  // Callers must close the text with `]}` after their entries. The optional keys are written only
  // when they say something, and ReadHead takes their absence as false or empty.
  json::JsonWriter head;
  head.BeginObject();
  head.Key("schema_version").Int(kSchemaVersion);
  head.Key("boot_id").String(boot_id);
  if (no_list_before) head.Key("no_list_before").Bool(true);
  head.Key("roots");
  WriteTexts(head, roots);
  if (!unwatched.empty()) {
    head.Key("unwatched_from_before");
    head.BeginArray();
    // Capped because ReadHead refuses the whole list when it holds more pairs than this, which
    // would cost the entries too.
    for (size_t i = 0; i < unwatched.size() && i < kMaxKeptWatchEntries; ++i) {
      head.BeginArray();
      head.Uint(unwatched[i].pid);
      head.Uint(unwatched[i].cookie);
      head.EndArray();
    }
    head.EndArray();
  }
  head.EndObject();
  // The head's closing brace becomes the entries' separator.
  std::string text = head.Take();
  // For example `{...,"roots":["a"]}` loses its last brace and goes on as `,"entries":[`.
  // RecoverCutList does the reverse, cutting at that separator and putting the brace back.
  text.pop_back();
  text += kEntriesOpen;
  return text;
}

// The version, boot and tool names of a list; false with `error` when it
// is not one of this daemon's.
bool ReadHead(const rapidjson::Value& doc, KeptWatchList& list, std::vector<std::string>& roots, std::string& error) {
  // A document that is not an object fails here, before any other member is looked up in it.
  const rapidjson::Value* version = doc.IsObject() ? Member(doc, "schema_version") : nullptr;
  if (version == nullptr || !version->IsInt() || version->GetInt() != kSchemaVersion) {
    error = "not a watched-process list of this daemon (schema_version)";
    return false;
  }
  const rapidjson::Value* boot = Member(doc, "boot_id");
  const rapidjson::Value* names = Member(doc, "roots");
  if (boot == nullptr || !boot->IsString() || names == nullptr || !names->IsArray()) {
    error = "boot_id or roots missing or of the wrong type";
    return false;
  }
  if (names->Size() > kMaxKeptWatchRoots) {
    error = "more than " + std::to_string(kMaxKeptWatchRoots) + " tools";
    return false;
  }
  for (const auto& r : names->GetArray()) {
    // One bad name refuses the whole list, where a bad entry is only skipped. Entries point at
    // tools by position, so leaving a name out would hand later entries to the wrong tool.
    if (!r.IsString() || r.GetStringLength() == 0 || r.GetStringLength() > kKeptTextBytes) {
      error = "a tool name that is not a text of 1 to " + std::to_string(kKeptTextBytes) + " bytes";
      return false;
    }
    roots.emplace_back(r.GetString(), r.GetStringLength());
  }
  if (const rapidjson::Value* unwatched = Member(doc, "unwatched_from_before")) {
    if (!unwatched->IsArray() || unwatched->Size() > kMaxKeptWatchEntries) {
      error = "unwatched_from_before is not a list of at most " + std::to_string(kMaxKeptWatchEntries) + " processes";
      return false;
    }
    for (const auto& key : unwatched->GetArray()) {
      // Each item is a pair such as [412,9]. The pid may not be 0; the cookie may.
      if (!key.IsArray() || key.Size() != 2 || !key[0].IsUint() || !key[1].IsUint() || key[0].GetUint() == 0) {
        error = "unwatched_from_before holds what is no process (a pid and a task cookie)";
        return false;
      }
      list.unwatched_from_before.push_back({key[0].GetUint(), key[1].GetUint()});
    }
  }
  list.boot_id.assign(boot->GetString(), boot->GetStringLength());
  const rapidjson::Value* first = Member(doc, "no_list_before");
  // A missing key, or a value of another type, reads as false and does not fail the head.
  list.no_list_before = first != nullptr && first->IsTrue();
  return true;
}

// Takes one entry in, within the bound; false when it is past the bound.
bool TakeEntry(const rapidjson::Value& value, const std::vector<std::string>& roots, KeptWatchListParse& out) {
  // Tested before parsing, so past the bound even an ill-formed entry ends the reading. Skipped
  // entries take no place: the bound is on those accepted.
  if (out.list.entries.size() == kMaxKeptWatchEntries) return false;
  KeptWatchEntry entry;
  if (ParseEntry(value, roots, entry)) {
    out.list.entries.push_back(std::move(entry));
  } else {
    ++out.skipped;
  }
  return true;
}

// One past the closing brace of the object opening at `at`, or npos when
// the text ends first. Brackets within texts do not count.
size_t ObjectEnd(const std::string& text, size_t at) {
  // Braces and square brackets share one depth; whether they pair up properly is left to the JSON
  // parser. In `{"a":"}"}` the brace at index 6 is inside a text and is ignored, so the result is
  // 9.
  int depth = 0;
  bool in_text = false, escaped = false;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (in_text) {
      // The character after a backslash is passed over whatever it is. In `\\"` the second
      // backslash is the escaped one, so the quote does end the text.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_text = false;
      }
      continue;
    }
    if (c == '"') {
      in_text = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
      if (depth < 0) return std::string::npos;
    }
  }
  return std::string::npos;
}

// Every kStopCheckSpacing entries: whether a stop was asked for (then
// `out` is marked stopped and says nothing of the text).
bool StopAsked(const std::function<bool()>& stopping, size_t entries, KeptWatchListParse& out) {
  // `entries` counts from 1, so the first question comes at entry 2048 and a shorter list is read
  // without one. The empty check comes first because calling an empty std::function throws.
  if (!stopping || entries % kStopCheckSpacing != 0 || !stopping()) return false;
  out.stopped = true;
  out.verdict = fs::KeptTextVerdict::kNot;
  out.error = "not read to its end: the daemon is stopping";
  return true;
}

// A list cut short (a disk that filled, a copy stopped halfway): its head
// as the writer wrote it, then each entry that is whole.
KeptWatchListParse RecoverCutList(const std::string& text, const std::string& why,
                                  const std::function<bool()>& stopping) {
  KeptWatchListParse out;
  const size_t open = text.find(kEntriesOpen);
  rapidjson::Document head;
  // Only the entries may be damaged. If the text ends before the separator, or the head does not
  // parse once its brace is back, there are no tool names to resolve entries with and the verdict
  // stays kNot.
  if (open == std::string::npos || !json::ParseJson(head, text.substr(0, open) + "}")) {
    out.error = "not JSON (" + why + ")";
    return out;
  }
  std::vector<std::string> roots;
  if (!ReadHead(head, out.list, roots, out.error)) return out;
  size_t at = open + std::strlen(kEntriesOpen);
  bool over = false;
  size_t seen = 0;
  while (at < text.size()) {
    const char c = text[at];
    // Only an opening brace advances `seen`, so separators do not count towards the spacing.
    if (c == '{' && StopAsked(stopping, ++seen, out)) return out;
    if (c == ',' || c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++at;
      continue;
    }
    // The closing bracket of the list ends the reading here, as does anything else that cannot
    // start an entry.
    if (c != '{') break;
    const size_t end = ObjectEnd(text, at);
    // The entry the cut fell in. With `[{A},{B},{"pid":7`, A and B are taken and the third has no
    // end, so it is dropped without being counted as skipped.
    if (end == std::string::npos) break;
    rapidjson::Document entry;
    // The object is closed but is not valid JSON. Its end is known, so reading goes on after it.
    if (!json::ParseJson(entry, std::string_view(text).substr(at, end - at))) {
      ++out.skipped;
    } else if (!TakeEntry(entry, roots, out)) {
      over = true;
      break;
    }
    at = end;
  }
  // Part even when no entry was read, or when all were: the text as a whole did not parse.
  out.verdict = fs::KeptTextVerdict::kPart;
  out.error = "cut short (" + why + "); " + std::to_string(out.list.entries.size()) + " whole entries read";
  if (out.skipped > 0) out.error += ", " + std::to_string(out.skipped) + " ill-formed left out";
  if (over) out.error += ", more than " + std::to_string(kMaxKeptWatchEntries) + " entries";
  return out;
}

}  // namespace

// Works in two passes. The first picks the entries, numbers their tools and measures both forms;
// the second writes them. The head stands before the entries but needs the full list of tools, so
// it can only be built between the two. Rows point into `snapshot`, which must not change until
// this returns.
KeptWatchListText SerializeKeptWatchList(const WatchAppListSnapshot& snapshot, const std::string& boot_id,
                                         const std::vector<KeptProcessKey>& unwatched_from_before) {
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
    // Goes on past the bound rather than stopping, so that `left_out` counts the remaining
    // entries.
    if (rows.size() == kMaxKeptWatchEntries) {
      ++out.left_out;
      continue;
    }
    auto it = root_index.find(e.ancestor_root);
    if (it == root_index.end()) {
      // Only a tool not seen before can be turned away here. Once the roots are full, further
      // processes of a tool already numbered are still taken.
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
    // The 1 is for a comma. Three rows need two commas and are charged three, so the sum errs
    // towards too much, never too little.
    minimal_total += row.minimal.size() + 1;
    rows.push_back(std::move(row));
  }

  std::string text = ListHead(boot_id, roots, unwatched_from_before);

  // What the minimal forms leave of the file goes to the details, in order.
  size_t room = json::RoomLeft(kMaxKeptWatchListBytes, text.size() + minimal_total, 2);
  text.reserve(text.size() + minimal_total + 2);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) text += ',';
    const Row& row = rows[i];
    // Details only add keys, so this does not wrap below zero. With room for 1000 bytes, an entry
    // needing 650 gets its details and leaves 350; the next, needing 400, is written minimal; one
    // after it needing 300 still gets its details.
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

// Text that parses is read here in full; text that does not goes to RecoverCutList, which can give
// kPart at best. The early returns leave the verdict at its default, kNot.
KeptWatchListParse ParseKeptWatchList(const std::string& text, const std::function<bool()>& stopping) {
  rapidjson::Document doc;
  const json::ParseOutcome parsed = json::ParseJson(doc, text);
  if (!parsed) return RecoverCutList(text, parsed.error, stopping);
  KeptWatchListParse out;
  std::vector<std::string> roots;
  if (!ReadHead(doc, out.list, roots, out.error)) return out;
  const rapidjson::Value* entries = Member(doc, "entries");
  if (entries == nullptr || !entries->IsArray()) {
    out.error = "entries missing or of the wrong type";
    return out;
  }
  // Bounded, so an oversized array does not reserve more than can be taken.
  out.list.entries.reserve(std::min<size_t>(entries->Size(), kMaxKeptWatchEntries));
  bool over = false;
  size_t taken = 0;
  for (const auto& e : entries->GetArray()) {
    // Asked before the entry is taken, so a stop at the 2048th leaves at most 2047 in the list.
    if (StopAsked(stopping, ++taken, out)) return out;
    if (!TakeEntry(e, roots, out)) {
      over = true;
      break;
    }
  }
  // When both happened, the error below tells only of the bound; `skipped` still holds the other
  // count.
  out.verdict = over || out.skipped > 0 ? fs::KeptTextVerdict::kPart : fs::KeptTextVerdict::kWhole;
  if (over) {
    out.error = "more than " + std::to_string(kMaxKeptWatchEntries) + " entries; the first are read";
  } else if (out.skipped > 0) {
    out.error = std::to_string(out.skipped) + " ill-formed entries left out";
  }
  return out;
}

// Carries a whole head, boot included, so each line can be read with no other. An empty tool name
// gives no line because ReadHead would refuse it. The entry's root is 0, the only tool in its
// line.
std::string KeptWatchJournalLine(const WatchAppEntry& entry, const std::string& boot_id) {
  if (entry.ancestor_root.empty() || entry.ancestor_root.size() > kKeptTextBytes) return {};
  std::string line = ListHead(boot_id, {entry.ancestor_root});
  line += EntryText(entry, 0, Sha256Hex(entry.process_path), false);
  line += "]}\n";
  return line;
}

// Parses whole, with no tools and no entries, so it counts as a good line and adds an empty list
// to the result.
std::string KeptWatchJournalOpening(const std::string& boot_id, bool no_list_before) {
  return ListHead(boot_id, {}, {}, no_list_before) + "]}\n";
}

KeptWatchJournalParse ParseKeptWatchJournal(const std::string& text) {
  KeptWatchJournalParse out;
  size_t lines = 0, bad = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // A last line without its newline was cut while it was written.
    const bool cut = end == std::string::npos;
    if (cut) end = text.size();
    if (end > at) {
      ++lines;
      KeptWatchListParse line = ParseKeptWatchList(text.substr(at, end - at));
      // A last line without its newline counts as bad even if its JSON is complete, but what it
      // holds is still taken. Of three lines with the last cut within its entry, the verdict is
      // kPart and the error says 1 of 3.
      if (!line.whole() || cut) ++bad;
      if (line.verdict != fs::KeptTextVerdict::kNot) out.lists.push_back(std::move(line.list));
    }
    // After a cut line this steps past the end of the text, which ends the loop.
    at = end + 1;
  }
  // Text with no lines at all also comes out whole, with no lists.
  if (bad == 0) {
    out.verdict = fs::KeptTextVerdict::kWhole;
  } else {
    out.verdict = out.lists.empty() ? fs::KeptTextVerdict::kNot : fs::KeptTextVerdict::kPart;
    out.error = std::to_string(bad) + " of " + std::to_string(lines) + " lines do not read whole";
  }
  return out;
}

LiveKeptEntries KeepLiveEntries(const KeptWatchList& kept, const std::string& boot_id_now,
                                const std::vector<ProcEntry>& table, const InitAppList& tools, ToolList list,
                                const std::function<bool()>& stopping) {
  LiveKeptEntries out;
  std::unordered_map<uint32_t, const ProcEntry*> by_pid;
  by_pid.reserve(table.size());
  // If a pid appears twice in `table`, the first record stays. The pointers are into `table`.
  for (const auto& rec : table) by_pid.emplace(rec.pid, &rec);
  // An empty current boot id never counts as the same boot, even against a list whose own is
  // empty.
  const bool same_boot = !boot_id_now.empty() && kept.boot_id == boot_id_now;
  size_t looked_at = 0;
  for (const KeptWatchEntry& k : kept.entries) {
    if (stopping && ++looked_at % kStopCheckSpacing == 0 && stopping()) {
      out.stopped = true;
      return out;
    }
    const WatchAppEntry& e = k.entry;
    // Checked before the process is looked up, so an entry whose tool went is counted as unlisted
    // even if its process has exited too.
    if (list == ToolList::kKnown && !ToolStillListed(tools, e.ancestor_root)) {
      ++out.unlisted;
      continue;
    }
    auto live = by_pid.find(e.pid);
    // A live process with no executable path cannot be compared with the digest, so it counts as
    // gone.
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
    // The path comes from the live record, so after an exec it is the new executable, not the one
    // digested.
    entry.process_path = rec.exe_path;
    // A minimal entry has its names made up again: a tool's own process takes the tool's name,
    // another takes one from its executable. Its chain is then the tool and itself, as
    // {"T","node"}; the parents between are lost and the arguments stay empty.
    if (!k.has_detail) {
      entry.canonical_name = e.is_root ? e.ancestor_root : helpers::MakeCanonicalName(rec.exe_path, "");
      entry.ancestor_chain = {e.ancestor_root};
      if (!e.is_root) entry.ancestor_chain.push_back(entry.canonical_name);
    }
    out.entries.push_back(std::move(entry));
  }
  out.tool_not_known = KeptForToolNotKnown(out.entries, tools, list);
  return out;
}

// The order of `kept` is the order of preference. The counts of the single lists are not added up,
// since a process in two lists would count twice; they are worked out anew once all lists are
// matched.
LiveKeptEntries KeepLiveEntries(const std::vector<KeptWatchList>& kept, const std::string& boot_id_now,
                                const std::vector<ProcEntry>& table, const InitAppList& tools, ToolList list,
                                size_t* held, const std::function<bool()>& stopping) {
  LiveKeptEntries out;
  std::unordered_set<uint64_t> kept_keys;
  for (const KeptWatchList& one : kept) {
    LiveKeptEntries live = KeepLiveEntries(one, boot_id_now, table, tools, list, stopping);
    for (WatchAppEntry& e : live.entries) {
      if (kept_keys.insert(WatchKey(e.pid, e.task_cookie)).second) out.entries.push_back(std::move(e));
    }
    if (live.stopped) {
      // Returns with the entries matched so far, but with the counts at zero and `*held` not
      // written, so callers must look at `stopped` before using either.
      out.stopped = true;
      return out;
    }
  }
  // Each process not kept is counted once, by why.
  std::unordered_set<uint64_t> counted;
  for (const KeptWatchList& one : kept) {
    for (const KeptWatchEntry& k : one.entries) {
      const uint64_t key = WatchKey(k.entry.pid, k.entry.task_cookie);
      // A process kept through one list is not counted as gone for another. If the first list
      // holds pids 10 and 11, the second 11 and 12, with the same cookie for 11, and only 11
      // lives, one is kept, two are gone and `held` is 3.
      if (kept_keys.count(key) != 0 || !counted.insert(key).second) continue;
      // While the tool list is not known, no process is put down to its tool, so each one not kept
      // counts as gone.
      ++(list == ToolList::kNotKnown || ToolStillListed(tools, k.entry.ancestor_root) ? out.gone : out.unlisted);
    }
  }
  out.tool_not_known = KeptForToolNotKnown(out.entries, tools, list);
  if (held != nullptr) *held = out.entries.size() + out.gone + out.unlisted;
  return out;
}

fs::KeptFileOptions KeptWatchListFileOptions() {
  // The same bound SerializeKeptWatchList fits its text to.
  return {.max_bytes = kMaxKeptWatchListBytes, .keep_previous = true};
}

fs::KeptFileOptions KeptWatchJournalFileOptions() {
  // Agrees with ParseKeptWatchJournal, which reads an empty text as whole.
  return {.max_bytes = kMaxKeptWatchJournalBytes, .empty_is_damage = false};
}

}  // namespace vantorell::applist
