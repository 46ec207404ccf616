/*
 * Evaluates Codex configuration as a stack of layers, highest precedence first, and collects its
 * MCP servers. Index reads the server tables once per document, Build orders the layers for one
 * context, and Evaluate turns a stack plus the requirements into hits. Emit charges hits to the
 * layer that caused them, while EmitProfile reports only what a profile adds. The user pass judges
 * every context first, then adds servers, and records errors last, since an invalid entry in one
 * document also affects units that build on it.
 */
#include "daemon/aitools/codex_eval.h"

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "daemon/aitools/mcp_servers.h"

namespace vantorell::aitools {
namespace {

// Both caps hold per document; the tool cap is shared by all servers of that document, not granted
// to each.
constexpr size_t kMaxIndexedServers = 2000;
constexpr size_t kMaxIndexedTools = 2000;

// The pointers refer into the parsed document, which must outlive the index.
struct ServerKeys {
  const JsonValue* command = nullptr;
  const JsonValue* url = nullptr;
  const JsonValue* enabled = nullptr;
  const JsonValue* default_mode = nullptr;
  // True for "approve", false for any other mode. A false entry matters too: it stops lower layers
  // from approving that tool.
  std::map<std::string, bool> tools;
};

struct ServerIndex {
  std::map<std::string, ServerKeys> servers;
  bool truncated = false;
};

struct Layer {
  const JsonValue* doc = nullptr;
  Unit unit;
  // Used to pick the unit a hit is charged to, not to order the stack: 0 machine, 1 user, 2
  // profile, 3 project.
  int32_t rank = 0;
  std::shared_ptr<const ServerIndex> index;
};

struct Hit {
  const char* check;
  Severity severity;
  Unit unit;
};

// Returns an empty index, never null, when the table is missing or not an object; Evaluate
// dereferences it unchecked.
std::shared_ptr<const ServerIndex> Index(const JsonValue* doc) {
  auto idx = std::make_shared<ServerIndex>();
  const JsonValue* table = Member(doc, "mcp_servers");
  if (!table || !table->IsObject()) return idx;
  size_t seen = 0, tools_read = 0;
  for (auto it = table->MemberBegin(); it != table->MemberEnd(); ++it) {
    // Reached only if another entry exists, so a table of exactly 2000 is not truncated. Invalid
    // entries count as well, because seen grows before the validity test.
    if (seen == kMaxIndexedServers) {
      idx->truncated = true;
      break;
    }
    ++seen;
    std::string_view name(it->name.GetString(), it->name.GetStringLength());
    const JsonValue& e = it->value;
    if (!CodexEntryValid(name, e)) continue;
    ServerKeys k;
    k.command = Member(&e, "command");
    k.url = Member(&e, "url");
    k.enabled = Member(&e, "enabled");
    k.default_mode = Member(&e, "default_tools_approval_mode");
    bool stop_after = false;
    if (const JsonValue* tools = Member(&e, "tools")) {
      for (auto t = tools->MemberBegin(); t != tools->MemberEnd(); ++t) {
        if (tools_read == kMaxIndexedTools) {
          idx->truncated = true;
          // Leaving both loops at once would lose this server, so it is stored with the tools read
          // so far and the outer loop ends afterwards.
          stop_after = true;
          break;
        }
        ++tools_read;
        std::string tname = ToString(t->name);
        const JsonValue* mode = Member(&t->value, "approval_mode");
        // For a repeated tool name the last one wins, so an entry without a mode also erases what
        // an earlier one set.
        if (!mode)
          k.tools.erase(tname);
        else
          k.tools[tname] = mode->IsString() && ToString(*mode) == "approve";
      }
    }
    idx->servers[std::string(name)] = std::move(k);
    if (stop_after) break;
  }
  return idx;
}

Layer Indexed(const JsonValue* doc, Unit unit, int32_t rank) {
  return Layer{doc, std::move(unit), rank, Index(doc)};
}

bool IsString(const JsonValue* v, std::string_view text) {
  return v && v->IsString() && std::string_view(v->GetString(), v->GetStringLength()) == text;
}

// A missing or non-array value restricts nothing and gives false, whereas an empty array allows
// nothing and gives true.
bool ArrayLacks(const JsonValue* v, std::string_view text) {
  if (!v || !v->IsArray()) return false;
  for (const auto& e : v->GetArray())
    if (IsString(&e, text)) return false;
  return true;
}

// On equal rank the first argument wins, so callers put the preferred layer first.
const Layer* Higher(const Layer* a, const Layer* b) {
  if (!b) return a;
  if (!a) return b;
  return a->rank >= b->rank ? a : b;
}

// Presence decides, not validity: a higher layer with a value of the wrong type still hides the
// layers below it.
const Layer* FirstWith(const std::vector<const Layer*>& layers, std::string_view key) {
  for (const Layer* l : layers)
    if (Member(l->doc, key)) return l;
  return nullptr;
}

// Both lists must be ordered highest precedence first. The result holds at most two hits, one
// about access and one about MCP approval.
std::vector<Hit> Evaluate(const std::vector<const Layer*>& stack, const std::vector<const Layer*>& reqs) {
  std::vector<Hit> hits;
  const Layer* F = nullptr;
  bool full = false;
  // sandbox_mode anywhere in the stack overrules default_permissions, even when the latter sits in
  // a higher layer.
  bool sandbox_case = FirstWith(stack, "sandbox_mode") != nullptr;
  if (sandbox_case) {
    F = FirstWith(stack, "sandbox_mode");
    full = IsString(Member(F->doc, "sandbox_mode"), "danger-full-access");
  } else if ((F = FirstWith(stack, "default_permissions"))) {
    full = IsString(Member(F->doc, "default_permissions"), ":danger-full-access");
  }
  const Layer* A = FirstWith(stack, "approval_policy");
  const JsonValue* approval = A ? Member(A->doc, "approval_policy") : nullptr;
  bool never = IsString(approval, "never");
  bool never_forbidden = false;
  if (const Layer* r = FirstWith(reqs, "allowed_approval_policies"))
    never_forbidden = ArrayLacks(Member(r->doc, "allowed_approval_policies"), "never");
  if (sandbox_case) {
    if (const Layer* r = FirstWith(reqs, "allowed_sandbox_modes"))
      if (ArrayLacks(Member(r->doc, "allowed_sandbox_modes"), "danger-full-access")) full = false;
  } else if (const Layer* r = FirstWith(reqs, "allowed_permission_profiles")) {
    const JsonValue* t = Member(r->doc, "allowed_permission_profiles");
    if (t->IsObject()) {
      const JsonValue* v = Member(t, ":danger-full-access");
      // The profile must be listed as exactly true to remain possible; a missing or false entry
      // rules it out.
      if (!(v && v->IsBool() && v->GetBool())) full = false;
    }
  }
  if (full && !never_forbidden && never) {
    // Two settings must meet for this hit, so the higher-ranked layer is charged: with full access
    // from the user (1) and "never" from a profile (2), it is the profile.
    hits.push_back({kCodexNoApprovalFullAccess, Severity::high, Higher(F, A)->unit});
  } else if (full) {
    // The approval layer shares the charge only if it names a policy other than "never"; otherwise
    // the access layer stands alone.
    const Layer* at = (approval && approval->IsString() && !never) ? Higher(F, A) : F;
    hits.push_back({kCodexFullAccess, Severity::medium, at->unit});
  }

  // A sorted set makes the walk independent of document order, so ties between servers go to the
  // first name.
  std::set<std::string> names;
  for (const Layer* l : stack)
    for (const auto& kv : l->index->servers) names.insert(kv.first);
  const Layer* choice = nullptr;
  for (const auto& name : names) {
    std::vector<std::pair<const Layer*, const ServerKeys*>> holders;
    for (const Layer* l : stack) {
      auto it = l->index->servers.find(name);
      if (it != l->index->servers.end()) holders.emplace_back(l, &it->second);
    }
    bool any_command = false, any_url = false;
    for (auto& h : holders) {
      any_command |= h.second->command != nullptr;
      any_url |= h.second->url != nullptr;
    }
    // Across all layers a server needs exactly one kind of definition. A command in the user layer
    // and a url in the project layer make it neither, and it is skipped.
    if (any_command == any_url) continue;
    const Layer* D = nullptr;
    const JsonValue* def = nullptr;
    for (auto& h : holders) {
      const JsonValue* v = any_command ? h.second->command : h.second->url;
      if (v) {
        D = h.first;
        def = v;
        break;
      }
    }
    // An unusable value in the highest defining layer ends the matter; lower layers are not tried.
    if (!def || !def->IsString() || def->GetStringLength() == 0) continue;
    bool skip = false;
    for (auto& h : holders) {
      // The first layer that mentions enabled decides. Anything but true drops the server, while
      // true can move the charge up to that layer, since it is needed for the server to run.
      if (!h.second->enabled) continue;
      if (!(h.second->enabled->IsBool() && h.second->enabled->GetBool()))
        skip = true;
      else
        D = Higher(D, h.first);
      break;
    }
    if (skip) continue;
    std::vector<const Layer*> candidates;
    for (auto& h : holders) {
      // Only the topmost default mode counts, so another value there hides an "approve" further
      // down.
      if (h.second->default_mode) {
        if (IsString(h.second->default_mode, "approve")) candidates.push_back(h.first);
        break;
      }
    }
    // A layer becomes a candidate if it approves a tool that no higher layer mentions. With read
    // false above, read true below does not count, but write true below does.
    for (size_t i = 0; i < holders.size(); ++i) {
      for (const auto& [tool, approve] : holders[i].second->tools) {
        if (!approve) continue;
        bool listed_earlier = false;
        for (size_t j = 0; j < i && !listed_earlier; ++j) listed_earlier = holders[j].second->tools.count(tool) > 0;
        if (!listed_earlier) {
          candidates.push_back(holders[i].first);
          break;
        }
      }
    }
    if (candidates.empty()) continue;
    const Layer* approving = nullptr;
    for (const Layer* c : candidates)
      if (!approving || c->rank > approving->rank) approving = c;
    // An approval needs a running server, so the charge goes to the higher of the approving and
    // the defining layer. Across servers the highest rank is kept, giving one hit in total.
    choice = Higher(choice, Higher(approving, D));
  }
  if (choice) hits.push_back({kCodexMcpAutoApprove, Severity::medium, choice->unit});
  return hits;
}

void Emit(const std::vector<Hit>& hits, const std::string& version, ScanResult& r) {
  for (const auto& h : hits) AddFinding(r, h.unit, h.check, h.severity, version);
}

// Compares by check name alone. If the baseline has kCodexFullAccess and the profile adds "never",
// the new kCodexNoApprovalFullAccess is reported, charged to the profile whichever layer the hit
// names.
void EmitProfile(const std::vector<Hit>& hits, const std::vector<Hit>& baseline, const Unit& profile,
                 const std::string& version, ScanResult& r) {
  for (const auto& h : hits) {
    bool in_base = false;
    for (const auto& b : baseline) in_base |= std::string_view(b.check) == h.check;
    if (!in_base) AddFinding(r, profile, h.check, h.severity, version);
  }
}

// Returns whether entries were invalid and leaves the error to the caller, because the user pass
// records errors only after all servers are in.
bool AddServers(const JsonValue* doc, const Unit& unit, ScanResult& r) {
  const JsonValue* table = Member(doc, "mcp_servers");
  if (!doc || !table) return false;
  return AddParsedServers(r, ParseCodexServers(table, unit)) > 0;
}

// Parses only to count, adding nothing to the result, so the unit passed does not matter.
bool CountsInvalid(const JsonValue* doc) {
  const JsonValue* table = Member(doc, "mcp_servers");
  if (!doc || !table) return false;
  return ParseCodexServers(table, ManagedUnit(Tool::codex)).invalid > 0;
}

bool Err(ScanResult& r, const Unit& unit) { return AddError(r, unit, ErrCode::invalid_entry); }

std::vector<Layer> MachineHead(const CodexMachineInput& in) {
  std::vector<Layer> out;
  for (const DocPtr* d : {&in.prefs_config, &in.managed_config})
    if (*d) out.push_back(Indexed(Root(*d), ManagedUnit(Tool::codex), 0));
  return out;
}

std::vector<Layer> Requirements(const CodexMachineInput& in) {
  std::vector<Layer> out;
  for (const DocPtr* d : {&in.prefs_requirements, &in.requirements})
    if (*d) out.push_back(Indexed(Root(*d), ManagedUnit(Tool::codex), 0));
  return out;
}

// The pointers refer to the elements of v, so v must neither grow nor go away while they are in
// use.
std::vector<const Layer*> Ptrs(const std::vector<Layer>& v) {
  std::vector<const Layer*> out;
  for (const auto& l : v) out.push_back(&l);
  return out;
}

// This order is the precedence: machine head, project, profile, then the user and machine configs
// of the tail.
std::vector<const Layer*> Build(const std::vector<Layer>& head, const Layer* project, const Layer* profile,
                                const std::vector<Layer>& tail) {
  std::vector<const Layer*> s = Ptrs(head);
  if (project) s.push_back(project);
  if (profile) s.push_back(profile);
  for (const auto& l : tail) s.push_back(&l);
  return s;
}

bool AnyTruncated(std::initializer_list<const std::vector<Layer>*> groups) {
  for (const auto* g : groups)
    for (const auto& l : *g)
      if (l.index->truncated) return true;
  return false;
}

}  // namespace

std::vector<std::string> CodexProjectPaths(const JsonValue* config, bool trusted_only) {
  std::vector<std::string> out;
  const JsonValue* projects = Member(config, "projects");
  if (!projects || !projects->IsObject()) return out;
  for (auto it = projects->MemberBegin(); it != projects->MemberEnd(); ++it) {
    if (trusted_only && !IsString(Member(&it->value, "trust_level"), "trusted")) continue;
    out.push_back(ToString(it->name));
  }
  return out;
}

void EvaluateCodexMachine(const CodexMachineInput& in, const std::string& version, ScanResult& r,
                          const StopPredicate& stop) {
  if (Stopped(stop, r)) return;
  std::vector<Layer> layers = MachineHead(in);
  if (in.config) layers.push_back(Indexed(Root(in.config), ManagedUnit(Tool::codex), 0));
  std::vector<Layer> reqs = Requirements(in);
  // Requirements are left out of this check, since Evaluate reads them through doc and not through
  // the capped index.
  if (AnyTruncated({&layers})) r.complete = false;
  Emit(Evaluate(Ptrs(layers), Ptrs(reqs)), version, r);
  for (const DocPtr* d : {&in.prefs_config, &in.managed_config, &in.config}) {
    if (Stopped(stop, r)) return;
    if (AddServers(Root(*d), ManagedUnit(Tool::codex), r)) Err(r, ManagedUnit(Tool::codex));
  }
}

void EvaluateCodexUser(const CodexMachineInput& machine, const CodexUserInput& in, const std::string& version,
                       ScanResult& r, const StopPredicate& stop) {
  if (Stopped(stop, r)) return;
  std::vector<Layer> head = MachineHead(machine);
  std::vector<Layer> profiles, projects, tail;
  for (const auto& p : in.profiles)
    if (p.doc) profiles.push_back(Indexed(Root(p.doc), MakeUnit(Tool::codex, in.user, Origin::profile, p.name), 2));
  for (const auto& p : in.projects)
    if (p.doc) projects.push_back(Indexed(Root(p.doc), MakeUnit(Tool::codex, in.user, Origin::project, p.name), 3));
  if (in.config) tail.push_back(Indexed(Root(in.config), MakeUnit(Tool::codex, in.user, Origin::user, ""), 1));
  if (machine.config) tail.push_back(Indexed(Root(machine.config), ManagedUnit(Tool::codex), 0));
  if (AnyTruncated({&head, &profiles, &projects, &tail})) r.complete = false;
  std::vector<Layer> req_layers = Requirements(machine);
  auto reqs = Ptrs(req_layers);

  if (Stopped(stop, r)) return;
  std::vector<Hit> base = Evaluate(Build(head, nullptr, nullptr, tail), reqs);
  Emit(base, version, r);
  for (const auto& prof : profiles) {
    if (Stopped(stop, r)) return;
    EmitProfile(Evaluate(Build(head, nullptr, &prof, tail), reqs), base, prof.unit, version, r);
  }
  for (const auto& proj : projects) {
    if (Stopped(stop, r)) return;
    std::vector<Hit> hits = Evaluate(Build(head, &proj, nullptr, tail), reqs);
    Emit(hits, version, r);
    // The baseline is this project's own hits, not base, so a profile is charged only for what it
    // adds inside the project.
    for (const auto& prof : profiles)
      EmitProfile(Evaluate(Build(head, &proj, &prof, tail), reqs), hits, prof.unit, version, r);
  }

  if (Stopped(stop, r)) return;
  Unit user_unit = MakeUnit(Tool::codex, in.user, Origin::user, "");
  bool user_invalid = AddServers(Root(in.config), user_unit, r);
  // Machine documents lie beneath the user's setup, so their invalid entries mark the user too,
  // without their servers being added again.
  for (const DocPtr* d : {&machine.prefs_config, &machine.managed_config, &machine.config})
    user_invalid = CountsInvalid(Root(*d)) || user_invalid;
  // One flag is pushed per input, even for a missing document, so the flags share indices with
  // in.profiles and in.projects. The layer vectors above skip missing documents and do not.
  std::vector<bool> profile_invalid, project_invalid;
  for (const auto& p : in.profiles) {
    if (Stopped(stop, r)) return;
    profile_invalid.push_back(AddServers(Root(p.doc), MakeUnit(Tool::codex, in.user, Origin::profile, p.name), r));
  }
  for (const auto& p : in.projects) {
    if (Stopped(stop, r)) return;
    project_invalid.push_back(AddServers(Root(p.doc), MakeUnit(Tool::codex, in.user, Origin::project, p.name), r));
  }
  if (Stopped(stop, r)) return;
  bool any_project_invalid = false;
  for (bool b : project_invalid) any_project_invalid |= b;
  // A false result from Err ends the recording of errors here and in the loops below.
  if (user_invalid && !Err(r, user_unit)) return;
  for (size_t i = 0; i < in.profiles.size(); ++i) {
    // Errors spread by context: a bad user or machine document marks every profile and project,
    // and one bad project marks itself and every profile. A bad profile marks only itself.
    if (user_invalid || any_project_invalid || profile_invalid[i])
      if (!Err(r, MakeUnit(Tool::codex, in.user, Origin::profile, in.profiles[i].name))) return;
  }
  for (size_t i = 0; i < in.projects.size(); ++i) {
    if (user_invalid || project_invalid[i])
      if (!Err(r, MakeUnit(Tool::codex, in.user, Origin::project, in.projects[i].name))) return;
  }
}

}  // namespace vantorell::aitools
