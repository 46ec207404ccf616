/*
 * Parses the key=value configuration text and applies the rules that depend on the edition. Text
 * becomes a map, the edition is read from that map, and the edition then decides path defaults and
 * forced settings. The edition must therefore be settled before either of the two functions that
 * apply defaults runs. Failures come back as false with an error text, and nothing here logs or
 * exits.
 */
#include "daemon/core/daemon_config.h"

#include <cctype>

#include "shared/fs/read_whole_file.h"

namespace vantorell_config {

namespace {

std::string TrimBlanks(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  // The cast matters: tolower is undefined for negative values other than EOF, which a plain char
  // above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

ConfMap ParseText(const std::string& text) {
  ConfMap map;
  size_t pos = 0;
  // The last line needs no newline: for "a=1" the position moves to 4, past the size of 3, and the
  // loop ends.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    size_t hash = line.find('#');
    // Cut before the "=" is looked for, so a commented-out setting is skipped and no value can
    // contain "#": "k=x#y" gives "x".
    if (hash != std::string::npos) line.erase(hash);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
    std::string key = TrimBlanks(line.substr(0, eq));
    if (key.empty()) continue;
    // "k=" stores an empty value, which lookups tell apart from a missing key.
    map[key] = TrimBlanks(line.substr(eq + 1));
  }
  return map;
}

ConfMap ParseFile(const char* path) {
  if (!path) return ConfMap();
  std::string text;
  if (!vantorell::fs::ReadWholeFile(path, text)) return ConfMap();
  return ParseText(text);
}

bool ParseBoolField(const std::string& value) {
  std::string v = Lower(TrimBlanks(value));
  return v == "1" || v == "true" || v == "yes";
}

std::optional<bool> ReadBoolWord(const std::string& value) {
  // Shares the true words with ParseBoolField, so a word added there is accepted here too.
  if (ParseBoolField(value)) return true;
  const std::string v = Lower(TrimBlanks(value));
  if (v == "0" || v == "false" || v == "no") return false;
  return std::nullopt;
}

}  // namespace vantorell_config

bool ParseEdition(const std::string& text, Edition& edition, std::string& error) {
  // Nothing is trimmed here; values from ParseText already are. Lowering a copy keeps the user's
  // spelling for the error text, and `edition` is unchanged on failure.
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "team") {
    edition = kEditionTeam;
    return true;
  }
  if (lower == "personal") {
    edition = kEditionPersonal;
    return true;
  }
  error = "unknown edition value: " + text + " (expected: team, personal)";
  return false;
}

bool ParseEditionFromConfMap(const vantorell_config::ConfMap& map, Edition& edition,
                             std::string& error) {
  auto it = map.find("edition");
  // A missing key is passed as empty text, which selects team.
  return ParseEdition(it == map.end() ? std::string() : it->second, edition, error);
}

// Reads config.edition, so that must be set first. A key present in the map wins even when its
// value is empty.
void ApplySelfUpdatePathDefaults(const vantorell_config::ConfMap& map, DaemonConfig& config) {
  auto result = map.find("last_update_result_path");
  config.last_update_result_path = result != map.end()
                                       ? result->second
                                       : std::string(kDefaultStateDir) + "/last_update_result.json";
  auto stamp = map.find("healthy_stamp_path");
  if (stamp != map.end()) {
    config.healthy_stamp_path = stamp->second;
  } else if (config.edition == kEditionTeam) {
    config.healthy_stamp_path = std::string(kDefaultStateDir) + "/daemon-healthy.stamp";
  } else {
    // Without the key, personal ends up with no stamp path, even if the config already held one.
    config.healthy_stamp_path.clear();
  }
}

namespace vantorell {

bool ApplyEditionDefaults(const EditionConfigView& view, std::string& error) {
  if (view.edition != kEditionPersonal) return true;
  // Only an explicit false is refused; an absent key passes and offline mode is switched on below.
  // The refusal comes before any write, so the view is unchanged on failure.
  if (view.offline_mode_in_file.has_value() && !*view.offline_mode_in_file) {
    error =
        "edition=personal requires offline_mode=true; explicit offline_mode=0 is a configuration "
        "error.";
    return false;
  }
  view.offline_mode = true;
  view.local_policy_audit_upload = false;
  // A working mode that was already loaded is kept, so working_mode_set must be final before this
  // call.
  if (!view.working_mode_set) view.working_mode = 1;
  return true;
}

std::string DaemonUsageText(const char* program) {
  std::string out;
  out += "Usage: ";
  out += program ? program : "orvaned";
  out += " --config <path> [--install-token <tok>] [--offline]\n";
  out += "\n";
  out += "Options:\n";
  out += "  --config PATH              Configuration file (required)\n";
  out += "  --install-token TOKEN      One-shot enrollment token (first run only).\n";
  out += "                             May also be supplied via VANTORELL_INSTALL_TOKEN env.\n";
  out += "  --bootstrap-token TOKEN    Deprecated alias for --install-token.\n";
  out += "  --offline                  Run with no backend connection. Skips enrollment\n";
  out += "                             and sync; ctl/SQLite/enforcement still work. Useful\n";
  out += "                             for dev smoke without a server. Equivalent to\n";
  out += "                             setting offline_mode=1 in the config file.\n";
  out += "  --help, -h                 Show this help\n";
  return out;
}

}  // namespace vantorell
