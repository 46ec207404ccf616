// The `policy_dump` and `diag` replies. Cached and backend JSON texts are
// inserted only after they parse; an invalid or empty text is written as
// null, so one bad cached text cannot make the whole reply invalid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct EventRecord;

namespace vantorell::ctl {

// Escapes for the diag event elements: \b \t \n \f \r \" \\, other control
// bytes as \u00xx (lower-case), everything else unchanged; no quotes added.
std::string JsonEscape(std::string_view text);

struct PolicyDumpInputs {
  int32_t policy_version = 0;
  std::string process_acl;
  std::string file_acl;
  std::string agent_settings;
  // Whether these cached texts are the lists in force: false when one of
  // them did not load, or a later policy replaced part of them.
  bool in_force = true;
};

// What a reply too large to carry the cached policy says about it being in
// force ("; it stays in force ..." or why it is not wholly).
std::string CachedPolicyForceClause(bool in_force);

// The dump object as it stands, whatever its size.
std::string PolicyDumpObject(const PolicyDumpInputs& in);
// The policy_dump reply: the object, or, when it would pass the reply limit,
// the E_POLICY_TOO_LARGE answer with the cached version.
std::string BuildPolicyDump(const PolicyDumpInputs& in);

struct DiagInputs {
  std::string generated_at;       // "%Y-%m-%dT%H:%M:%SZ"
  std::string status;             // the status reply
  std::string policy;             // the policy dump object (PolicyDumpObject)
  int32_t policy_version = 0;     // the cached organisation policy's version
  bool policy_in_force = true;    // as PolicyDumpInputs::in_force
  std::optional<std::string> perf_stats;  // nullopt without a backend: {}
  std::optional<bool> backend_healthy;    // nullopt without a backend: null
  bool enforcement_active = false;
  const std::vector<EventRecord>* recent_events = nullptr;  // newest first
};

// The bundle; each event text is cut to the listed-text limit and the events
// stop before the reply would pass the reply cap, with "truncated" telling
// whether any were left out. A policy dump that leaves the rest no room is
// replaced by a note {"code":"E_POLICY_TOO_LARGE","error":...,"version":N}.
std::string BuildDiagBundle(const DiagInputs& in);

}  // namespace vantorell::ctl
