// One scan of the Mac: machine-wide managed configuration, then every
// account's own files and the projects its tools list.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/aitools/accounts.h"
#include "daemon/aitools/claude_eval.h"
#include "daemon/aitools/codex_eval.h"
#include "daemon/aitools/cursor_eval.h"
#include "daemon/aitools/doc_tree.h"
#include "daemon/aitools/file_access.h"
#include "daemon/aitools/result_model.h"
#include "daemon/aitools/tool_versions.h"

namespace vantorell::aitools {

enum class Format : int32_t { json = 0, jsonc = 1, toml = 2 };

// The error is optional because ErrCode has no value for success: its zero is unreadable, so a
// plain field could not express that nothing went wrong.
struct LoadedDoc {
  DocPtr doc;
  bool present = false;
  std::optional<ErrCode> error;
};

// Machine-wide input shared by the accounts. LoadManagedPrefs takes it by mutable reference and
// ScanAccount by const reference, so it has to be filled before the accounts are scanned.
struct Machine {
  ClaudeManagedInput claude;
  CodexMachineInput codex;
  std::optional<ErrCode> claude_error;
  std::optional<ErrCode> codex_error;
};

// The locations are fields rather than constants so that a caller of Scan can point it at another
// tree.
struct ScanPaths {
  std::string claude_managed_dir = "/Library/Application Support/ClaudeCode";
  // On macOS /etc is a symbolic link to /private/etc; this spelling names the real directory and
  // avoids passing through the link.
  std::string codex_system_dir = "/private/etc/codex";
  std::string managed_prefs_dir = "/Library/Managed Preferences";
  VersionSources versions;
  std::string codex_requirements_name = "requirements.toml";
};

using PlistLoader = std::function<DocPtr(std::string_view bytes)>;

inline constexpr size_t kMaxCodexProfiles = 10;
inline constexpr size_t kMaxListedProjects = 100;
inline constexpr size_t kListLimit = 10000;

LoadedDoc Load(FileAccess& fa, Dir* dir, std::string_view relative_path, Format format);
// The two sets are outputs; being std::set, they hold each key once and iterate in sorted order.
void ProjectKeys(const DocPtr& doc, const std::function<bool(const JsonValue&)>& well_formed,
                 std::set<std::string>& keys, std::set<std::string>& malformed, ScanResult& result);
bool ClaudeEntryWellFormed(const JsonValue& v);
bool CodexEntryWellFormed(const JsonValue& v);

// Appends to the caller's result, so the list caps span all accounts together.
void ScanAccount(FileAccess& fa, const Account& account, const Machine& machine, const ToolVersions& versions,
                 ScanResult& result);

ScanPaths DefaultScanPaths();
ScanResult Scan(FileAccess& fa, const AccountList& accounts, const ScanPaths& paths, const PlistLoader& loader);
void LoadManagedPrefs(FileAccess& fa, const std::string& folder, const PlistLoader& loader, Machine& machine,
                      ScanResult& result);

// The full scan over the current file-system root with the standard budget.
// `passwd` defaults to the user database of that root.
ScanResult RunDefaultScan(const StopPredicate& stop, mac::PasswdSource passwd = nullptr);

}  // namespace vantorell::aitools
