#include "daemon/core/failure_state.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "shared/fs/atomic_write.h"
#include "shared/fs/read_whole_file.h"
#include "shared/json/json_parse.h"

namespace vantorell {

FailureState::FailureState(std::string path, uint32_t window_seconds)
    : FailureState(std::move(path), window_seconds, nullptr) {}

FailureState::FailureState(std::string path, uint32_t window_seconds, Clock clock)
    : path_(std::move(path)), window_seconds_(window_seconds), clock_(std::move(clock)) {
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
  std::string text;
  if (!fs::ReadWholeFile(path_, text) || text.empty()) return;
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text) || !doc.IsObject()) return;
  auto count = doc.FindMember("count");
  if (count != doc.MemberEnd() && count->value.IsInt()) count_ = count->value.GetInt();
  auto last = doc.FindMember("last_failure_at");
  if (last != doc.MemberEnd() && last->value.IsInt64()) last_failure_at_ = last->value.GetInt64();
  if (last_failure_at_ <= 0) {
    if (count_ < 0) count_ = 0;
  } else if (count_ < 0 || Now() - last_failure_at_ > static_cast<int64_t>(window_seconds_)) {
    count_ = 0;
  }
}

void FailureState::RecordFailure() {
  int64_t now = Now();
  if (last_failure_at_ > 0 && now - last_failure_at_ > static_cast<int64_t>(window_seconds_)) count_ = 0;
  ++count_;
  last_failure_at_ = now;
  Save();
}

void FailureState::RecordSuccess() {
  count_ = 0;
  last_failure_at_ = 0;
  Save();
}

uint32_t FailureState::BackoffSeconds() const {
  if (count_ <= 0 || last_failure_at_ <= 0) return 0;
  if (Now() - last_failure_at_ > static_cast<int64_t>(window_seconds_)) return 0;
  switch (count_) {
    case 1: return 30;
    case 2: return 120;
    case 3: return 600;
    default: return 1800;
  }
}

void FailureState::Save() const {
  char text[96];
  int len = std::snprintf(text, sizeof(text), "{\"count\":%d,\"last_failure_at\":%lld}", count_,
                          static_cast<long long>(last_failure_at_));
  if (len <= 0 || static_cast<size_t>(len) >= sizeof(text)) return;

  std::string folder;
  std::string name;
  size_t slash = path_.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path_;
  } else {
    folder = slash == 0 ? "/" : path_.substr(0, slash);
    name = path_.substr(slash + 1);
  }
  if (name.empty()) return;

  fs::AtomicWriteOptions options;
  options.sync_folder = false;
  options.tolerate_flush_failure = true;
  fs::AtomicWriteFailure failure;
  if (fs::AtomicWrite(path_, std::string_view(text, static_cast<size_t>(len)), options, &failure)) return;
  if (failure.step == fs::AtomicWriteFailure::Step::open_folder) {
    std::fprintf(stderr, "failure_state: cannot open parent dir '%s': %s — state NOT persisted\n", folder.c_str(),
                 std::strerror(failure.error));
  } else if (failure.step == fs::AtomicWriteFailure::Step::create_temp) {
    std::fprintf(stderr, "failure_state: cannot create a temporary file in '%s' for write: %s — state NOT persisted\n",
                 folder.c_str(), std::strerror(failure.error));
  }
}

}  // namespace vantorell
