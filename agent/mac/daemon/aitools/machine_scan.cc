/*
 * Runs a whole scan: machine-wide documents first, then each account against them, then
 * normalisation. Documents of both tools collect in one Machine, which keeps a single error per
 * tool, and every step draws on the budget behind the same FileAccess. When that budget runs out,
 * later accounts are skipped and the result is marked incomplete, but what was found is still
 * normalised and returned.
 */
#include "daemon/aitools/budget.h"
#include "daemon/aitools/normalize.h"
#include "daemon/aitools/remote_mounts.h"
#include "daemon/aitools/scan.h"
#include "shared/encoding/base64/base64.h"

namespace vantorell::aitools {
namespace {

void Keep(std::optional<ErrCode>& slot, ErrCode code) {
  // The first error wins, so the order of loading decides which one is reported.
  if (!slot) slot = code;
}

// A managed Claude Code document whose "managedSourcesBehavior" is neither
// null nor a string is not trusted as a source.
void CheckBehavior(const DocPtr& doc, Machine& m) {
  const JsonValue* b = Member(Root(doc), "managedSourcesBehavior");
  if (b && !b->IsNull() && !b->IsString()) Keep(m.claude_error, ErrCode::invalid_entry);
}

DocPtr ChargedOrBudget(FileAccess& fa, DocPtr doc, std::optional<ErrCode>& slot) {
  if (!doc) return nullptr;
  // The tree can be charged only once it has been built; if the charge is refused, the tree is
  // dropped and the slot gets a budget error.
  if (!fa.ChargeParsed(TreeBytes(*doc))) {
    Keep(slot, ErrCode::budget);
    return nullptr;
  }
  return doc;
}

DocPtr PlistStep(FileAccess& fa, const DirResult& folder, const std::string& name, const PlistLoader& loader,
                 bool& managed_flag, std::optional<ErrCode>& slot) {
  if (folder.status == AccessStatus::failed) {
    Keep(slot, folder.code);
    return nullptr;
  }
  if (folder.status != AccessStatus::ok) return nullptr;
  ReadResult r = folder.dir->Read(name);
  if (r.status == AccessStatus::absent) return nullptr;
  // Set before the read and parse results are judged, so a preference file that exists but cannot
  // be used still marks the tool as managed. An absent file has already returned.
  managed_flag = true;
  if (r.status == AccessStatus::failed) {
    Keep(slot, r.code);
    return nullptr;
  }
  DocPtr doc = loader(r.content);
  if (!doc) {
    Keep(slot, ErrCode::parse_error);
    return nullptr;
  }
  return ChargedOrBudget(fa, std::move(doc), slot);
}

DocPtr Base64Toml(FileAccess& fa, const DocPtr& prefs, std::string_view member, std::optional<ErrCode>& slot) {
  // No error is kept here, because PlistStep has already recorded why the preferences are missing,
  // if there was a reason. A missing member is likewise no error, while a wrong type, bad base64
  // or bad TOML is a parse_error.
  if (!prefs) return nullptr;
  const JsonValue* v = Member(Root(prefs), member);
  if (!v) return nullptr;
  if (!v->IsString()) {
    Keep(slot, ErrCode::parse_error);
    return nullptr;
  }
  std::string decoded;
  if (!base64::Decode(ToString(*v), decoded)) {
    Keep(slot, ErrCode::parse_error);
    return nullptr;
  }
  DocPtr doc = ParseTomlObject(decoded);
  if (!doc) {
    Keep(slot, ErrCode::parse_error);
    return nullptr;
  }
  return ChargedOrBudget(fa, std::move(doc), slot);
}

}  // namespace

ScanPaths DefaultScanPaths() {
  ScanPaths p;
  p.versions = DefaultVersionSources();
  return p;
}

void LoadManagedPrefs(FileAccess& fa, const std::string& folder, const PlistLoader& loader, Machine& m,
                      ScanResult& r) {
  // The folder is opened once for both tools, so a failure to open it is kept as an error for each
  // of them.
  DirResult dir = fa.OpenDir(folder, kRoot);
  m.claude.prefs = PlistStep(fa, dir, "com.anthropic.claudecode.plist", loader, r.managed.claude_code, m.claude_error);
  if (m.claude.prefs) CheckBehavior(m.claude.prefs, m);
  DocPtr codex = PlistStep(fa, dir, "com.openai.codex.plist", loader, r.managed.codex, m.codex_error);
  m.codex.prefs_config = Base64Toml(fa, codex, "config_toml_base64", m.codex_error);
  m.codex.prefs_requirements = Base64Toml(fa, codex, "requirements_toml_base64", m.codex_error);
}

ScanResult Scan(FileAccess& fa, const AccountList& accounts, const ScanPaths& paths, const PlistLoader& loader) {
  ScanResult r;
  ToolVersions versions = ReadToolVersions(fa, paths.versions);
  Machine m;

  DirResult claude_dir = fa.OpenDir(paths.claude_managed_dir, kRoot);
  if (claude_dir.status == AccessStatus::failed) {
    Keep(m.claude_error, claude_dir.code);
  } else if (claude_dir.status == AccessStatus::ok) {
    Dir* d = claude_dir.dir.get();
    auto take = [&](LoadedDoc ld, bool is_mcp) {
      // Presence counts even when loading failed, so this comes before the return for a missing
      // document.
      if (ld.present) r.managed.claude_code = true;
      if (ld.error) Keep(m.claude_error, *ld.error);
      if (!ld.doc) return;
      CheckBehavior(ld.doc, m);
      if (is_mcp)
        m.claude.mcp = std::move(ld.doc);
      else
        m.claude.files.push_back(std::move(ld.doc));
    };
    // Loaded before the drop-ins, so it comes first in m.claude.files when it loads. The drop-ins
    // follow in the byte order List sorted them into: "10-a.json" comes before "9-b.json".
    take(Load(fa, d, "managed-settings.json", Format::json), false);
    ListResult listing = d->List("managed-settings.d", ".json");
    if (listing.status == AccessStatus::failed) {
      Keep(m.claude_error, listing.code);
    } else if (listing.status == AccessStatus::ok) {
      if (listing.truncated) {
        Keep(m.claude_error, ErrCode::budget);
        r.complete = false;
      }
      for (const auto& name : listing.names) {
        // Indexing is fine without a length test, since List returns only names longer than
        // ".json". Hidden files are skipped.
        if (name[0] == '.') continue;
        take(Load(fa, d, "managed-settings.d/" + name, Format::json), false);
      }
    }
    take(Load(fa, d, "managed-mcp.json", Format::json), true);
  }

  DirResult codex_dir = fa.OpenDir(paths.codex_system_dir, kRoot);
  if (codex_dir.status == AccessStatus::failed) {
    Keep(m.codex_error, codex_dir.code);
  } else if (codex_dir.status == AccessStatus::ok) {
    Dir* d = codex_dir.dir.get();
    // Each slot points at a member of `m.codex`, which stays null if the file gives no document.
    // Requirements come first, so their error is the one kept if several fail.
    for (auto [name, slot] : {std::pair<std::string, DocPtr*>{paths.codex_requirements_name, &m.codex.requirements},
                              {"config.toml", &m.codex.config},
                              {"managed_config.toml", &m.codex.managed_config}}) {
      LoadedDoc ld = Load(fa, d, name, Format::toml);
      if (ld.present) r.managed.codex = true;
      if (ld.error) Keep(m.codex_error, *ld.error);
      *slot = std::move(ld.doc);
    }
  }

  // Runs after the files, so an error from them takes precedence over one from the preferences. An
  // empty folder name or loader skips this step.
  if (!paths.managed_prefs_dir.empty() && loader) LoadManagedPrefs(fa, paths.managed_prefs_dir, loader, m, r);

  // Added before the stop test below, so load errors are reported even if evaluation is skipped.
  if (m.claude_error) AddError(r, ManagedUnit(Tool::claude_code), *m.claude_error);
  if (m.codex_error) AddError(r, ManagedUnit(Tool::codex), *m.codex_error);

  StopPredicate stop = [&fa] { return fa.BudgetExhausted(); };
  if (!Stopped(stop, r)) {
    EvaluateClaudeManaged(m.claude, versions.claude_code, r, stop);
    EvaluateCodexMachine(m.codex, versions.codex, r, stop);
  }
  for (const auto& account : accounts.accounts) {
    if (fa.BudgetExhausted()) break;
    ScanAccount(fa, account, m, versions, r);
  }
  // The budget is asked again because the last account may have used it up after the loop's own
  // test.
  if (accounts.truncated || fa.BudgetExhausted()) r.complete = false;
  Normalize(r, versions);
  return r;
}

ScanResult RunDefaultScan(const StopPredicate& stop, mac::PasswdSource passwd) {
  Budget budget(2000, 4000, 33554432, 30000, 100663296);
  // Set before the mount table is loaded, so that the budget given to that step already carries
  // the caller's stop.
  budget.stop = stop;
  auto mounts = LoadRemoteMounts(budget);
  // Without the mount table, remote paths could not be refused by name, so nothing is scanned and
  // the result is marked incomplete.
  if (!mounts) {
    ScanResult empty;
    empty.complete = false;
    return empty;
  }
  PosixFileAccess fa(budget, *mounts, kListLimit);
  AccountList accounts = DiscoverAccounts(fa, *mounts, std::move(passwd));
  return Scan(fa, accounts, DefaultScanPaths(), PlistToJson);
}

}  // namespace vantorell::aitools
