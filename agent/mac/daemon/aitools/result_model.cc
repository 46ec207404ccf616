#include "daemon/aitools/result_model.h"

#include <cstring>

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

int CompareUnits(const Unit& a, const Unit& b) {
  if (int c = std::strcmp(WireName(a.tool), WireName(b.tool))) return Sign(c);
  if (int c = a.user.compare(b.user)) return Sign(c);
  if (int c = std::strcmp(WireName(a.origin), WireName(b.origin))) return Sign(c);
  return Sign(a.project.compare(b.project));
}

bool SameUnit(const Unit& a, const Unit& b) { return CompareUnits(a, b) == 0; }

bool Stopped(const StopPredicate& stop, ScanResult& result) {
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
  if (result.servers.size() >= kScanListCap) {
    result.complete = false;
    return false;
  }
  result.servers.push_back(std::move(server));
  return true;
}

bool ValidWireString(std::string_view s, size_t max_bytes) {
  if (s.size() > max_bytes) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += len;
  }
  return true;
}

}  // namespace vantorell::aitools
