#include "netfilter/filter_heartbeat.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/app_group/app_group_container.h"
#include "shared/fs/atomic_write.h"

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
  // A liveness mark, rewritten every interval: it needs no fsync.
  fs::AtomicWriteOptions options;
  options.mode = 0644;
  options.exact_mode = false;
  options.temp_name = ".heartbeat.json." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  options.sync_file = false;
  options.sync_folder = false;
  if (!fs::AtomicWrite(dir + "/heartbeat.json", body, options)) {
    error = std::strerror(errno);
    ::unlink((dir + "/" + options.temp_name).c_str());
    return fail("netfilter: heartbeat: write failed: " + error);
  }
  failure_logged_ = false;
  return true;
}

}  // namespace vantorell::netfilter
