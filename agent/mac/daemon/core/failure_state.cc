/*
 * Counts enforcement failures and turns the count into a wait. The constructor loads the count
 * from the file, RecordFailure() and RecordSuccess() change it and save at once, and
 * BackoffSeconds() only reads it. The window runs from the latest failure, so failures that keep
 * coming within it go on raising the count. Nothing here locks.
 */
#include "daemon/core/failure_state.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <ctime>

#include "daemon/core/base/logger.h"
#include "shared/json/json_parse.h"

namespace vantorell {
namespace {

// Far past the one short line the file holds.
constexpr size_t kMaxFileBytes = 4096;

fs::KeptTextVerdict Parse(const std::string& text, int32_t& count, int64_t& last_failure_at, std::string& why) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text) || !doc.IsObject()) {
    why = "not a JSON object";
    return fs::KeptTextVerdict::kNot;
  }
  auto found_count = doc.FindMember("count");
  auto found_last = doc.FindMember("last_failure_at");
  if (found_count == doc.MemberEnd() || !found_count->value.IsInt() || found_last == doc.MemberEnd() ||
      !found_last->value.IsInt64()) {
    why = "no whole \"count\" and \"last_failure_at\"";
    return fs::KeptTextVerdict::kNot;
  }
  count = found_count->value.GetInt();
  last_failure_at = found_last->value.GetInt64();
  return fs::KeptTextVerdict::kWhole;
}

}  // namespace

FailureState::FailureState(std::string path, uint32_t window_seconds)
    : FailureState(std::move(path), window_seconds, nullptr) {}

FailureState::FailureState(std::string path, uint32_t window_seconds, Clock clock)
    : file_(std::move(path), fs::KeptFileOptions{.max_bytes = kMaxFileBytes}),
      window_seconds_(window_seconds),
      clock_(std::move(clock)) {
  Load();
}

std::string FailureState::PathForDatabase(const std::string& db_path) {
  size_t slash = db_path.rfind('/');
  if (slash == std::string::npos) return "failure-state.json";
  return db_path.substr(0, slash + 1) + "failure-state.json";
}

int64_t FailureState::Now() const {
  if (clock_) return clock_();
  return static_cast<int64_t>(::time(nullptr));
}

void FailureState::Load() {
  count_ = 0;
  last_failure_at_ = 0;
  int32_t count = 0;
  int64_t last = 0;
  // Parsed into locals, so the members change only when both numbers read whole.
  const fs::KeptFileRead read =
      file_.Read([&](const std::string& text, std::string& why) { return Parse(text, count, last, why); });
  if (!read.clean()) {
    // Only the back-off after recent failures is lost: the next start waits
    // as after none.
    log_warn_line("failure_state: " + read.Describe(file_.path()) +
                  ": recent enforcement failures are not known, so no back-off is counted from them");
  }
  // No file says no failures.
  on_disk_ = true;
  if (read.source != fs::KeptFileRead::Source::kFile) return;
  count_ = count;
  last_failure_at_ = last;
  if (last_failure_at_ <= 0) {
    if (count_ < 0) count_ = 0;
  } else if (count_ < 0 || Now() - last_failure_at_ > static_cast<int64_t>(window_seconds_)) {
    count_ = 0;
  }
  // False when loading corrected a value: a file with count -1 and time 0 loads as 0 and 0, and
  // the next RecordSuccess() still rewrites it.
  on_disk_ = count_ == count && last_failure_at_ == last;
}
void FailureState::RecordFailure() {
  int64_t now = Now();
  // A gap of exactly the window still counts as recent. With a window of 3600, a failure 3600
  // seconds after the last raises the count, and one at 3601 starts again from 1.
  if (last_failure_at_ > 0 && now - last_failure_at_ > static_cast<int64_t>(window_seconds_)) count_ = 0;
  ++count_;
  last_failure_at_ = now;
  Save();
}

void FailureState::RecordSuccess() {
  // Nothing to write when no failure is on record: a write that changes
  // nothing is one more a stop can cut.
  if (count_ == 0 && last_failure_at_ == 0 && on_disk_) return;
  count_ = 0;
  last_failure_at_ = 0;
  Save();
}

uint32_t FailureState::BackoffSeconds() const {
  if (count_ <= 0 || last_failure_at_ <= 0) return 0;
  // Checked again here because the window can run out after loading, with no call that resets the
  // count.
  if (Now() - last_failure_at_ > static_cast<int64_t>(window_seconds_)) return 0;
  switch (count_) {
    case 1: return 30;
    case 2: return 120;
    case 3: return 600;
    default: return 1800;
  }
}

void FailureState::Save() {
  char text[96];
  int len = std::snprintf(text, sizeof(text), "{\"count\":%d,\"last_failure_at\":%lld}", count_,
                          static_cast<long long>(last_failure_at_));
  // The longest text is 60 characters (29 fixed, 11 for the count, 20 for the time), so this stops
  // only a formatting error or a longer format from being written cut.
  if (len <= 0 || static_cast<size_t>(len) >= sizeof(text)) return;
  std::string error;
  // A failed write leaves the state in memory in use, and on_disk_ false makes the next
  // RecordSuccess() write even when nothing is on record.
  on_disk_ = file_.Write(std::string_view(text, static_cast<size_t>(len)), &error);
  if (on_disk_) return;
  std::fprintf(stderr, "failure_state: %s could not be written (%s); state NOT persisted\n", file_.path().c_str(),
               error.c_str());
}

}  // namespace vantorell
