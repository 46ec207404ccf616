/*
 * Brings a scan result into its reportable form in a fixed sequence: merge, redact, derive
 * findings, validate, merge again, cut. Secrets must be redacted before findings are derived,
 * because redaction itself sets the flag that produces a finding. Validation precedes the final
 * merge and cut so that bad records do not take up room under the limits. Whenever records are
 * dropped or cut, the result is marked incomplete.
 */
#include "daemon/aitools/normalize.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "daemon/aitools/secret_shapes.h"

namespace vantorell::aitools {
namespace {

bool Secretish(const std::string& s) { return HasTokenShape(s) || UrlCarriesSecret(s); }

bool ValidUnit(const Unit& u) {
  // Local, project and profile origins need a project, and the others must have none. The
  // comparison below rejects both mismatches: an empty project with a scoped origin, and a filled
  // one without.
  bool scoped = u.origin == Origin::local || u.origin == Origin::project || u.origin == Origin::profile;
  if (u.project.empty() == scoped) return false;
  if (u.origin == Origin::managed && !u.user.empty()) return false;
  return ValidWireString(u.user, 64) && ValidWireString(u.project, 1024);
}

const std::string& VersionOf(const ToolVersions& v, Tool t) {
  if (t == Tool::claude_code) return v.claude_code;
  if (t == Tool::codex) return v.codex;
  return v.cursor;
}

}  // namespace

// Sorts by unit and name so duplicates become neighbours. The stable sort makes the earliest
// record win, and its secret flag absorbs those of the duplicates, so merging never loses a
// secret.
void DedupeServers(std::vector<Server>& s) {
  std::stable_sort(s.begin(), s.end(), [](const Server& a, const Server& b) {
    int c = CompareUnits(a, b);
    if (c != 0) return c < 0;
    return a.name < b.name;
  });
  std::vector<Server> out;
  out.reserve(s.size());
  for (auto& srv : s) {
    if (!out.empty() && SameUnit(out.back(), srv) && out.back().name == srv.name) {
      out.back().literal_secret = out.back().literal_secret || srv.literal_secret;
      continue;
    }
    out.push_back(std::move(srv));
  }
  s = std::move(out);
}

void DedupeFindings(std::vector<Finding>& f) {
  std::stable_sort(f.begin(), f.end(), [](const Finding& a, const Finding& b) {
    int c = CompareUnits(a, b);
    if (c != 0) return c < 0;
    if (a.check != b.check) return a.check < b.check;
    // The higher severity value sorts first, so of several findings with the same unit and check
    // the one kept below has the highest.
    return static_cast<int>(a.severity) > static_cast<int>(b.severity);
  });
  std::vector<Finding> out;
  out.reserve(f.size());
  for (auto& x : f) {
    if (!out.empty() && SameUnit(out.back(), x) && out.back().check == x.check) continue;
    out.push_back(std::move(x));
  }
  f = std::move(out);
}

void DedupeErrors(std::vector<ScanError>& e) {
  std::stable_sort(e.begin(), e.end(), [](const ScanError& a, const ScanError& b) {
    int c = CompareUnits(a, b);
    if (c != 0) return c < 0;
    // Codes are ordered and compared by their wire names, so the order does not depend on the
    // enum's numeric values.
    return std::strcmp(WireName(a.code), WireName(b.code)) < 0;
  });
  std::vector<ScanError> out;
  out.reserve(e.size());
  for (auto& x : e) {
    if (!out.empty() && SameUnit(out.back(), x) && std::strcmp(WireName(out.back().code), WireName(x.code)) == 0)
      continue;
    out.push_back(std::move(x));
  }
  e = std::move(out);
}

void Normalize(ScanResult& r, const ToolVersions& versions) {
  // The first merge puts servers of one unit side by side, which the grouping below relies on, and
  // folds repeats of a secret name into one before it gets a placeholder.
  DedupeServers(r.servers);
  for (auto& s : r.servers) {
    if (Secretish(s.source)) {
      s.source_kind = SourceKind::unknown;
      s.source.clear();
      s.literal_secret = true;
    }
  }
  // Handles one unit at a time, as the half-open range from i to j, so placeholder numbers restart
  // at 1 for each unit.
  for (size_t i = 0; i < r.servers.size();) {
    size_t j = i + 1;
    while (j < r.servers.size() && SameUnit(r.servers[i], r.servers[j])) ++j;
    std::set<std::string> plain;
    std::vector<size_t> marked;
    for (size_t k = i; k < j; ++k) {
      if (Secretish(r.servers[k].name))
        marked.push_back(k);
      else
        plain.insert(r.servers[k].name);
    }
    uint64_t counter = 0;
    for (size_t k : marked) {
      std::string name;
      // Skips numbers already used by a real name. If a unit has a server called "[redacted-1]"
      // and two secret names, these become "[redacted-2]" and "[redacted-3]".
      do {
        ++counter;
        name = "[redacted-" + std::to_string(counter) + "]";
      } while (plain.count(name));
      r.servers[k].name = std::move(name);
      r.servers[k].literal_secret = true;
    }
    i = j;
  }
  // Adds one finding per flagged server; DedupeFindings later leaves a single one per unit and
  // check.
  for (const auto& s : r.servers) {
    if (!s.literal_secret) continue;
    Finding f;
    static_cast<Unit&>(f) = s;
    f.check = kMcpLiteralSecret;
    f.severity = Severity::medium;
    f.tool_version = VersionOf(versions, s.tool);
    r.findings.push_back(std::move(f));
  }
  for (auto& f : r.findings)
    if (!ValidWireString(f.tool_version, 32)) f.tool_version.clear();
  for (auto& s : r.servers) {
    // An unusable source costs the record just its source, whereas an invalid name or unit removes
    // the whole record further down.
    if (!ValidWireString(s.source, 256)) {
      s.source_kind = SourceKind::unknown;
      s.source.clear();
    }
  }
  // Taken before the erasures and compared after them, so dropped records mark the result
  // incomplete while merged duplicates do not.
  size_t before = r.findings.size() + r.servers.size() + r.errors.size();
  std::erase_if(r.findings, [](const Finding& f) { return !ValidUnit(f) || !CheckBelongsToTool(f.check, f.tool); });
  std::erase_if(r.servers,
                [](const Server& s) { return !ValidUnit(s) || s.name.empty() || !ValidWireString(s.name, 128); });
  std::erase_if(r.errors, [](const ScanError& e) { return !ValidUnit(e); });
  if (r.findings.size() + r.servers.size() + r.errors.size() != before) r.complete = false;
  DedupeFindings(r.findings);
  // Placeholders may have broken the name order, so servers are sorted again. The cuts below then
  // drop the tail of a sorted list, not whatever was found last.
  DedupeServers(r.servers);
  DedupeErrors(r.errors);
  if (r.findings.size() > kReportMaxFindings) {
    r.findings.resize(kReportMaxFindings);
    r.complete = false;
  }
  if (r.servers.size() > kReportMaxServers) {
    r.servers.resize(kReportMaxServers);
    r.complete = false;
  }
  if (r.errors.size() > kReportMaxErrors) {
    r.errors.resize(kReportMaxErrors);
    r.complete = false;
  }
}

}  // namespace vantorell::aitools
