// Claude Code: layered settings (managed, user, project local and shared)
// into findings, and its MCP server tables into server records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon/aitools/doc_tree.h"
#include "daemon/aitools/result_model.h"

namespace vantorell::aitools {

struct ClaudeManagedInput {
  DocPtr prefs;
  std::vector<DocPtr> files;
  DocPtr mcp;
};

struct ClaudeProjectInput {
  std::string path;
  std::vector<const JsonValue*> entries;  // may hold nulls (absent entries)
  bool trusted = false;
  DocPtr local;
  DocPtr settings;
  DocPtr mcp;
};

struct ClaudeUserInput {
  std::string user;
  DocPtr settings;
  DocPtr state;
  std::vector<ClaudeProjectInput> projects;
};

void EvaluateClaudeManaged(const ClaudeManagedInput& in, const std::string& version, ScanResult& result,
                           const StopPredicate& stop);
void EvaluateClaudeUser(const ClaudeManagedInput& managed, const ClaudeUserInput& in, const std::string& version,
                        ScanResult& result, const StopPredicate& stop);

}  // namespace vantorell::aitools
