#include "netfilter/filter_heartbeat.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/app_group/app_group_container.h"

namespace vantorell::netfilter {
namespace {

std::string StatusDir(const std::string& container) {
  return container + (!container.empty() && container.back() == '/' ? "" : "/") + "status";
}

}  // namespace

FilterHeartbeat::FilterHeartbeat(ContainerUrlProvider container, std::chrono::duration<double> interval)
    : container_(std::move(container)),
      interval_(std::chrono::duration_cast<std::chrono::nanoseconds>(interval)) {}

FilterHeartbeat::~FilterHeartbeat() {
  queue_.Sync([this] { timer_.reset(); });
}

FilterHeartbeat& FilterHeartbeat::Shared() {
  static FilterHeartbeat* heartbeat = new FilterHeartbeat(AppGroupContainerProvider(), std::chrono::seconds(30));
  return *heartbeat;
}

void FilterHeartbeat::Start() {
  queue_.Sync([this] {
    timer_.reset();
    failure_logged_ = false;
    timer_ = std::make_unique<mac::DispatchTimer>(queue_, std::chrono::nanoseconds(0), interval_,
                                                  [this] { WriteLocked(); });
  });
}

void FilterHeartbeat::Stop() {
  queue_.Sync([this] {
    timer_.reset();
    if (const auto container = container_()) ::unlink((StatusDir(*container) + "/heartbeat.json").c_str());
  });
}

int64_t FilterHeartbeat::logged_failures() {
  int64_t n = 0;
  queue_.Sync([&] { n = logged_failures_; });
  return n;
}

bool FilterHeartbeat::WriteLocked() {
  auto fail = [&](const std::string& message) {
    if (!failure_logged_) {
      failure_logged_ = true;
      ++logged_failures_;
      log_.Error(message);
    }
    return false;
  };
  const auto container = container_();
  if (!container) return fail("netfilter: heartbeat: containerURL nil; liveness file not written");
  const std::string dir = StatusDir(*container);
  std::string error;
  if (!mac::EnsurePrivateFolder(dir, &error)) return fail("netfilter: heartbeat: write failed: " + error);
  const std::string body = "{\"pid\":" + std::to_string(::getpid()) + "}";
  static std::atomic<unsigned> counter{0};
  const std::string tmp = dir + "/.heartbeat.json." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    ok = (::close(fd) == 0) && ok;
  }
  if (ok) ok = ::rename(tmp.c_str(), (dir + "/heartbeat.json").c_str()) == 0;
  if (!ok) {
    error = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail("netfilter: heartbeat: write failed: " + error);
  }
  failure_logged_ = false;
  return true;
}

}  // namespace vantorell::netfilter
