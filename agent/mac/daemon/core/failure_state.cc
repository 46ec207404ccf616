#include "daemon/core/failure_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "daemon/core/file_read.h"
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
  if (!ReadWholeFile(path_, text) || text.empty()) return;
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

  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::fprintf(stderr, "failure_state: cannot open parent dir '%s': %s — state NOT persisted\n",
                 folder.c_str(), std::strerror(errno));
    return;
  }
  std::string tmp = name + ".tmp";
  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "failure_state: cannot open '%s/%s' for write: %s — state NOT persisted\n",
                 folder.c_str(), tmp.c_str(), std::strerror(errno));
    ::close(dir);
    return;
  }
  // A leftover temporary file may carry a wider mode.
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < static_cast<size_t>(len)) {
    ssize_t n = ::write(fd, text + done, static_cast<size_t>(len) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlinkat(dir, tmp.c_str(), 0);
      ::close(dir);
      return;
    }
    done += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) ::unlinkat(dir, tmp.c_str(), 0);
  ::close(dir);
}

}  // namespace vantorell
