/*
 * Finds the installed versions of three tools by pulling one string out of a package.json or an
 * Info.plist. ReadToolVersions reads each configured path through ReadAbsolute and hands the text
 * to the JSON or plist extractor, and both extractors pass what they find through Valid. A failure
 * at any step leaves that tool's string empty and does not stop the others.
 */
#include "daemon/aitools/tool_versions.h"

#include "daemon/aitools/doc_tree.h"

namespace vantorell::aitools {

VersionSources DefaultVersionSources() {
  VersionSources s;
  s.claude_manifests = {"/opt/homebrew/lib/node_modules/@anthropic-ai/claude-code/package.json",
                        "/usr/local/lib/node_modules/@anthropic-ai/claude-code/package.json"};
  s.codex_info_plist = "/Applications/Codex.app/Contents/Info.plist";
  s.cursor_info_plist = "/Applications/Cursor.app/Contents/Info.plist";
  return s;
}

// Accepts 1 to 32 characters, the first an ASCII letter or digit. "1.2.3-beta" comes back
// unchanged, while "-1.0" and "1.0 (5)" give an empty string: a bad candidate is refused whole,
// not trimmed.
std::string Valid(std::string_view c) {
  auto alnum = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
  };
  if (c.empty() || c.size() > 32 || !alnum(c[0])) return "";
  for (char ch : c)
    if (!alnum(ch) && ch != '+' && ch != '-' && ch != '.' && ch != '_') return "";
  return std::string(c);
}

std::string VersionFromPackageJson(std::string_view text) {
  DocPtr doc = ParseJsonObject(text, JsonDialect::strict);
  if (!doc) return "";
  auto v = StringAt(Root(doc), {"version"});
  return v ? Valid(*v) : "";
}

// A plain text search, not an XML parse, so it gives up where a match could be ambiguous, such as
// a key that appears twice.
std::string VersionFromInfoPlistXml(std::string_view text) {
  constexpr std::string_view kKey = "<key>CFBundleShortVersionString</key>";
  size_t k = text.find(kKey);
  if (k == std::string_view::npos) return "";
  if (text.find(kKey, k + 1) != std::string_view::npos) return "";
  std::string_view before = text.substr(0, k);
  // Inside a comment or CDATA section the key would be mere text, so either marker ahead of it
  // ends the search, even if that section was already closed.
  if (before.find("<!--") != std::string_view::npos || before.find("<![CDATA[") != std::string_view::npos) return "";
  size_t i = k + kKey.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  constexpr std::string_view kOpen = "<string>";
  // i may equal text.size() here; compare accepts that position and reports a mismatch.
  if (text.compare(i, kOpen.size(), kOpen) != 0) return "";
  i += kOpen.size();
  size_t close = text.find("</string>", i);
  if (close == std::string_view::npos) return "";
  std::string_view value = text.substr(i, close - i);
  if (value.size() > 32 || value.find('<') != std::string_view::npos || value.find('&') != std::string_view::npos)
    return "";
  return Valid(value);
}

// "/a/b.json" opens "/a" and reads "b.json"; "/b.json" opens "/". A folder that cannot be opened
// is reported as absent whatever the reason, while the read itself keeps its own status.
ReadResult ReadAbsolute(FileAccess& fa, std::string_view path) {
  ReadResult absent;
  absent.status = AccessStatus::absent;
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return absent;
  std::string_view folder = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  DirResult d = fa.OpenDir(folder, OwnerRule{OwnerKind::unchecked, 0});
  if (d.status != AccessStatus::ok) return absent;
  return d.dir->Read(path.substr(slash + 1));
}

ToolVersions ReadToolVersions(FileAccess& fa, const VersionSources& s) {
  ToolVersions v;
  for (const auto& p : s.claude_manifests) {
    ReadResult r = ReadAbsolute(fa, p);
    if (r.status != AccessStatus::ok) continue;
    v.claude_code = VersionFromPackageJson(r.content);
    // The first manifest with a valid version wins; one that is unreadable or has no usable
    // version falls through to the next path.
    if (!v.claude_code.empty()) break;
  }
  if (!s.codex_info_plist.empty()) {
    ReadResult r = ReadAbsolute(fa, s.codex_info_plist);
    if (r.status == AccessStatus::ok) v.codex = VersionFromInfoPlistXml(r.content);
  }
  if (!s.cursor_info_plist.empty()) {
    ReadResult r = ReadAbsolute(fa, s.cursor_info_plist);
    if (r.status == AccessStatus::ok) v.cursor = VersionFromInfoPlistXml(r.content);
  }
  return v;
}

}  // namespace vantorell::aitools
