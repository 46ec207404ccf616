/*
 * Turns one account's Cursor documents into findings and MCP server records in the shared
 * ScanResult. The account's own documents are judged first, because its network default decides
 * whether an open project network is reported. Each project follows under its own unit. The stop
 * predicate is tested before each batch of findings and each server table, and results already
 * added stay.
 */
#include "daemon/aitools/cursor_eval.h"

#include "daemon/aitools/mcp_servers.h"

namespace vantorell::aitools {
namespace {

bool AllowsAllMcp(const DocPtr& permissions) {
  for (const auto& s : StringsAt(Root(permissions), {"mcpAllowlist"}))
    if (s == "*:*") return true;
  return false;
}

std::optional<std::string> NetworkDefault(const DocPtr& sandbox) {
  return StringAt(Root(sandbox), {"networkPolicy", "default"});
}

bool SandboxOff(const DocPtr& sandbox) {
  auto t = StringAt(Root(sandbox), {"type"});
  return t && *t == "insecure_none";
}

void AddServers(const DocPtr& doc, const Unit& unit, ScanResult& r) {
  const JsonValue* table = Member(Root(doc), "mcpServers");
  // A missing document or table adds neither a server nor an error.
  if (!doc || !table) return;
  // A positive count adds one invalid_entry error for the unit, however large the count is.
  if (AddParsedServers(r, ParseCursorServers(table, unit)) > 0) AddError(r, unit, ErrCode::invalid_entry);
}

}  // namespace

void EvaluateCursorUser(const CursorUserInput& in, const std::string& version, ScanResult& r,
                        const StopPredicate& stop) {
  if (Stopped(stop, r)) return;
  Unit user = MakeUnit(Tool::cursor, in.user, Origin::user, "");
  if (SandboxOff(in.sandbox)) AddFinding(r, user, kCursorSandboxOff, Severity::high, version);
  auto user_net = NetworkDefault(in.sandbox);
  if (user_net && *user_net == "allow") AddFinding(r, user, kCursorNetworkOpen, Severity::medium, version);
  if (AllowsAllMcp(in.permissions)) AddFinding(r, user, kCursorMcpAllowAll, Severity::high, version);
  auto mode = StringAt(Root(in.cli_config), {"approvalMode"});
  if (mode && *mode == "unrestricted") AddFinding(r, user, kCursorCliUnrestricted, Severity::high, version);
  if (Stopped(stop, r)) return;
  AddServers(in.mcp, user, r);
  // Only an explicit "deny" counts. With the account on "deny", a project's "allow" gives no
  // kCursorNetworkOpen finding; with the account unset or on "allow", it does. The sandbox and MCP
  // findings of a project do not depend on it.
  bool user_denies = user_net && *user_net == "deny";
  for (const auto& p : in.projects) {
    if (Stopped(stop, r)) return;
    Unit unit = MakeUnit(Tool::cursor, in.user, Origin::project, p.path);
    if (SandboxOff(p.sandbox)) AddFinding(r, unit, kCursorSandboxOff, Severity::high, version);
    auto net = NetworkDefault(p.sandbox);
    if (net && *net == "allow" && !user_denies) AddFinding(r, unit, kCursorNetworkOpen, Severity::medium, version);
    if (AllowsAllMcp(p.permissions)) AddFinding(r, unit, kCursorMcpAllowAll, Severity::high, version);
    if (Stopped(stop, r)) return;
    AddServers(p.mcp, unit, r);
  }
}

}  // namespace vantorell::aitools
