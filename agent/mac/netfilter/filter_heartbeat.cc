/*
 * Keeps a small JSON file in the container's status folder that tells what the filter applies and,
 * by being rewritten, that it still runs. A repeating timer on the private queue writes the file,
 * and a changed report writes it again without waiting for the next tick. The timer, the report
 * and the failure flags have no lock: the methods reach them through that queue, which stands in
 * for one. A failed write is not retried by itself; the next tick or changed report tries again.
 */
#include "netfilter/filter_heartbeat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/app_group/app_group_container.h"
#include "shared/fs/atomic_write.h"

namespace vantorell::netfilter {
namespace {

// The slash is added only where it is missing, so "/a" and "/a/" both give "/a/status".
std::string StatusDir(const std::string& container) {
  return container + (!container.empty() && container.back() == '/' ? "" : "/") + "status";
}

// The status folder is readable by everyone (0755): the application, which
// runs as the user, reads the heartbeat to tell whether the filter is up.
// Only its owner writes it; a symbolic link or a non-folder is refused.
bool EnsureStatusFolder(const std::string& path, std::string* error) {
  if (!mac::MakeFolders(path)) {
    *error = "cannot create " + path;
    return false;
  }
  // lstat looks at the path itself and does not follow it, so a link to a folder fails the S_ISDIR
  // test.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = path + " is not a folder";
    return false;
  }
  // A folder with the wrong owner can be taken over only by root, which gives it to user 0 and
  // group 0. A process with other rights gives up here.
  if (st.st_uid != mac::RequiredPrivateFolderOwner()) {
    if (::geteuid() != 0 || ::lchown(path.c_str(), 0, 0) != 0) {
      *error = path + " has another owner";
      return false;
    }
  }
  // The mask 07777 takes in the set-id and sticky bits, so a folder at 01755 is also put back to
  // 0755. A folder that already matches is left untouched.
  if ((st.st_mode & 07777) != 0755 && ::chmod(path.c_str(), 0755) != 0) {
    *error = std::string("chmod ") + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// The text is joined by hand with no JSON escaping, so the digest and the state and attribution
// names must hold no quotes, backslashes or control characters.
std::string HeartbeatBody(int64_t pid, const AppliedStateReport& report) {
  namespace protocol = orvane::protocol;
  std::string body = std::string("{\"") + protocol::kHeartbeatPidKey + "\":" + std::to_string(pid) + ",\"" +
                     protocol::kHeartbeatStateKey + "\":\"" + protocol::FilterAppliedStateName(report.state) + "\"";
  if (protocol::AppliesDecodedState(report.state)) {
    body += std::string(",\"") + protocol::kHeartbeatVersionKey + "\":" + std::to_string(report.version);
    if (!report.digest.empty()) {
      body += std::string(",\"") + protocol::kHeartbeatDigestKey + "\":\"" + report.digest + "\"";
    }
  }
  // Presence decides here, not the number: an undecodable state of 0 bytes is still written, as 0.
  if (report.undecodable_bytes) {
    body += std::string(",\"") + protocol::kHeartbeatUndecodableBytesKey + "\":" +
            std::to_string(*report.undecodable_bytes);
  }
  // Attribution is left out once a decoded state applies, even when the report still carries one.
  if (report.attribution && !protocol::AppliesDecodedState(report.state)) {
    body += std::string(",\"") + protocol::kHeartbeatAttributionKey + "\":\"" +
            protocol::FilterAttributionName(*report.attribution) + "\"";
  }
  return body + "}";
}

FilterHeartbeat::FilterHeartbeat(ContainerUrlProvider container, std::chrono::duration<double> interval)
    : container_(std::move(container)),
      interval_(std::chrono::duration_cast<std::chrono::nanoseconds>(interval)) {}

FilterHeartbeat::~FilterHeartbeat() {
  // Dropping the timer on its own queue keeps this from running beside a write. The file stays
  // where it is; only Stop removes it.
  queue_.Sync([this] { timer_.reset(); });
}

FilterHeartbeat& FilterHeartbeat::Shared() {
  // Never deleted, so the heartbeat stays usable by code that runs while the process exits.
  static FilterHeartbeat* heartbeat = new FilterHeartbeat(AppGroupContainerProvider(), std::chrono::seconds(30));
  return *heartbeat;
}

void FilterHeartbeat::Start() {
  queue_.Sync([this] {
    // A second Start replaces the running timer, so two never write side by side.
    timer_.reset();
    // Lets a failure that lasts across a restart be logged once more.
    failure_logged_ = false;
    timer_ = std::make_unique<mac::DispatchTimer>(queue_, std::chrono::nanoseconds(0), interval_,
                                                  [this] { WriteLocked(); });
  });
}

void FilterHeartbeat::Stop() {
  queue_.Sync([this] {
    // The timer must go before the file does; a later tick would otherwise write the file again
    // after the stop.
    timer_.reset();
    if (const auto container = container_()) ::unlink((StatusDir(*container) + "/heartbeat.json").c_str());
  });
}

void FilterHeartbeat::Report(const AppliedStateReport& report) {
  queue_.Sync([&] {
    // An unchanged report costs no write; the timer refreshes the file anyway.
    if (report_ == report) return;
    report_ = report;
    // Before Start and after Stop the report is only kept, and the next started timer writes it.
    if (timer_) WriteLocked();
  });
}

int64_t FilterHeartbeat::logged_failures() {
  int64_t n = 0;
  queue_.Sync([&] { n = logged_failures_; });
  return n;
}

// Must run on the heartbeat's queue, since it reads the report and changes the failure fields
// without a lock.
bool FilterHeartbeat::WriteLocked() {
  auto fail = [&](const std::string& message) {
    // Only the first failure in a row is logged and counted: ten failed ticks give one line and
    // add 1 to the count.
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
  if (!EnsureStatusFolder(dir, &error)) return fail("netfilter: heartbeat: write failed: " + error);
  const std::string body = HeartbeatBody(::getpid(), report_);
  // A liveness mark, rewritten every interval: it needs no fsync. The write
  // names its temporary file itself, so a filter killed mid-write leaves one
  // that a later write takes away, as it does those of the names used before.
  fs::AtomicWriteOptions options;
  options.mode = 0644;
  options.exact_mode = false;
  options.former_temp_prefix = ".heartbeat.json.";
  options.sync_file = false;
  options.sync_folder = false;
  if (!fs::AtomicWrite(dir + "/heartbeat.json", body, options)) {
    return fail("netfilter: heartbeat: write failed: " + std::string(std::strerror(errno)));
  }
  // A success ends the row of failures, so the next failure is logged again.
  failure_logged_ = false;
  return true;
}

}  // namespace vantorell::netfilter
