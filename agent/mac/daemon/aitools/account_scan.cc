/*
 * Scans one account's AI tool settings and hands them to the per-tool evaluators. ScanAccount
 * opens the home directory, loads the user-level files, and merges the projects named in the
 * Claude and Codex files into one list, then loads the files of each project. Load errors are
 * recorded on the units they affect before evaluation starts. The FileAccess budget is shared by
 * all loads, and ScanResult gathers errors along with a `complete` flag that is cleared when part
 * of the picture may be lacking.
 */
#include <map>

#include "daemon/aitools/scan.h"

namespace vantorell::aitools {

// The result has three shapes: not present with no error, present with an error and no doc, or
// present with a doc. A null `dir` counts as absent.
LoadedDoc Load(FileAccess& fa, Dir* dir, std::string_view rel, Format format) {
  LoadedDoc out;
  if (!dir) return out;
  ReadResult r = dir->Read(rel);
  if (r.status == AccessStatus::absent) return out;
  out.present = true;
  if (r.status == AccessStatus::failed) {
    out.error = r.code;
    return out;
  }
  DocPtr doc = format == Format::toml    ? ParseTomlObject(r.content)
               : format == Format::jsonc ? ParseJsonObject(r.content, JsonDialect::lenient)
                                         : ParseJsonObject(r.content, JsonDialect::strict);
  if (!doc) {
    out.error = ErrCode::parse_error;
    return out;
  }
  // The size of the parsed tree is charged as well as the read. When the charge is refused the
  // tree is dropped, so the file counts as present but unusable.
  if (!fa.ChargeParsed(TreeBytes(*doc))) {
    out.error = ErrCode::budget;
    return out;
  }
  out.doc = std::move(doc);
  return out;
}

// A missing or null flag is well formed and simply means not accepted; a string such as "true" is
// not.
bool ClaudeEntryWellFormed(const JsonValue& v) {
  if (!v.IsObject()) return false;
  const JsonValue* t = Member(&v, "hasTrustDialogAccepted");
  return !t || t->IsNull() || t->IsBool();
}

// The match is exact, so "Trusted" is malformed. Unlike the Claude check, a null value is
// malformed here too, while a missing one is fine.
bool CodexEntryWellFormed(const JsonValue& v) {
  if (!v.IsObject()) return false;
  const JsonValue* t = Member(&v, "trust_level");
  if (!t) return true;
  if (!t->IsString()) return false;
  std::string s = ToString(*t);
  return s == "trusted" || s == "untrusted";
}

// Collects project names into `keys`, malformed ones included, and lists the bad ones again in
// `malformed`. A `projects` value that isn't an object hides an unknown number of projects, so the
// scan is marked incomplete.
void ProjectKeys(const DocPtr& doc, const std::function<bool(const JsonValue&)>& well_formed,
                 std::set<std::string>& keys, std::set<std::string>& malformed, ScanResult& result) {
  if (!doc) return;
  const JsonValue* projects = Member(Root(doc), "projects");
  if (!projects) return;
  if (!projects->IsObject()) {
    result.complete = false;
    return;
  }
  for (auto it = projects->MemberBegin(); it != projects->MemberEnd(); ++it) {
    std::string name = ToString(it->name);
    keys.insert(name);
    // When a name occurs twice, the last entry decides: a good one after a bad one clears the
    // mark, and the reverse sets it.
    if (well_formed(it->value))
      malformed.erase(name);
    else
      malformed.insert(name);
  }
}

namespace {

// One project directory under its merged key. `path` is the first spelling met and is used to open
// the directory, `key` names the project in units and evaluator input, and `claude_keys` keeps the
// spellings needed to look up the state entries again.
struct ListedProject {
  std::string key, path;
  std::vector<std::string> claude_keys;
  bool codex_trusted = false, claude_malformed = false, codex_malformed = false;
};

struct ProjectFiles : ListedProject {
  // Set only when opening the directory failed; a directory that is absent leaves this empty and
  // the documents unloaded.
  std::optional<ErrCode> dir_error;
  LoadedDoc claude_local, claude_settings, claude_mcp, codex_config, cursor_mcp, cursor_permissions, cursor_sandbox;
};

struct Profile {
  std::string name;
  LoadedDoc doc;
};

// Records `code` for each unit in order, stopping at the first refusal.
void RecordAll(ScanResult& r, const std::vector<Unit>& units, std::optional<ErrCode> code) {
  if (!code) return;
  for (const auto& u : units)
    if (!AddError(r, u, *code)) return;
}

}  // namespace

void ScanAccount(FileAccess& fa, const Account& account, const Machine& machine, const ToolVersions& versions,
                 ScanResult& r) {
  const std::string& user = account.name;
  const Unit claude_user = MakeUnit(Tool::claude_code, user, Origin::user, "");
  const Unit codex_user = MakeUnit(Tool::codex, user, Origin::user, "");
  const Unit cursor_user = MakeUnit(Tool::cursor, user, Origin::user, "");

  DirResult home = fa.OpenDir(account.home, OwnerRule{OwnerKind::owner_leaf, account.uid});
  // An account without a home directory has nothing to scan, so this is neither an error nor an
  // incomplete result.
  if (home.status == AccessStatus::absent) return;
  if (home.status == AccessStatus::failed) {
    for (const Unit* u : {&claude_user, &codex_user, &cursor_user})
      if (!AddError(r, *u, home.code)) break;
    r.complete = false;
    return;
  }
  Dir* hd = home.dir.get();
  LoadedDoc claude_settings = Load(fa, hd, ".claude/settings.json", Format::json);
  LoadedDoc claude_state = Load(fa, hd, ".claude.json", Format::json);
  LoadedDoc codex_config = Load(fa, hd, ".codex/config.toml", Format::toml);
  LoadedDoc cursor_mcp = Load(fa, hd, ".cursor/mcp.json", Format::jsonc);
  LoadedDoc cursor_permissions = Load(fa, hd, ".cursor/permissions.json", Format::jsonc);
  LoadedDoc cursor_sandbox = Load(fa, hd, ".cursor/sandbox.json", Format::jsonc);
  LoadedDoc cursor_cli = Load(fa, hd, ".cursor/cli-config.json", Format::jsonc);

  std::vector<Profile> profiles;
  constexpr std::string_view kSuffix = ".config.toml";
  ListResult listing = hd->List(".codex", kSuffix);
  if (listing.status == AccessStatus::failed) {
    AddError(r, codex_user, listing.code);
    r.complete = false;
  } else if (listing.status == AccessStatus::ok) {
    // A truncated listing is still used: the names that did arrive are loaded below, next to the
    // budget error.
    if (listing.truncated) {
      AddError(r, codex_user, ErrCode::budget);
      r.complete = false;
    }
    for (const auto& file : listing.names) {
      // Tested before adding, so exactly kMaxCodexProfiles profiles leave the result complete and
      // only a further file clears the flag.
      if (profiles.size() >= kMaxCodexProfiles) {
        r.complete = false;
        break;
      }
      // The profile name is the file name without its suffix: "work.config.toml" gives "work".
      std::string name = file.substr(0, file.size() - kSuffix.size());
      if (!ValidWireString(name, 1024)) continue;
      profiles.push_back({name, Load(fa, hd, ".codex/" + file, Format::toml)});
    }
  }

  // These two files name the projects. If either can't be used, projects may be missing from the
  // list, which the error alone wouldn't show.
  if (claude_state.error || codex_config.error) r.complete = false;

  std::set<std::string> claude_keys, claude_bad, codex_keys, codex_bad, codex_trusted;
  ProjectKeys(claude_state.doc, ClaudeEntryWellFormed, claude_keys, claude_bad, r);
  ProjectKeys(codex_config.doc, CodexEntryWellFormed, codex_keys, codex_bad, r);
  if (codex_config.doc)
    for (auto& p : CodexProjectPaths(Root(codex_config.doc), true)) codex_trusted.insert(std::move(p));

  // Names with the same PathKey fall into one entry, so a directory listed by both tools, or under
  // two spellings, is scanned once. The map also fixes the project order by key.
  std::map<std::string, ListedProject> merged;
  // The home directory itself is left out as a project, since its files are already loaded at user
  // level.
  auto acceptable = [&](const std::string& name) {
    return fa.WalkablePath(name) && !fa.SamePath(name, account.home) && ValidWireString(name, 1024);
  };
  for (const auto& name : claude_keys) {
    if (!acceptable(name)) continue;
    ListedProject& p = merged[fa.PathKey(name)];
    // Claude names are handled first, so their spelling is the one opened; a Codex name supplies
    // the path only where no Claude name did.
    if (p.path.empty()) p.path = name;
    p.claude_keys.push_back(name);
    if (claude_bad.count(name)) p.claude_malformed = true;
  }
  for (const auto& name : codex_keys) {
    if (!acceptable(name)) continue;
    ListedProject& p = merged[fa.PathKey(name)];
    if (p.path.empty()) p.path = name;
    // The flags only ever get set, so one trusted spelling and one malformed spelling of the same
    // directory leave both on the merged project.
    if (codex_trusted.count(name)) p.codex_trusted = true;
    if (codex_bad.count(name)) p.codex_malformed = true;
  }
  std::vector<ProjectFiles> projects;
  std::vector<ListedProject> listed;
  for (auto& [key, p] : merged) {
    // Projects past the limit are dropped in key order, and the result is marked incomplete.
    if (listed.size() >= kMaxListedProjects) {
      r.complete = false;
      break;
    }
    p.key = key;
    listed.push_back(std::move(p));
  }
  for (auto& lp : listed) {
    // Projects not reached when the budget runs out don't enter `projects`, so the steps below
    // don't see them.
    if (fa.BudgetExhausted()) break;
    ProjectFiles pf;
    // Moves the listed fields into the base part of `pf`; `lp` must not be read after this.
    static_cast<ListedProject&>(pf) = std::move(lp);
    DirResult d = fa.OpenDir(pf.path, OwnerRule{OwnerKind::owner_path, account.uid});
    if (d.status == AccessStatus::failed) {
      pf.dir_error = d.code;
    } else if (d.status == AccessStatus::ok) {
      Dir* pd = d.dir.get();
      pf.claude_local = Load(fa, pd, ".claude/settings.local.json", Format::json);
      pf.claude_settings = Load(fa, pd, ".claude/settings.json", Format::json);
      pf.claude_mcp = Load(fa, pd, ".mcp.json", Format::json);
      // The project's Codex file is read only when the user's Codex config trusts the project. The
      // Claude and Cursor files are read regardless.
      if (pf.codex_trusted) pf.codex_config = Load(fa, pd, ".codex/config.toml", Format::toml);
      pf.cursor_mcp = Load(fa, pd, ".cursor/mcp.json", Format::jsonc);
      pf.cursor_permissions = Load(fa, pd, ".cursor/permissions.json", Format::jsonc);
      pf.cursor_sandbox = Load(fa, pd, ".cursor/sandbox.json", Format::jsonc);
    }
    projects.push_back(std::move(pf));
  }

  // Errors, per tool, on the units whose effective settings depend on them.
  {
    // The user unit comes first, so it is tried before a refusal can stop the rest. Errors in the
    // machine or user files reach all local and project units, as those build on them.
    std::vector<Unit> units{claude_user};
    for (const auto& p : projects) {
      units.push_back(MakeUnit(Tool::claude_code, user, Origin::local, p.key));
      units.push_back(MakeUnit(Tool::claude_code, user, Origin::project, p.key));
    }
    RecordAll(r, units, machine.claude_error);
    RecordAll(r, units, claude_settings.error);
    RecordAll(r, units, claude_state.error);
    for (const auto& p : projects) {
      std::vector<Unit> both{MakeUnit(Tool::claude_code, user, Origin::local, p.key),
                             MakeUnit(Tool::claude_code, user, Origin::project, p.key)};
      RecordAll(r, both, p.dir_error);
      if (p.claude_malformed) RecordAll(r, both, ErrCode::invalid_entry);
      RecordAll(r, both, p.claude_local.error);
      RecordAll(r, both, p.claude_settings.error);
      // An error in .mcp.json touches the project unit alone; `both[0]` is the local unit and
      // `both[1]` the project unit.
      RecordAll(r, {both[1]}, p.claude_mcp.error);
    }
  }
  {
    std::vector<Unit> profile_units;
    for (const auto& pr : profiles) profile_units.push_back(MakeUnit(Tool::codex, user, Origin::profile, pr.name));
    std::vector<Unit> units{codex_user};
    for (const auto& p : projects)
      if (p.codex_trusted) units.push_back(MakeUnit(Tool::codex, user, Origin::project, p.key));
    // Profile units go last, in the order of `profiles`, so index i below refers to the same
    // profile in both vectors.
    units.insert(units.end(), profile_units.begin(), profile_units.end());
    RecordAll(r, units, machine.codex_error);
    RecordAll(r, units, codex_config.error);
    for (size_t i = 0; i < profiles.size(); ++i) RecordAll(r, {profile_units[i]}, profiles[i].doc.error);
    for (const auto& p : projects) {
      // An untrusted project still matters if its entry is malformed, because its trust can't be
      // told. It then gets the invalid-entry error, but no file errors, as its config was never
      // loaded.
      if (!p.codex_trusted && !p.codex_malformed) continue;
      std::vector<Unit> list{MakeUnit(Tool::codex, user, Origin::project, p.key)};
      // Project errors are recorded on the profile units too, after the project's own unit.
      list.insert(list.end(), profile_units.begin(), profile_units.end());
      if (p.codex_malformed) RecordAll(r, list, ErrCode::invalid_entry);
      if (p.codex_trusted) {
        RecordAll(r, list, p.dir_error);
        RecordAll(r, list, p.codex_config.error);
      }
    }
  }
  {
    std::vector<Unit> units{cursor_user};
    for (const auto& p : projects) units.push_back(MakeUnit(Tool::cursor, user, Origin::project, p.key));
    // User-level permissions and sandbox errors spread to the project units, while those of the
    // MCP and CLI files stay on the user unit.
    RecordAll(r, units, cursor_permissions.error);
    RecordAll(r, units, cursor_sandbox.error);
    RecordAll(r, {cursor_user}, cursor_mcp.error);
    RecordAll(r, {cursor_user}, cursor_cli.error);
    for (const auto& p : projects) {
      std::vector<Unit> one{MakeUnit(Tool::cursor, user, Origin::project, p.key)};
      RecordAll(r, one, p.dir_error);
      RecordAll(r, one, p.cursor_mcp.error);
      RecordAll(r, one, p.cursor_permissions.error);
      RecordAll(r, one, p.cursor_sandbox.error);
    }
  }

  StopPredicate stop = [&fa] { return fa.BudgetExhausted(); };
  // Stops after the errors are recorded but before evaluation, so an exhausted budget still leaves
  // the load errors in the result.
  if (Stopped(stop, r)) return;

  ClaudeUserInput ci;
  ci.user = user;
  ci.settings = claude_settings.doc;
  ci.state = claude_state.doc;
  const JsonValue* state_projects = Member(Root(claude_state.doc), "projects");
  for (const auto& p : projects) {
    ClaudeProjectInput cp;
    cp.path = p.key;
    for (const auto& name : p.claude_keys) {
      const JsonValue* e = Member(state_projects, name);
      // Entries stay parallel to `claude_keys`, with null for one that isn't an object. The others
      // point into the tree of `claude_state.doc`, which must live until evaluation is done.
      cp.entries.push_back(e && e->IsObject() ? e : nullptr);
      if (e && e->IsObject()) {
        auto t = BoolAt(e, {"hasTrustDialogAccepted"});
        // One accepted spelling is enough: if two names merged and only the second has the flag
        // true, the project is trusted.
        if (t && *t) cp.trusted = true;
      }
    }
    cp.local = p.claude_local.doc;
    cp.settings = p.claude_settings.doc;
    cp.mcp = p.claude_mcp.doc;
    ci.projects.push_back(std::move(cp));
  }
  CodexUserInput xi;
  xi.user = user;
  xi.config = codex_config.doc;
  for (const auto& pr : profiles) xi.profiles.push_back({pr.name, pr.doc.doc});
  // Only trusted projects are passed on, matching the units that can carry Codex config errors
  // above.
  for (const auto& p : projects)
    if (p.codex_trusted) xi.projects.push_back({p.key, p.codex_config.doc});
  CursorUserInput ui;
  ui.user = user;
  ui.mcp = cursor_mcp.doc;
  ui.permissions = cursor_permissions.doc;
  ui.sandbox = cursor_sandbox.doc;
  ui.cli_config = cursor_cli.doc;
  for (const auto& p : projects)
    ui.projects.push_back({p.key, p.cursor_mcp.doc, p.cursor_permissions.doc, p.cursor_sandbox.doc});

  // The three share `r` and the stop predicate, so budget used up in one evaluation is seen by the
  // next. Cursor takes no machine-level input.
  EvaluateClaudeUser(machine.claude, ci, versions.claude_code, r, stop);
  EvaluateCodexUser(machine.codex, xi, versions.codex, r, stop);
  EvaluateCursorUser(ui, versions.cursor, r, stop);
}

}  // namespace vantorell::aitools
