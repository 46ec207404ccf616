// Cursor: per-account and per-project sandbox, MCP permission and CLI
// documents into findings, and its MCP server tables into server records.
#pragma once

#include <string>
#include <vector>

#include "daemon/aitools/doc_tree.h"
#include "daemon/aitools/result_model.h"

namespace vantorell::aitools {

struct CursorProjectInput {
  std::string path;
  DocPtr mcp, permissions, sandbox;
};

struct CursorUserInput {
  std::string user;
  DocPtr mcp, permissions, sandbox, cli_config;
  std::vector<CursorProjectInput> projects;
};

void EvaluateCursorUser(const CursorUserInput& in, const std::string& version, ScanResult& result,
                        const StopPredicate& stop);

}  // namespace vantorell::aitools
