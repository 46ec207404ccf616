// Codex: stacked TOML configuration (machine, project, profile, user) and
// machine-wide requirements into findings, and its MCP server tables into
// server records.
#pragma once

#include <string>
#include <vector>

#include "daemon/aitools/doc_tree.h"
#include "daemon/aitools/result_model.h"

namespace vantorell::aitools {

struct CodexMachineInput {
  DocPtr prefs_config;
  DocPtr managed_config;
  DocPtr config;
  DocPtr requirements;
  DocPtr prefs_requirements;
};

struct CodexNamedDoc {
  std::string name;  // profile name or project path
  DocPtr doc;
};

struct CodexUserInput {
  std::string user;
  DocPtr config;
  std::vector<CodexNamedDoc> profiles;
  std::vector<CodexNamedDoc> projects;
};

void EvaluateCodexMachine(const CodexMachineInput& in, const std::string& version, ScanResult& result,
                          const StopPredicate& stop);
void EvaluateCodexUser(const CodexMachineInput& machine, const CodexUserInput& in, const std::string& version,
                       ScanResult& result, const StopPredicate& stop);
std::vector<std::string> CodexProjectPaths(const JsonValue* config, bool trusted_only);

}  // namespace vantorell::aitools
