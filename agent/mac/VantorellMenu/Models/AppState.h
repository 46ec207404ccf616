// The one snapshot from which the main window decides what the user may do
// and what its header shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/BreakGlassStatus.h"
#include "VantorellMenu/Models/Edition.h"

namespace vantorell::menu {

enum class DaemonHealthState { healthy, degraded, stopped };

struct DaemonState {
  DaemonHealthState status = DaemonHealthState::stopped;
  std::string version;
  std::string uptime;
  std::string consoleUser;
  std::vector<std::string> ctlVerbs;
  int64_t pathGrammar = 1;
  friend bool operator==(const DaemonState&, const DaemonState&) = default;
};

struct AgentSettingsState {
  int64_t workingMode = 1;
  bool breakGlassEnabled = true;
  int64_t heartbeatInterval = 60;
  bool localPolicyAuditUpload = false;
  friend bool operator==(const AgentSettingsState&, const AgentSettingsState&) = default;
};

struct PolicyState {
  Edition edition = Edition::unknown;
  std::string orgPolicyVersion = "\u2014";
  std::string orgPolicyLastSync;
  // The daemon's word on its link to the server; none: not said.
  std::optional<std::string> serverLinkStatus;
  int64_t localPolicyVersion = 0;
  std::string localPolicyModified;
  std::string localPolicyModifiedBy;
  friend bool operator==(const PolicyState&, const PolicyState&) = default;
};

struct AppState {
  DaemonState daemon;
  AgentSettingsState settings;
  PolicyState policy;
  BreakGlassStatus breakGlass;
  friend bool operator==(const AppState&, const AppState&) = default;
};

}  // namespace vantorell::menu
