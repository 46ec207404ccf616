#include "netfilter/bundled_init_app_list.h"

namespace vantorell::netfilter {
namespace {

// Every listed name is ASCII, so ASCII folding decides equality with them
// exactly as full case folding would.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

const std::vector<BundledAppEntry>& BundledEntries() {
  static const std::vector<BundledAppEntry> entries = {
      {"claude", "Claude", false, "Q6L2SF6YDW", "com.anthropic.claudefordesktop", true},
      {"claude-code", "Claude Code", false, "Q6L2SF6YDW", "com.anthropic.claude-code", true},
      {"codex", "Codex CLI", false, "2DC432GLL2", "codex", true},
      {"cursor", "Cursor", false, "VDXQ22DGB9", "com.todesktop.230313mzl4w4u92", true},
      {"antigravity", "Antigravity", false, "EQHXZ8M8AV", "com.google.antigravity", true},
      {"copilot", "GitHub Copilot CLI", false, "VEKTX9H2N7", "copilot", true},
      {"copilot-runtime", "GitHub Copilot (VS Code)", false, "UBF8T346G9", "copilot-runtime", true},
  };
  return entries;
}

MatchResult MatchBundledApp(std::string_view path, const std::optional<std::string>& signing_id,
                            const std::optional<std::string>& team_id) {
  std::string name(LastComponent(path));
  if (name.size() >= 4 && Lower(name.substr(name.size() - 4)) == ".exe") name.resize(name.size() - 4);
  name = Lower(name);
  const auto& entries = BundledEntries();
  if (signing_id && team_id && !signing_id->empty() && !team_id->empty()) {
    const BundledAppEntry* remembered = nullptr;
    for (const auto& e : entries) {
      if (!e.enabled || !e.team_id || !e.signing_id || e.team_id->empty() || e.signing_id->empty()) continue;
      if (*e.team_id != *team_id || *e.signing_id != *signing_id) continue;
      if (e.block) return {MatchKind::kSignature, e.name, true};
      if (!remembered) remembered = &e;
    }
    if (remembered) return {MatchKind::kSignature, remembered->name, remembered->block};
  }
  for (const auto& e : entries) {
    if (e.enabled && Lower(e.name) == name) return {MatchKind::kNameOnly, e.name, e.block};
  }
  return {};
}

}  // namespace vantorell::netfilter
