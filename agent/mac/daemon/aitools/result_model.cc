/*
 * Turns the scan's enums into wire strings and builds, orders and stores the records of a
 * ScanResult. AddFinding and AddError copy a unit into a fresh record and pass it to the AddCapped
 * overload for its type, while servers go to AddCapped directly. A stop request or a full list
 * clears result.complete, and nothing here sets it back to true.
 */
#include "daemon/aitools/result_model.h"

#include <cstring>

#include "shared/json/utf8.h"

namespace vantorell::aitools {

const char* WireName(Tool v) {
  switch (v) {
    case Tool::codex: return "codex";
    case Tool::cursor: return "cursor";
    default: return "claude_code";
  }
}

const char* WireName(Origin v) {
  switch (v) {
    case Origin::managed: return "managed";
    case Origin::local: return "local";
    case Origin::project: return "project";
    case Origin::profile: return "profile";
    default: return "user";
  }
}

const char* WireName(Severity v) { return v == Severity::high ? "high" : "medium"; }

const char* WireName(ErrCode v) {
  switch (v) {
    case ErrCode::not_owned: return "not_owned";
    case ErrCode::symlink: return "symlink";
    case ErrCode::too_large: return "too_large";
    case ErrCode::remote_fs: return "remote_fs";
    case ErrCode::parse_error: return "parse_error";
    case ErrCode::invalid_entry: return "invalid_entry";
    case ErrCode::budget: return "budget";
    default: return "unreadable";
  }
}

const char* WireName(Transport v) {
  switch (v) {
    case Transport::stdio: return "stdio";
    case Transport::http: return "http";
    case Transport::sse: return "sse";
    case Transport::ws: return "ws";
    default: return "unknown";
  }
}

const char* WireName(SourceKind v) {
  switch (v) {
    case SourceKind::npm: return "npm";
    case SourceKind::pypi: return "pypi";
    case SourceKind::container: return "container";
    case SourceKind::binary: return "binary";
    case SourceKind::url: return "url";
    default: return "unknown";
  }
}

// A check with no row in the table, such as mcp_literal_secret, is accepted for every tool. A
// listed one matches its own tool alone, so codex_full_access with Tool::cursor gives false.
bool CheckBelongsToTool(std::string_view check, Tool tool) {
  for (const auto& row : kToolChecks) {
    if (check == row.check) return row.tool == tool;
  }
  return true;
}

Unit MakeUnit(Tool tool, std::string user, Origin origin, std::string project) {
  Unit u;
  u.tool = tool;
  u.user = std::move(user);
  u.origin = origin;
  u.project = std::move(project);
  return u;
}

Unit ManagedUnit(Tool tool) { return MakeUnit(tool, "", Origin::managed, ""); }

namespace {
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
}  // namespace

// Compares wire names rather than enum numbers, so renaming a wire string can change the order.
// For example, local sorts before managed although its enum value is higher.
int CompareUnits(const Unit& a, const Unit& b) {
  if (int c = std::strcmp(WireName(a.tool), WireName(b.tool))) return Sign(c);
  if (int c = a.user.compare(b.user)) return Sign(c);
  if (int c = std::strcmp(WireName(a.origin), WireName(b.origin))) return Sign(c);
  return Sign(a.project.compare(b.project));
}

bool SameUnit(const Unit& a, const Unit& b) { return CompareUnits(a, b) == 0; }

bool Stopped(const StopPredicate& stop, ScanResult& result) {
  // An empty predicate counts as no stop request; calling it unchecked would throw
  // std::bad_function_call.
  if (stop && stop()) {
    result.complete = false;
    return true;
  }
  return false;
}

namespace {
bool SameUnitFields(const Unit& a, const Unit& b) {
  return a.tool == b.tool && a.origin == b.origin && a.project == b.project && a.user == b.user;
}
}  // namespace

bool AddCapped(ScanResult& result, ScanError error) {
  // Looking for a duplicate comes before the cap test, so repeating a known error on a full list
  // still returns true and leaves complete untouched.
  for (const auto& e : result.errors) {
    if (e.code == error.code && SameUnitFields(e, error)) return true;
  }
  if (result.errors.size() >= kScanListCap) {
    result.complete = false;
    return false;
  }
  result.errors.push_back(std::move(error));
  return true;
}

bool AddCapped(ScanResult& result, Finding finding) {
  for (const auto& f : result.findings) {
    // The tool version is not compared: the same check on the same unit with another version is
    // merged, and the first version stays.
    if (f.severity == finding.severity && f.check == finding.check && SameUnitFields(f, finding)) return true;
  }
  if (result.findings.size() >= kScanListCap) {
    result.complete = false;
    return false;
  }
  result.findings.push_back(std::move(finding));
  return true;
}

bool AddCapped(ScanResult& result, Server server) {
  // Servers are not merged; two equal entries take two places under the cap.
  if (result.servers.size() >= kScanListCap) {
    result.complete = false;
    return false;
  }
  result.servers.push_back(std::move(server));
  return true;
}

bool AddFinding(ScanResult& result, const Unit& unit, const char* check, Severity severity,
                const std::string& tool_version) {
  Finding f;
  // Assigns just the Unit base; the finding's own fields are filled in below.
  static_cast<Unit&>(f) = unit;
  f.check = check;
  f.severity = severity;
  f.tool_version = tool_version;
  return AddCapped(result, std::move(f));
}

bool AddError(ScanResult& result, const Unit& unit, ErrCode code) {
  ScanError e;
  static_cast<Unit&>(e) = unit;
  e.code = code;
  return AddCapped(result, std::move(e));
}

// The limit counts bytes, not characters, and an empty string passes.
bool ValidWireString(std::string_view s, size_t max_bytes) {
  if (s.size() > max_bytes) return false;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t len = json::DecodeUtf8(s, i, &cp);
    // A zero length marks malformed input, and without this return the loop would stay on the same
    // byte forever.
    if (len == 0) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += len;
  }
  return true;
}

}  // namespace vantorell::aitools
