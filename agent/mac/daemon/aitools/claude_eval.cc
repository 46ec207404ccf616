/*
 * Works out which Claude Code settings take effect and reports the risky ones, then hands the MCP
 * server tables to the parser. Each settings document becomes a Layer, and the managed sources are
 * first folded into a single one. EvaluateContext takes the layers in falling precedence (managed,
 * local, project, user) and charges a finding to the layer that decided it. For a user it runs
 * once without a project and then once for each project.
 */
#include "daemon/aitools/claude_eval.h"

#include <algorithm>
#include <set>

#include "daemon/aitools/mcp_servers.h"

namespace vantorell::aitools {
namespace {

// An unset optional means the layer is silent and a lower one may decide; a value of false is a
// decision and hides lower layers. Findings from the layer are charged to unit.
struct Layer {
  Unit unit;
  std::optional<std::string> defaultMode;
  std::optional<std::string> disableBypassPermissionsMode;
  std::optional<bool> skipDangerousModePermissionPrompt;
  std::optional<bool> enableAllProjectMcpServers;
  std::vector<std::string> allow, deny, ask, disabledMcpjsonServers;
};

// has_settings ignores the two control keys, so a source holding only managedSourcesBehavior can
// choose how sources combine without counting as settings itself.
struct ManagedSource {
  Layer layer;
  bool has_settings = false;
  bool has_behavior_key = false;
  std::optional<std::string> behavior;
};

void Append(std::vector<std::string>& to, std::vector<std::string> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Applied document after document, later scalar values replace earlier ones while the lists grow.
// The order of the documents therefore matters for the scalars.
void Overlay(Layer& l, const JsonValue* d) {
  if (auto v = StringAt(d, {"permissions", "defaultMode"})) l.defaultMode = v;
  if (auto v = StringAt(d, {"permissions", "disableBypassPermissionsMode"})) l.disableBypassPermissionsMode = v;
  if (auto v = BoolAt(d, {"skipDangerousModePermissionPrompt"})) l.skipDangerousModePermissionPrompt = v;
  if (auto v = BoolAt(d, {"enableAllProjectMcpServers"})) l.enableAllProjectMcpServers = v;
  Append(l.allow, StringsAt(d, {"permissions", "allow"}));
  Append(l.deny, StringsAt(d, {"permissions", "deny"}));
  Append(l.ask, StringsAt(d, {"permissions", "ask"}));
  Append(l.disabledMcpjsonServers, StringsAt(d, {"disabledMcpjsonServers"}));
}

ManagedSource Source(const std::vector<DocPtr>& docs) {
  ManagedSource s;
  s.layer.unit = ManagedUnit(Tool::claude_code);
  for (const auto& doc : docs) {
    if (!doc) continue;
    const JsonValue* d = Root(doc);
    Overlay(s.layer, d);
    for (auto it = d->MemberBegin(); it != d->MemberEnd(); ++it) {
      std::string_view k(it->name.GetString(), it->name.GetStringLength());
      // A key with a null value does not make the source count as having settings.
      if (!it->value.IsNull() && k != "managedSourcesBehavior" && k != "wslInheritsWindowsSettings")
        s.has_settings = true;
    }
    const JsonValue* b = Member(d, "managedSourcesBehavior");
    if (b && !b->IsNull()) s.has_behavior_key = true;
    if (b && b->IsString()) s.behavior = ToString(*b);
  }
  return s;
}

// The preferences come before the files. Without merging, the first source with settings is used
// alone and the other is ignored; with merging, the other adds to it.
Layer ManagedTier(const ClaudeManagedInput& in) {
  std::vector<ManagedSource> sources;
  if (in.prefs) sources.push_back(Source({in.prefs}));
  sources.push_back(Source(in.files));
  bool merge = false;
  for (const auto& s : sources) {
    // The first source that says anything settles the merge question, even if it does not mention
    // the behavior key; a "merge" in a later source is then not looked at.
    if (s.has_settings || s.has_behavior_key) {
      merge = s.behavior && *s.behavior == "merge";
      break;
    }
  }
  Layer tier;
  tier.unit = ManagedUnit(Tool::claude_code);
  bool started = false;
  for (const auto& s : sources) {
    if (!s.has_settings) continue;
    if (!started) {
      tier = s.layer;
      started = true;
      if (!merge) break;
      continue;
    }
    const Layer& l = s.layer;
    // The earlier source keeps its value, including false; the later one only fills a gap.
    if (!tier.skipDangerousModePermissionPrompt)
      tier.skipDangerousModePermissionPrompt = l.skipDangerousModePermissionPrompt;
    if (!tier.enableAllProjectMcpServers) tier.enableAllProjectMcpServers = l.enableAllProjectMcpServers;
    // Here the stricter value wins whatever the order: "disable" from a later source replaces what
    // the tier holds.
    if (l.disableBypassPermissionsMode && *l.disableBypassPermissionsMode == "disable")
      tier.disableBypassPermissionsMode = l.disableBypassPermissionsMode;
    tier.allow.insert(tier.allow.end(), l.allow.begin(), l.allow.end());
    tier.deny.insert(tier.deny.end(), l.deny.begin(), l.deny.end());
    tier.ask.insert(tier.ask.end(), l.ask.begin(), l.ask.end());
    tier.disabledMcpjsonServers.insert(tier.disabledMcpjsonServers.end(), l.disabledMcpjsonServers.begin(),
                                       l.disabledMcpjsonServers.end());
  }
  return tier;
}

constexpr std::string_view kInterpreters[] = {"sh",   "bash", "zsh",  "python", "python3",
                                              "node", "ruby", "perl", "curl",   "wget"};

// Matches an interpreter followed by nothing but a wildcard. "Bash(python3:*)" leaves
// "python3:*)", 10 characters, which fits python3 (7 + 3) but not python (6 + 3). The returned
// view points into kInterpreters, so it stays valid after the entry is gone.
std::optional<std::string_view> Interpreter(std::string_view e) {
  if (e.substr(0, 5) != "Bash(") return std::nullopt;
  std::string_view rest = e.substr(5);
  for (auto name : kInterpreters) {
    if (rest.size() == name.size() + 3 && rest.substr(0, name.size()) == name) {
      std::string_view tail = rest.substr(name.size());
      if (tail == " *)" || tail == ":*)") return name;
    }
  }
  return std::nullopt;
}

bool IsWholeShell(const std::string& e) { return e == "Bash" || e == "Bash(*)"; }

// M is required; L, P and U may be null when the context has no such layer.
void EvaluateContext(const Layer& M, const Layer* L, const Layer* P, const Layer* U, bool trusted,
                     const std::string& version, ScanResult& r) {
  bool bypass_disabled = M.disableBypassPermissionsMode && *M.disableBypassPermissionsMode == "disable";
  // Only the managed and user layers are asked. A managed mode of any other value hides a user's
  // "bypassPermissions", so nothing is reported.
  const Layer* deciding = M.defaultMode ? &M : (U && U->defaultMode ? U : nullptr);
  if (deciding && *deciding->defaultMode == "bypassPermissions" && !bypass_disabled)
    AddFinding(r, deciding->unit, kClaudeBypassPermissions, Severity::high, version);

  deciding = nullptr;
  // The project layer is left out of this search, and the first layer with a value ends it, even
  // if that value is false.
  for (const Layer* l : {&M, L, U})
    if (l && l->skipDangerousModePermissionPrompt) {
      deciding = l;
      break;
    }
  if (deciding && *deciding->skipDangerousModePermissionPrompt && !bypass_disabled)
    AddFinding(r, deciding->unit, kClaudeBypassAccepted, Severity::medium, version);

  const Layer* layers[] = {&M, L, P, U};
  bool whole_restricted = false;
  std::set<std::string_view> restricted;
  // Restrictions are gathered from every layer, an untrusted project included, before any allow
  // entry is judged. A deny of "Bash(curl:*)" thus cancels an allow of "Bash(curl *)", as both
  // reduce to curl.
  for (const Layer* l : layers) {
    if (!l) continue;
    for (const auto* list : {&l->deny, &l->ask})
      for (const auto& e : *list) {
        if (IsWholeShell(e)) whole_restricted = true;
        if (auto i = Interpreter(e)) restricted.insert(*i);
      }
  }
  if (!whole_restricted) {
    for (const Layer* l : layers) {
      // An untrusted project's allow entries grant nothing, though its deny and ask entries were
      // counted above.
      if (!l || (l == P && !trusted)) continue;
      // These flags limit each layer to one finding of each kind, however many entries match.
      bool any = false, interp = false;
      for (const auto& e : l->allow) {
        if (IsWholeShell(e)) {
          if (!any) AddFinding(r, l->unit, kClaudeAllowAnyShell, Severity::high, version);
          any = true;
        } else if (auto i = Interpreter(e); i && !restricted.count(*i)) {
          if (!interp) AddFinding(r, l->unit, kClaudeAllowInterpreter, Severity::medium, version);
          interp = true;
        }
        if (any && interp) break;
      }
    }
  }

  deciding = nullptr;
  if (trusted) {
    for (const Layer* l : layers)
      if (l && l->enableAllProjectMcpServers) {
        deciding = l;
        break;
      }
  } else {
    // Without trust the local and project layers have no say, so the search goes from managed
    // straight to user.
    deciding = M.enableAllProjectMcpServers ? &M : (U && U->enableAllProjectMcpServers ? U : nullptr);
  }
  if (deciding && *deciding->enableAllProjectMcpServers)
    AddFinding(r, deciding->unit, kClaudeAllProjectMcp, Severity::medium, version);
}

void AddServers(const JsonValue* doc, const Unit& unit, const std::vector<std::string>& excluded, ScanResult& r) {
  const JsonValue* table = Member(doc, "mcpServers");
  if (!doc || !table) return;
  // However many entries were bad, the unit gets a single invalid_entry error from this call.
  if (AddParsedServers(r, ParseClaudeServers(table, unit, excluded)) > 0) AddError(r, unit, ErrCode::invalid_entry);
}

// A missing document still gives a layer with its unit, so callers can charge servers to it.
Layer UnitLayer(Unit unit, const DocPtr& doc) {
  Layer l;
  l.unit = std::move(unit);
  if (doc) Overlay(l, Root(doc));
  return l;
}

}  // namespace

void EvaluateClaudeManaged(const ClaudeManagedInput& in, const std::string& version, ScanResult& r,
                           const StopPredicate& stop) {
  if (Stopped(stop, r)) return;
  Layer M = ManagedTier(in);
  EvaluateContext(M, nullptr, nullptr, nullptr, false, version, r);
  if (Stopped(stop, r)) return;
  AddServers(Root(in.mcp), ManagedUnit(Tool::claude_code), {}, r);
}

void EvaluateClaudeUser(const ClaudeManagedInput& managed, const ClaudeUserInput& in, const std::string& version,
                        ScanResult& r, const StopPredicate& stop) {
  if (Stopped(stop, r)) return;
  Layer M = ManagedTier(managed);
  Layer U = UnitLayer(MakeUnit(Tool::claude_code, in.user, Origin::user, ""), in.settings);
  EvaluateContext(M, nullptr, nullptr, &U, false, version, r);
  if (Stopped(stop, r)) return;
  AddServers(Root(in.state), U.unit, {}, r);
  for (const auto& p : in.projects) {
    if (Stopped(stop, r)) return;
    Layer L = UnitLayer(MakeUnit(Tool::claude_code, in.user, Origin::local, p.path), p.local);
    Layer P = UnitLayer(MakeUnit(Tool::claude_code, in.user, Origin::project, p.path), p.settings);
    // M and U take part again for every project, so the same managed or user finding can reach
    // AddFinding repeatedly.
    EvaluateContext(M, &L, &P, &U, p.trusted, version, r);
    // Servers from the project entries belong to the local unit and are added without exclusions;
    // those gathered below apply only to the project's own MCP document.
    for (const JsonValue* e : p.entries) AddServers(e, L.unit, {}, r);
    std::vector<std::string> excluded;
    for (const Layer* l : {&M, &L, &P, &U})
      excluded.insert(excluded.end(), l->disabledMcpjsonServers.begin(), l->disabledMcpjsonServers.end());
    bool all_present = !p.entries.empty() &&
                       std::all_of(p.entries.begin(), p.entries.end(), [](const JsonValue* e) { return e != nullptr; });
    // A name disabled in the entries counts only if all of them disable it: {a, b} and {b, c}
    // exclude just b. One absent entry disables nothing, so the whole step is skipped.
    if (all_present) {
      std::set<std::string> common;
      bool first = true;
      for (const JsonValue* e : p.entries) {
        auto names = StringsAt(e, {"disabledMcpjsonServers"});
        std::set<std::string> these(names.begin(), names.end());
        // The first set seeds the intersection; starting from an empty one would always end empty.
        if (first) {
          common = std::move(these);
          first = false;
        } else {
          std::set<std::string> keep;
          std::set_intersection(common.begin(), common.end(), these.begin(), these.end(),
                                std::inserter(keep, keep.begin()));
          common = std::move(keep);
        }
      }
      excluded.insert(excluded.end(), common.begin(), common.end());
    }
    if (Stopped(stop, r)) return;
    AddServers(Root(p.mcp), P.unit, excluded, r);
  }
}

}  // namespace vantorell::aitools
