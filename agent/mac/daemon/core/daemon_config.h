// Start-up configuration of orvaned: the key=value file, its keys and
// defaults, and the edition rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vantorell {
struct AgentSettings;
}

enum Edition : int32_t {
  kEditionTeam = 0,
  kEditionPersonal = 1,
};

inline constexpr const char kDefaultStateDir[] = "/Library/Application Support/Orvane";
inline constexpr const char kDefaultConfigPath[] = "/Library/Application Support/Orvane/orvane.conf";
inline constexpr const char kDefaultTokenPath[] = "/Library/Application Support/Orvane/agent_token";
inline constexpr const char kDefaultDbPath[] = "/Library/Application Support/Orvane/orvane.db";
inline constexpr const char kDefaultSocketPath[] = "/var/run/vantorell/vantorell.sock";
inline constexpr const char kDefaultLockPath[] = "/var/run/orvane/orvaned.lock";
inline constexpr const char kDefaultInstallIdPath[] = "/Library/Application Support/Orvane/install_id";
inline constexpr const char kDefaultAnnouncementsUrl[] =
    "https://feed.brantova.com/api/personal/announcements";
inline constexpr const char kDefaultAnnouncementsCachePath[] =
    "/Library/Caches/Orvane/announcements_cache.json";

// The management-profile tool the MDM monitor polls.
inline constexpr const char kDefaultProfilesCommand[] = "/usr/bin/profiles";
// The pinned update-package signing keys.
inline constexpr const char kDefaultPackageKeysDir[] = "/Library/Application Support/Orvane/PackageKeys";

struct DaemonConfig {
  bool offline_mode = false;
  std::optional<bool> offline_mode_in_file;
  std::string server_url;
  std::string tls_ca_file;  // extra CA bundle (PEM) for server_url; empty = the system store
  std::string token_path = kDefaultTokenPath;
  std::string db_path = kDefaultDbPath;
  std::string socket_path = kDefaultSocketPath;
  std::string enforce_socket_path;
  std::string es_simulator_socket;  // Linux stand-in: ES injection socket; empty = off
  bool es_process_events = true;    // Linux stand-in: the machine's process events reach the ES client
  std::string log_level = "info";
  std::string log_file;
  int64_t log_max_bytes = 10485760;
  int32_t log_keep = 5;
  // How long a control-socket peer may take to send its request, in all and
  // silent at a stretch; 0 keeps the control server's own bounds.
  int64_t ctl_request_overall_ms = 0;
  int64_t ctl_request_silence_ms = 0;
  std::string bpf_proc_path = "/usr/lib/orvane/vantorell_proc.bpf.o";
  std::string bpf_file_path = "/usr/lib/orvane/vantorell_file.bpf.o";
  std::string install_token;  // secret: never logged
  std::string healthy_stamp_path;
  std::string last_update_result_path = std::string(kDefaultStateDir) + "/last_update_result.json";
  std::string state_dir = kDefaultStateDir;
  Edition edition = kEditionTeam;
  bool observe_only = false;
  bool announcements_check_enabled = true;
  std::string announcements_url = kDefaultAnnouncementsUrl;
  std::string announcements_cache_path = kDefaultAnnouncementsCachePath;
  bool usage_ping_enabled = true;
  std::string install_id_path = kDefaultInstallIdPath;
  std::string profiles_command = kDefaultProfilesCommand;
  std::string package_keys_dir = kDefaultPackageKeysDir;
  // Where the rule library's catalogue is downloaded from; empty: the
  // built-in address on the feed service.
  std::string rule_library_url;
};

namespace vantorell_config {

using ConfMap = std::map<std::string, std::string>;

// key=value lines; "#" starts a comment anywhere; spaces and tabs trimmed;
// later lines win. A null path or an unreadable file gives an empty map.
ConfMap ParseFile(const char* path);
// Same rules over text already in memory.
ConfMap ParseText(const std::string& text);
// "1", "true", "yes" (any case, trimmed) are true; everything else false.
bool ParseBoolField(const std::string& value);
// The same words true, "0", "false", "no" false; any other word (empty
// included) is neither, for a key whose "false" would weaken enforcement.
std::optional<bool> ReadBoolWord(const std::string& value);

}  // namespace vantorell_config

// Empty or "team" (any case) -> team, "personal" -> personal; otherwise false
// with "unknown edition value: <value> (expected: team, personal)".
bool ParseEdition(const std::string& text, Edition& edition, std::string& error);
bool ParseEditionFromConfMap(const vantorell_config::ConfMap& map, Edition& edition,
                             std::string& error);

// Last-update result and healthy-stamp paths from the map and the edition.
void ApplySelfUpdatePathDefaults(const vantorell_config::ConfMap& map, DaemonConfig& config);

namespace vantorell {

struct EditionConfigView {
  Edition& edition;
  std::optional<bool>& offline_mode_in_file;
  bool& working_mode_set;
  bool& offline_mode;
  bool& local_policy_audit_upload;
  int32_t& working_mode;
};

// Team: nothing. Personal: refuses an explicit offline_mode=0, else forces
// offline, local audit upload off and (unless loaded) enforcing mode.
bool ApplyEditionDefaults(const EditionConfigView& view, std::string& error);

// The usage text of orvaned, with the program path for %s.
std::string DaemonUsageText(const char* program);

}  // namespace vantorell
