// The identity the daemon refuses to track as the root of an AI-tool tree.
#pragma once

#include <cstdint>
#include <string>

namespace vantorell::applist {

struct RootGuardConfig {
  std::string own_team_id;  // the daemon's own code-signing team id; empty disables the test
  uint32_t console_uid = 0;
  bool require_console_uid = false;  // processes of any other uid are refused
};

}  // namespace vantorell::applist
