// The application's own record of every break-glass start and end the daemon
// answered: one compact JSON object per line, only ever appended.
//
// The file is created only when it does not exist yet: the first line is
// written to a temporary file in the same folder, which is then hard-linked
// into place, so an existing log is never replaced. Any other failure to
// open the log is returned and leaves its lines alone. Appends use O_APPEND
// and stay whole: a line the disk takes only in part is cut back, and a log
// left ending mid-line gets the next entry on a line of its own. The file is
// 0600 and its folder 0700.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::menu {

enum class BreakGlassAuditAction { enable, endNow };

std::string_view BreakGlassAuditActionName(BreakGlassAuditAction action);

struct BreakGlassAuditEntry {
  std::time_t timestamp = 0;  // UTC seconds
  BreakGlassAuditAction action = BreakGlassAuditAction::enable;
  std::string justification;
  int64_t ttlSeconds = 0;
  bool succeeded = false;

  // {"timestamp":"YYYY-MM-DDThh:mm:ssZ","action":…,"justification":…,
  //  "ttlSeconds":N,"succeeded":B}, compact, slashes escaped, no newline.
  std::string encode() const;
  // The reverse; nullopt unless all five keys are there with their types,
  // the action is known and the timestamp is an internet date-time in UTC.
  static std::optional<BreakGlassAuditEntry> decode(std::string_view line);

  friend bool operator==(const BreakGlassAuditEntry&, const BreakGlassAuditEntry&) = default;
};

class BreakGlassAuditLog {
 public:
  // The generic data folder (else "$HOME/Library/Application Support")
  // + "/Orvane/audit.log".
  static std::string defaultPath();

  explicit BreakGlassAuditLog(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Appends one line. Empty on success, else what failed, with the error.
  std::string append(const BreakGlassAuditEntry& entry) const;

 private:
  std::string path_;
};

}  // namespace vantorell::menu
