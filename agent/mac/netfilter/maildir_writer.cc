#include "netfilter/maildir_writer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/app_group/app_group_container.h"
#include "platform/network_extension/flow_uuid.h"
#include "shared/fs/atomic_write.h"

namespace vantorell::netfilter {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool IsPendingName(std::string_view name) {
  return name.size() >= 5 && name.substr(name.size() - 5) == ".json" && name.substr(0, 5) != ".tmp.";
}

std::string EventsDir(const std::string& container) {
  return container + (!container.empty() && container.back() == '/' ? "" : "/") + "events";
}

// The events folder as a real folder; created private (root, 0700) when
// missing. An existing folder costs one lstat.
bool PrepareEventsDir(const std::string& dir, std::string* error) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return mac::EnsurePrivateFolder(dir, error);
}

std::string Stem(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return std::to_string(ms < 0 ? 0 : ms) + "-" + mac::FlowUuid::Random().UpperText();
}

// Writes `bytes` under the temporary name ".tmp.<stem>.json" of `dir` (a
// name nobody else holds) and renames it to "<stem>.json"; nothing is synced.
bool WriteAndRename(const std::string& dir, const std::string& stem, const std::string& bytes, std::string* error) {
  fs::AtomicWriteOptions options;
  options.mode = 0600;
  options.exact_mode = false;
  options.exclusive = true;
  options.temp_name = ".tmp." + stem + ".json";
  options.sync_file = false;
  options.sync_folder = false;
  fs::AtomicWriteFailure failure;
  if (fs::AtomicWrite(dir + "/" + stem + ".json", bytes, options, &failure)) return true;
  const std::string tmp = dir + "/" + options.temp_name;
  switch (failure.step) {
    case fs::AtomicWriteFailure::Step::open_folder:
    case fs::AtomicWriteFailure::Step::create_temp:
      *error = ErrnoText("open " + tmp);
      break;
    case fs::AtomicWriteFailure::Step::set_mode:
    case fs::AtomicWriteFailure::Step::write:
      *error = ErrnoText("write " + tmp);
      break;
    case fs::AtomicWriteFailure::Step::flush:
      *error = ErrnoText("close " + tmp);
      break;
    case fs::AtomicWriteFailure::Step::rename:
      *error = ErrnoText("rename " + tmp);
      break;
  }
  return false;
}

}  // namespace

uint64_t TimestampNs(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

ContainerUrlProvider AppGroupContainerProvider() {
  return [] { return mac::ContainerPathForSecurityApplicationGroup(mac::kNetfilterAppGroup); };
}

MaildirWriter::MaildirWriter(ContainerUrlProvider container, int64_t max_pending_events, WallClock now)
    : container_(std::move(container)), now_(std::move(now)), max_pending_events_(max_pending_events) {
  last_drop_emission_time_ = now_();
}

MaildirWriter& MaildirWriter::Shared() {
  static MaildirWriter* writer = new MaildirWriter(AppGroupContainerProvider(), 5000);
  return *writer;
}

bool MaildirWriter::WriteEvent(const NetfilterEventRecord& record) {
  const auto container = container_();
  if (!container) {
    log_.Error("netfilter: containerURL nil; dropping event");
    return false;
  }
  const std::string dir = EventsDir(*container);
  std::string error;
  if (!PrepareEventsDir(dir, &error)) {
    log_.Error("netfilter: maildir createDirectory failed: " + error);
    return false;
  }
  if (DIR* d = ::opendir(dir.c_str())) {
    int64_t pending = 0;
    while (const dirent* e = ::readdir(d)) {
      if (IsPendingName(e->d_name)) ++pending;
    }
    ::closedir(d);
    if (pending > max_pending_events_) {
      ++dropped_event_count_;
      MaybeEmitDropCounter();
      return false;
    }
  }
  const std::string stem = Stem(std::chrono::system_clock::now());
  NetfilterEventRecord copy = record;
  copy.sysext_event_uuid = stem;
  const std::string bytes = EncodeEventRecord(copy);
  const std::string tmp = dir + "/.tmp." + stem + ".json";
  if (!WriteAndRename(dir, stem, bytes, &error)) {
    log_.Error("netfilter: maildir write/rename failed: " + error);
    ++dropped_event_count_;
    MaybeEmitDropCounter();
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

void MaildirWriter::MaybeEmitDropCounter() {
  const auto elapsed = now_() - last_drop_emission_time_;
  if (elapsed <= std::chrono::seconds(60)) return;
  if (WriteDropCounterBypass(dropped_event_count_)) {
    dropped_event_count_ = 0;
    last_drop_emission_time_ = now_();
  }
}

bool MaildirWriter::WriteDropCounterBypass(int64_t count) {
  const auto container = container_();
  if (!container) {
    log_.Error("netfilter: drop-counter bypass: containerURL nil");
    return false;
  }
  const std::string dir = EventsDir(*container);
  std::string error;
  if (!PrepareEventsDir(dir, &error)) {
    log_.Error("netfilter: drop-counter bypass: createDirectory failed: " + error);
    return false;
  }
  const auto t = now_();
  const std::string stem = Stem(t);
  NetfilterEventRecord r;
  r.sysext_event_uuid = stem;
  r.attribution_source = "drop_counter";
  r.matched_rule_id = "drop-counter:" + std::to_string(count);
  r.event_type = OrgActive() ? "org_network_event_drop" : "local_network_event_drop";
  r.timestamp_ns = TimestampNs(t);
  const std::string tmp = dir + "/.tmp." + stem + ".json";
  if (!WriteAndRename(dir, stem, EncodeEventRecord(r), &error)) {
    log_.Error("netfilter: drop-counter bypass: write/rename failed: " + error);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

void MaildirWriter::SetOrgActive(bool active) {
  std::lock_guard<std::mutex> lock(org_active_mu_);
  org_active_ = active;
}

bool MaildirWriter::OrgActive() {
  std::lock_guard<std::mutex> lock(org_active_mu_);
  return org_active_;
}

}  // namespace vantorell::netfilter
