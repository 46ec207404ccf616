/*
 * Writes a scan result as JSON, trims it to a size limit and hashes its content. The report and
 * the hash share WriteContent, and size estimates share WriteEntry, so a field added to either
 * function reaches every user of it. Lists are written in the order given, which makes both the
 * bytes and the hash depend on that order.
 */
#include "daemon/aitools/report.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "daemon/core/base/sha256.h"

namespace vantorell::aitools {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void Str(Writer& w, const char* key, const std::string& value) {
  w.Key(key);
  // The length is passed explicitly, so the text is written by size and not up to a first NUL
  // byte.
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}
void Str(Writer& w, const char* key, const char* value) {
  w.Key(key);
  w.String(value);
}

void UnitMembers(Writer& w, const Unit& u) {
  Str(w, "tool", WireName(u.tool));
  Str(w, "user", u.user);
  Str(w, "origin", WireName(u.origin));
  Str(w, "project", u.project);
}

void WriteEntry(Writer& w, const ScanError& e) {
  w.StartObject();
  UnitMembers(w, e);
  Str(w, "code", WireName(e.code));
  w.EndObject();
}

void WriteEntry(Writer& w, const Finding& f) {
  w.StartObject();
  UnitMembers(w, f);
  Str(w, "check", f.check);
  Str(w, "severity", WireName(f.severity));
  Str(w, "tool_version", f.tool_version);
  w.EndObject();
}

void WriteEntry(Writer& w, const Server& s) {
  w.StartObject();
  UnitMembers(w, s);
  Str(w, "name", s.name);
  Str(w, "transport", WireName(s.transport));
  Str(w, "source_kind", WireName(s.source_kind));
  Str(w, "source", s.source);
  w.Key("enabled");
  w.Bool(s.enabled);
  w.Key("literal_secret");
  w.Bool(s.literal_secret);
  w.EndObject();
}

// Measures an entry by writing it alone, so escaping and field names are counted exactly as in the
// full report.
template <typename T>
size_t EntryLength(const T& entry) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  WriteEntry(w, entry);
  return buf.GetSize();
}

// When disabled, a default-constructed result replaces r, so nothing from the scan reaches the
// output, and the content is the same whatever r holds.
void WriteContent(Writer& w, const ScanResult& r, bool disabled) {
  static const ScanResult kEmpty;
  const ScanResult& c = disabled ? kEmpty : r;
  w.Key("rules_version");
  w.Int(1);
  w.Key("complete");
  w.Bool(c.complete);
  w.Key("disabled");
  w.Bool(disabled);
  w.Key("managed");
  w.StartObject();
  w.Key("claude_code");
  w.Bool(c.managed.claude_code);
  w.Key("codex");
  w.Bool(c.managed.codex);
  w.Key("cursor");
  w.Bool(c.managed.cursor);
  w.EndObject();
  w.Key("errors");
  w.StartArray();
  for (const auto& e : c.errors) WriteEntry(w, e);
  w.EndArray();
  w.Key("findings");
  w.StartArray();
  for (const auto& f : c.findings) WriteEntry(w, f);
  w.EndArray();
  w.Key("servers");
  w.StartArray();
  for (const auto& s : c.servers) WriteEntry(w, s);
  w.EndArray();
}

}  // namespace

std::string SerializeReport(const ScanResult& r, const ReportMeta& meta, bool disabled) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  Str(w, "instance_id", meta.instance_id);
  w.Key("scan_seq");
  w.Int64(meta.scan_seq);
  WriteContent(w, r, disabled);
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

// Computes the report's size from its parts and removes entries from the list ends until it fits,
// avoiding a full serialization per removal. Errors go first, then servers and findings. Removal
// stops once the lists are empty.
void FitToBudget(ScanResult& r, const ReportMeta& meta, bool disabled, size_t limit) {
  if (disabled) return;
  ScanResult base;
  base.managed = r.managed;
  // Assumes the incomplete form, which is what a trimmed report has. As "false" is one byte longer
  // than "true", the estimate is never too low for a complete one.
  base.complete = false;
  size_t total = SerializeReport(base, meta, false).size();
  auto list_len = [](const auto& list, std::vector<size_t>& lens) {
    size_t sum = 0;
    for (const auto& e : list) {
      lens.push_back(EntryLength(e));
      sum += lens.back();
    }
    // A list of n entries has n - 1 commas: three entries of 100 bytes take 302.
    return sum + (list.empty() ? 0 : list.size() - 1);
  };
  std::vector<size_t> el, fl, sl;
  total += list_len(r.errors, el) + list_len(r.findings, fl) + list_len(r.servers, sl);
  bool removed = false;
  auto pop = [&total, &removed](auto& list, std::vector<size_t>& lens) {
    // Removing an entry also removes a comma, unless it was the last one left. The lengths shrink
    // in step with the list, so back() matches in both.
    total -= lens.back() + (list.size() > 1 ? 1 : 0);
    lens.pop_back();
    list.pop_back();
    removed = true;
  };
  while (total > limit && !r.errors.empty()) pop(r.errors, el);
  while (total > limit && (!r.findings.empty() || !r.servers.empty())) {
    // Takes from the longer list, and from servers on a tie. With 3 findings and 2 servers a
    // finding goes first, then a server, and so on alternately.
    if (r.servers.size() < r.findings.size())
      pop(r.findings, fl);
    else
      pop(r.servers, sl);
  }
  if (removed) r.complete = false;
}

// Leaves out the instance id and scan sequence, so two scans with equal content give the same
// hash.
std::string ContentHash(const ScanResult& r, bool disabled) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  WriteContent(w, r, disabled);
  w.EndObject();
  return Sha256Hex(std::string(buf.GetString(), buf.GetSize()));
}

}  // namespace vantorell::aitools
