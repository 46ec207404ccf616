#include "netfilter/maildir_writer.h"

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

// A listing after a refused event, or while writes near the cap, comes this
// soon; otherwise once a second while any file is counted as waiting. The
// daemon's deletions reach the count only through a listing.
constexpr auto kPromptResync = std::chrono::milliseconds(50);
constexpr auto kResyncPeriod = std::chrono::seconds(1);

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

MaildirWriter::MaildirWriter(ContainerUrlProvider container, int64_t max_pending_events, WallClock now,
                             size_t queue_capacity)
    : container_(std::move(container)),
      now_(std::move(now)),
      max_pending_events_(max_pending_events),
      queue_(queue_capacity) {
  last_drop_emission_time_.store(now_().time_since_epoch().count());
  thread_ = std::thread([this] { Run(); });
}

MaildirWriter::~MaildirWriter() {
  {
    std::lock_guard<std::mutex> lock(wake_mu_);
    stopping_ = true;
  }
  wake_cv_.notify_one();
  thread_.join();
}

MaildirWriter& MaildirWriter::Shared() {
  static MaildirWriter* writer = new MaildirWriter(AppGroupContainerProvider(), 5000);
  return *writer;
}

bool MaildirWriter::WriteEvent(NetfilterEventRecord record) {
  const auto container = container_();
  if (!container) {
    log_.Error("netfilter: containerURL nil; dropping event");
    return false;
  }
  std::string dir = EventsDir(*container);
  std::string error;
  if (!PrepareEventsDir(dir, &error)) {
    log_.Error("netfilter: maildir createDirectory failed: " + error);
    return false;
  }
  if (dir != counted_dir_) {
    // First event here (or the container moved): what already waits is
    // counted once; from then on the count runs without listing.
    pending_.Reset(CountPendingEventFiles(dir));
    counted_dir_ = dir;
  }
  if (pending_.known() && pending_.value() > max_pending_events_) {
    // The daemon may have drained since the last listing: have the writer
    // look again soon, so a stale count refuses for a moment at most. The
    // folder goes with the request: a writer that has written nothing yet
    // (started over the cap) would otherwise have no folder to list.
    if (!resync_wanted_.exchange(true)) {
      {
        std::lock_guard<std::mutex> lock(wake_mu_);
        if (refused_dir_ != dir) refused_dir_ = dir;
      }
      wake_cv_.notify_one();
    }
    CountDrop();
    return false;
  }
  pending_.Queued();
  QueuedEvent event{std::move(dir), std::move(record)};
  if (!queue_.TryPush(event)) {
    pending_.Unqueued();
    CountDrop();
    return false;
  }
  WakeWriter();
  return true;
}

void MaildirWriter::CountDrop() {
  dropped_event_count_.fetch_add(1, std::memory_order_relaxed);
  const auto since = now_().time_since_epoch().count() - last_drop_emission_time_.load();
  if (since > WallClock::result_type::duration(std::chrono::seconds(60)).count() && !counter_wanted_.exchange(true)) {
    WakeWriter();
  }
}

void MaildirWriter::WakeWriter() {
  // Pairs with the writer's fence between announcing its sleep and its last
  // look at the queue: either it sees the new work or we see it asleep.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!sleeping_.load(std::memory_order_relaxed)) return;
  { std::lock_guard<std::mutex> lock(wake_mu_); }
  wake_cv_.notify_one();
}

void MaildirWriter::Flush() {
  std::unique_lock<std::mutex> lock(wake_mu_);
  const uint64_t ticket = ++flush_asked_;
  wake_cv_.notify_one();
  idle_cv_.wait(lock, [&] { return flush_done_ >= ticket; });
}

void MaildirWriter::FlushForStop() {
  stop_count_wanted_.store(true);
  Flush();
}

void MaildirWriter::Run() {
  QueuedEvent event;
  for (;;) {
    while (queue_.TryPop(event)) WriteQueued(event);
    if (counter_wanted_.exchange(false)) EmitDropCounterIfDue();
    if (stop_count_wanted_.exchange(false)) EmitDropCounter();
    if (Clock::now() >= NextResync()) Resync();

    std::unique_lock<std::mutex> lock(wake_mu_);
    if (!refused_dir_.empty()) {
      // A refusal asks for a listing of the folder it counted.
      if (writer_dir_ != refused_dir_) writer_dir_ = refused_dir_;
      refused_dir_.clear();
      lock.unlock();
      continue;
    }
    if (flush_done_ != flush_asked_) {
      const uint64_t asked = flush_asked_;
      lock.unlock();
      if (queue_.HasValue() || stop_count_wanted_.load()) continue;
      Resync();
      lock.lock();
      flush_done_ = asked;
      idle_cv_.notify_all();
      continue;
    }
    sleeping_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (queue_.HasValue() || counter_wanted_.load(std::memory_order_relaxed)) {
      sleeping_.store(false, std::memory_order_relaxed);
      continue;
    }
    if (stopping_) {
      lock.unlock();
      EmitDropCounter();
      break;
    }
    const Clock::time_point due = NextResync();
    if (due == Clock::time_point::max()) {
      wake_cv_.wait(lock);
    } else {
      wake_cv_.wait_until(lock, due);
    }
    sleeping_.store(false, std::memory_order_relaxed);
  }
}

MaildirWriter::Clock::time_point MaildirWriter::NextResync() const {
  if (writer_dir_.empty()) return Clock::time_point::max();
  const int64_t count = pending_.value();
  if (resync_wanted_.load(std::memory_order_relaxed) ||
      (wrote_since_resync_ && count > max_pending_events_ - max_pending_events_ / 10)) {
    return last_resync_ + kPromptResync;
  }
  if (!pending_.known() || count > 0) return last_resync_ + kResyncPeriod;
  return Clock::time_point::max();
}

void MaildirWriter::Resync() {
  if (!writer_dir_.empty()) pending_.Reset(CountPendingEventFiles(writer_dir_));
  last_resync_ = Clock::now();
  wrote_since_resync_ = false;
  resync_wanted_.store(false, std::memory_order_relaxed);
}

void MaildirWriter::WriteQueued(QueuedEvent& event) {
  if (writer_dir_ != event.dir) writer_dir_ = event.dir;
  const std::string stem = Stem(std::chrono::system_clock::now());
  event.record.sysext_event_uuid = stem;
  std::string error;
  if (WriteAndRename(event.dir, stem, EncodeEventRecord(event.record), &error)) {
    pending_.Written();
    wrote_since_resync_ = true;
    // The disk takes files again: what it refused is said now, not at the
    // next drop, which may never come.
    if (write_failed_) write_failed_ = !EmitDropCounter();
    return;
  }
  log_.Error("netfilter: maildir write/rename failed: " + error);
  write_failed_ = true;
  pending_.Unqueued();
  ::unlink((event.dir + "/.tmp." + stem + ".json").c_str());
  dropped_event_count_.fetch_add(1, std::memory_order_relaxed);
  EmitDropCounterIfDue();
}

void MaildirWriter::EmitDropCounterIfDue() {
  const auto since = now_().time_since_epoch().count() - last_drop_emission_time_.load();
  if (since <= WallClock::result_type::duration(std::chrono::seconds(60)).count()) return;
  EmitDropCounter();
}

bool MaildirWriter::EmitDropCounter() {
  const int64_t count = dropped_event_count_.load(std::memory_order_relaxed);
  if (count <= 0) return true;
  if (!WriteDropCounterBypass(count)) return false;
  // Drops counted while the counter was written stay for the next one.
  dropped_event_count_.fetch_sub(count, std::memory_order_relaxed);
  last_drop_emission_time_.store(now_().time_since_epoch().count());
  return true;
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
  pending_.WrittenDirectly();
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
