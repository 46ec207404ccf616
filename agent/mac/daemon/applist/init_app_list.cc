/*
 * Decides which known tool an executable is, and builds the lists that decision can be made from.
 * GetBundledInitAppList makes the built-in rows, ValidatedLocalAgents filters a policy's agents
 * against them, and MergeBundledWithDelta lays one list of rows over another, collapsing repeated
 * override names. InitAppList::Match then searches the entries it was constructed with, by
 * signature before name. The functions share no state, so each call works on its arguments or on a
 * new built-in list.
 */
#include "daemon/applist/init_app_list.h"

#include <map>
#include <optional>
#include <unordered_map>

#include "daemon/applist/local_policy_validation.h"
#include "daemon/core/base/logger.h"
#include "shared/json/json_text.h"

namespace vantorell::applist {

std::string InitAppList::ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string InitAppList::StripDotExe(std::string_view text) {
  // The length test comes first because size() - 4 would wrap on a shorter text. A text of just
  // ".exe" becomes empty.
  if (text.size() >= 4 && ToLower(text.substr(text.size() - 4)) == ".exe")
    return std::string(text.substr(0, text.size() - 4));
  return std::string(text);
}

InitAppListMatch InitAppList::Match(std::string_view exe_path, std::string_view team_id,
                                    std::string_view signing_id) const {
  size_t slash = exe_path.rfind('/');
  // A path without a slash is taken whole as the file name: "/opt/bin/Codex.EXE" and "Codex.EXE"
  // both give "codex".
  std::string_view file = slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
  const std::string match_name = ToLower(StripDotExe(file));

  // Both ids must be present to compare signatures; with either one missing, only the file name is
  // tried.
  if (!team_id.empty() && !signing_id.empty()) {
    const AppListEntry* first = nullptr;
    for (const AppListEntry& e : entries) {
      if (!e.enabled || !e.macos || e.macos->team_id.empty() || e.macos->signing_id.empty()) continue;
      if (e.macos->team_id != team_id || e.macos->signing_id != signing_id) continue;
      // A blocking entry wins wherever it stands among those with this signature, so an earlier
      // non-blocking one is only remembered until the loop ends.
      if (e.block) return {InitAppListMatch::kSignature, e.name, true};
      if (!first) first = &e;
    }
    if (first) return {InitAppListMatch::kSignature, first->name, false};
  }
  // Reached only when no signature matched. Here the first entry of that name decides, blocking or
  // not, so list order matters. An entry needs a macOS block, but its ids may be empty.
  for (const AppListEntry& e : entries) {
    if (e.enabled && e.macos && ToLower(e.name) == match_name) return {InitAppListMatch::kName, e.name, e.block};
  }
  return {};
}

std::vector<AppListEntry> GetBundledInitAppList() {
  struct Row {
    const char* name;
    const char* display;
    const char* team;
    const char* signing;
  };
  static constexpr Row kRows[] = {
      {"claude", "Claude", "Q6L2SF6YDW", "com.anthropic.claudefordesktop"},
      {"claude-code", "Claude Code", "Q6L2SF6YDW", "com.anthropic.claude-code"},
      {"codex", "Codex CLI", "2DC432GLL2", "codex"},
      {"cursor", "Cursor", "VDXQ22DGB9", "com.todesktop.230313mzl4w4u92"},
      {"antigravity", "Antigravity", "EQHXZ8M8AV", "com.google.antigravity"},
      {"copilot", "GitHub Copilot CLI", "VEKTX9H2N7", "copilot"},
      {"copilot-runtime", "GitHub Copilot (VS Code)", "UBF8T346G9", "copilot-runtime"},
  };
  std::vector<AppListEntry> out;
  out.reserve(std::size(kRows));
  for (const Row& r : kRows) {
    AppListEntry e;
    e.name = r.name;
    e.display_name = std::string(r.display);
    e.enabled = true;
    e.block = false;
    e.source = RuleSource::kVendor;
    e.macos = MacosBlock{r.team, r.signing};
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

struct ChosenIdentity {
  std::optional<MacosBlock> macos;
  std::optional<WindowsBlock> windows;
};

// Per name: the first macOS block with both ids, else the first present; the
// Windows block likewise by its subject.
void ChooseIdentity(const AppListEntry& row, ChosenIdentity& chosen, bool& macos_full, bool& windows_full) {
  // The full flags must persist across calls for one name. With rows holding a team id alone, then
  // both ids, then both again, the first is taken, the second replaces it and the third is
  // ignored.
  if (row.macos && !macos_full) {
    const bool full = !row.macos->team_id.empty() && !row.macos->signing_id.empty();
    if (full || !chosen.macos) chosen.macos = row.macos;
    macos_full = full;
  }
  if (row.windows && !windows_full) {
    const bool full = !row.windows->authenticode_subject.empty();
    if (full || !chosen.windows) chosen.windows = row.windows;
    windows_full = full;
  }
}

struct Collapsed {
  AppListEntry row;
  bool macos_full = false;
  bool windows_full = false;
  bool emitted = false;
};

}  // namespace

std::vector<AppListEntry> MergeBundledWithDelta(const std::vector<AppListEntry>& base,
                                                const std::vector<AppListEntry>& overrides) {
  std::vector<std::string> order;
  std::unordered_map<std::string, Collapsed> groups;
  for (const AppListEntry& o : overrides) {
    auto [it, fresh] = groups.try_emplace(o.name);
    Collapsed& g = it->second;
    if (fresh) {
      order.push_back(o.name);
      // The first row of a name supplies every field except block and the two identities, which
      // later rows can still change. That includes enabled.
      g.row = o;
      g.row.macos.reset();
      g.row.windows.reset();
    }
    // Once set, block stays set: rows with false, true, false give true.
    g.row.block = g.row.block || o.block;
    ChosenIdentity id{g.row.macos, g.row.windows};
    ChooseIdentity(o, id, g.macos_full, g.windows_full);
    g.row.macos = id.macos;
    g.row.windows = id.windows;
  }

  // Gathered before any output, since a merged row goes out at its name's first base row while the
  // complete ids may stand in a later one.
  std::unordered_map<std::string, ChosenIdentity> base_identity;
  {
    std::unordered_map<std::string, std::pair<bool, bool>> full;
    for (const AppListEntry& b : base) {
      auto& f = full[b.name];
      ChooseIdentity(b, base_identity[b.name], f.first, f.second);
    }
  }

  std::vector<AppListEntry> out;
  out.reserve(base.size() + order.size());
  for (const AppListEntry& b : base) {
    auto it = groups.find(b.name);
    if (it == groups.end()) {
      out.push_back(b);
      continue;
    }
    Collapsed& g = it->second;
    // A disabled override drops every base row of its name; an enabled one takes the place of the
    // first and drops the rest.
    if (!g.row.enabled || g.emitted) continue;
    AppListEntry row = g.row;
    const ChosenIdentity& bid = base_identity[b.name];
    // The base block is taken whole, so ids from two sources are never mixed: an override with
    // only a signing id gets both base ids. If the base has no block, the partial one stays.
    if ((!row.macos || row.macos->team_id.empty() || row.macos->signing_id.empty()) && bid.macos) row.macos = bid.macos;
    if ((!row.windows || row.windows->authenticode_subject.empty()) && bid.windows) row.windows = bid.windows;
    out.push_back(std::move(row));
    g.emitted = true;
  }
  // Walks the names in first-seen order, as iterating the unordered map would give no stable
  // order.
  for (const std::string& name : order) {
    Collapsed& g = groups[name];
    if (!g.emitted && g.row.enabled) {
      out.push_back(g.row);
      g.emitted = true;
    }
  }
  return out;
}

std::vector<AppListEntry> ValidatedLocalAgents(const PolicyDocument& policy, bool quiet) {
  const std::vector<AppListEntry> bundled = GetBundledInitAppList();
  std::vector<AppListEntry> kept;
  for (const AppListEntry& agent : policy.agents) {
    // With one agent per check, a name repeated within the policy is not seen here;
    // MergeBundledWithDelta collapses such rows.
    PolicyDocument scratch;  // only this agent, default_action "log"
    scratch.agents.push_back(agent);
    ValidationError e = ValidateAgentsAgainstBundled(scratch, bundled);
    if (e.ok) {
      kept.push_back(agent);
    } else if (!quiet) {
      log_printf("init: dropping invalid local agent '%s' (%s)\n", agent.name.c_str(), e.message.c_str());
    }
  }
  return kept;
}

std::string SerializeBundledInitAppListJson(uint64_t daemon_epoch_ns) {
  json::JsonWriter w;
  w.BeginObject();
  w.Key("schema_version").Int(1);
  w.Key("daemon_epoch_ns").Uint(daemon_epoch_ns);
  w.Key("entries").BeginArray();
  for (const AppListEntry& e : GetBundledInitAppList()) {
    w.BeginObject();
    w.Key("name").String(e.name);
    // Falls back to the plain name when no display name is set, so the key is always written.
    w.Key("display_name").String(e.display_name ? *e.display_name : e.name);
    w.Key("source").String(e.source == RuleSource::kOrg ? "org" : e.source == RuleSource::kLocal ? "local" : "vendor");
    w.Key("block").Bool(e.block);
    w.Key("enabled").Bool(e.enabled);
    w.Key("platform_relevant").Bool(e.macos.has_value());
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

}  // namespace vantorell::applist
