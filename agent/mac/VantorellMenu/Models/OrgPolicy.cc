/*
 * Reads the org policy from JSON into plain structs, following the document's nesting:
 * OrgPolicy::decode hands each section to its own decode, which does the same for the rules and
 * entries inside. An error in a nested record ends the read of the whole policy.
 */
#include "VantorellMenu/Models/OrgPolicy.h"

namespace vantorell::menu {

OrgPolicy::AgentSettings OrgPolicy::AgentSettings::decode(const JsonNode& n) {
  n.requireObject();
  AgentSettings s;
  s.workingMode = n.req<int64_t>("working_mode");
  s.breakGlassEnabled = n.req<bool>("break_glass_enabled");
  s.heartbeatInterval = n.req<int64_t>("heartbeat_interval");
  s.eventBatchSize = n.req<int64_t>("event_batch_size");
  s.logLevel = n.req<std::string>("log_level");
  // The two local policy settings stay unset when absent, so a caller can tell "not sent" from
  // false or empty.
  s.localPolicyMode = n.opt<std::string>("local_policy_mode");
  s.localPolicyAuditUpload = n.opt<bool>("local_policy_audit_upload");
  return s;
}

OrgPolicy::FileACLRule::ProcessPattern OrgPolicy::FileACLRule::ProcessPattern::decode(const JsonNode& n) {
  n.requireObject();
  return ProcessPattern{n.req<std::string>("path")};
}

OrgPolicy::FileACLRule::PathEntry OrgPolicy::FileACLRule::PathEntry::decode(const JsonNode& n) {
  n.requireObject();
  PathEntry e;
  e.path = n.req<std::string>("path");
  // Kept as the text that was sent, so an unfamiliar word doesn't fail the read and is left for
  // the caller to handle.
  e.access = n.req<std::string>("access");
  return e;
}

OrgPolicy::FileACLRule OrgPolicy::FileACLRule::decode(const JsonNode& n) {
  n.requireObject();
  FileACLRule r;
  r.id = n.req<int64_t>("id");
  r.enabled = n.req<bool>("enabled");
  r.process = n.req<ProcessPattern>("process");
  r.allowedPaths = n.req<std::vector<PathEntry>>("allowed_paths");
  // Unlike "allowed_paths", this list may be missing, and a missing list stays distinct from an
  // empty one.
  r.deniedPaths = n.opt<std::vector<PathEntry>>("denied_paths");
  return r;
}

OrgPolicy::FileACL OrgPolicy::FileACL::decode(const JsonNode& n) {
  n.requireObject();
  FileACL f;
  f.defaultAction = n.req<std::string>("default_action");
  f.rules = n.req<std::vector<FileACLRule>>("rules");
  return f;
}

OrgPolicy::ProcessACL::ProcessRule OrgPolicy::ProcessACL::ProcessRule::decode(const JsonNode& n) {
  n.requireObject();
  ProcessRule r;
  r.id = n.req<int64_t>("id");
  r.enabled = n.req<bool>("enabled");
  return r;
}

OrgPolicy::ProcessACL OrgPolicy::ProcessACL::decode(const JsonNode& n) {
  n.requireObject();
  ProcessACL p;
  p.rules = n.req<std::vector<ProcessRule>>("rules");
  return p;
}

OrgPolicy OrgPolicy::decode(const JsonNode& n) {
  n.requireObject();
  OrgPolicy p;
  // A section may be absent, but one that is present must be complete: a "file_acl" without
  // "rules" fails the policy.
  p.agentSettings = n.opt<AgentSettings>("agent_settings");
  p.fileACL = n.opt<FileACL>("file_acl");
  p.processACL = n.opt<ProcessACL>("process_acl");
  return p;
}

}  // namespace vantorell::menu
