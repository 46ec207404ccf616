/*
 * Moves event files from a watched folder into the store. Start prepares the folder, arms the
 * backstop on the clock and sets up the watch; from then on inotify events and backstop tasks both
 * lead to a pass on the worker thread, which lists the folder, parses the files, inserts the
 * records as one batch and unlinks the files after it succeeds. Other threads hand work to the
 * worker through RunOnWorker and wait for it. A watch that fails or is lost leaves a row in the
 * store, and later backstop passes try to restore it.
 */
#include "daemon/store/netfilter_event_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "daemon/core/base/logger.h"
#include "daemon/store/netfilter_event_parse.h"
#include "platform/app_group/app_group_container.h"
#include "platform/fsroot/root_path.h"
#include "shared/time/utc_text.h"

namespace vantorell::netfilter {
namespace {

// A file is reported when its writer closes it or when it is renamed into the folder, not on
// creation, when it may still be half written. IN_ONLYDIR makes adding the watch fail on anything
// but a folder.
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr uint32_t kRootChanged = IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;
constexpr int kBackstopSeconds = 60;

// Six bytes is the shortest name with something before ".json". Names starting with ".tmp." are
// left to JanitorPass, even if they end in ".json".
bool IsEventFileName(std::string_view name) {
  return name.size() >= 6 && name.substr(0, 5) != ".tmp." && name.substr(name.size() - 5) == ".json";
}

// Opens the folder once and does the checks and the chmod through that descriptor, so they concern
// the same folder even if the path is replaced meanwhile. Gives 0 when ready, -2 when the folder
// is refused or cannot be inspected, -3 when only the mode could not be set.
int VerifyAndChmodDirByFd(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Copied at once, because the log call may change errno.
    const int e = errno;
    log_printf("netfilter: VerifyAndChmodDirByFd open(%s) failed errno=%d (%s)\n", path.c_str(), e, std::strerror(e));
    return -2;
  }
  struct stat st {};
  int rc = 0;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    log_printf("netfilter: VerifyAndChmodDirByFd fstat(%s) failed errno=%d (%s)\n", path.c_str(), e, std::strerror(e));
    rc = -2;
  } else if (!S_ISDIR(st.st_mode)) {
    log_printf("netfilter: VerifyAndChmodDirByFd refusing non-directory at %s (st_mode=0%o)\n", path.c_str(),
               static_cast<unsigned>(st.st_mode));
    rc = -2;
  } else if (st.st_uid != vantorell::mac::RequiredPrivateFolderOwner()) {
    // Whoever owns the folder can plant files in it and forge events.
    log_printf("netfilter: VerifyAndChmodDirByFd refusing %s owned by uid %u (want %u)\n", path.c_str(),
               static_cast<unsigned>(st.st_uid), static_cast<unsigned>(vantorell::mac::RequiredPrivateFolderOwner()));
    rc = -2;
  } else if ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
    const int e = errno;
    log_printf("netfilter: VerifyAndChmodDirByFd fchmod(%s, 0700) failed errno=%d (%s)\n", path.c_str(), e,
               std::strerror(e));
    rc = -3;
  }
  ::close(fd);
  return rc;
}

}  // namespace

std::optional<std::string> ResolveAndMaterializeContainerUrl(std::string_view group_id) {
  const auto path = vantorell::mac::ContainerPathForSecurityApplicationGroup(group_id);
  if (!path) {
    log_printf("netfilter: containerURL(%s) returned nil — AMFI/profile likely rejecting daemon's "
               "application-groups entitlement; falling back to hardcoded path\n",
               std::string(group_id).c_str());
    return std::nullopt;
  }
  // A failed creation still returns the path: BootstrapEventsDir then fails on its own mkdir and
  // gives Start a code to report.
  if (!vantorell::mac::MakeFolders(*path)) {
    log_printf("netfilter: createDirectory(%s) failed: %s — downstream BootstrapEventsDir mkdir will run next and "
               "log the underlying errno\n",
               path->c_str(), std::strerror(errno));
  }
  return path;
}

NetfilterEventReader::NetfilterEventReader(IClock& clock, DidizodeConfig& store, EventBroadcast broadcast,
                                           ContainerResolver container_resolver, RecordStamp record_stamp)
    : clock_(clock),
      store_(store),
      broadcast_(std::move(broadcast)),
      container_resolver_(std::move(container_resolver)),
      record_stamp_(std::move(record_stamp)) {}

NetfilterEventReader::~NetfilterEventReader() {
  {
    // A backstop task still queued on the clock finds the reader gone.
    std::lock_guard<std::mutex> lock(alive_->mu);
    // Cleared before anything is torn down. Taking the lock waits for a backstop pass already
    // running on the clock thread, and that pass needs the worker, so the worker must not end
    // earlier.
    alive_->alive = false;
  }
  Stop();
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(worker_mu_);
      quit_ = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    // The descriptors are closed only after the join, since the worker polls and reads them until
    // it returns.
    worker_.join();
  }
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::optional<std::string> NetfilterEventReader::DefaultContainerUrl() {
  auto path = ResolveAndMaterializeContainerUrl(kNetfilterAppGroupId);
  if (path && !path->empty()) return path;
  const std::string fallback = vantorell::mac::ResolveBuiltinPath(kNetfilterFallbackContainer);
  log_printf("netfilter: Foundation-API container resolution returned empty; falling back to hardcoded path %s — "
             "BootstrapEventsDir mkdir will run and emit errno detail\n",
             fallback.c_str());
  return fallback;
}

// Uses lstat, so a symlink is seen as a link and refused instead of followed. mkdir makes only the
// last path component; a missing parent therefore ends in -2.
int NetfilterEventReader::BootstrapEventsDir(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (::mkdir(path.c_str(), 0700) == 0) {
      // Make the mode exact whatever the umask.
      ::chmod(path.c_str(), 0700);
      return 0;
    }
    const int e = errno;
    // Something appeared at the path between lstat and mkdir; it must pass the same checks as a
    // folder found at the start.
    if (e == EEXIST) return VerifyAndChmodDirByFd(path);
    log_printf("netfilter: BootstrapEventsDir mkdir(%s, 0700) failed errno=%d (%s)\n", path.c_str(), e,
               std::strerror(e));
    return -2;
  }
  if (S_ISDIR(st.st_mode)) return VerifyAndChmodDirByFd(path);
  if (S_ISLNK(st.st_mode)) {
    log_printf("netfilter: BootstrapEventsDir refusing symlink at %s\n", path.c_str());
    return -2;
  }
  log_printf("netfilter: BootstrapEventsDir refusing non-directory at %s (st_mode=0%o)\n", path.c_str(),
             static_cast<unsigned>(st.st_mode));
  return -2;
}

// Cuts to 16 bytes, which "fsevents_create" with its 15 still fits; an empty reason becomes
// "unknown".
std::string NetfilterEventReader::BoundUnavailableAction(std::string_view reason) {
  if (reason.empty()) return "unknown";
  return std::string(reason.substr(0, 16));
}

int NetfilterEventReader::Start() {
  const auto container = container_resolver_();
  if (!container) {
    EmitUnavailableEvent("container_nil");
    return -1;
  }
  container_path_ = *container;
  // Both "/a/b" and "/a/b/" give "/a/b/events".
  const std::string dir = container_path_ + (!container_path_.empty() && container_path_.back() == '/' ? "" : "/") +
                          "events";
  const int rc = BootstrapEventsDir(dir);
  if (rc != 0) {
    EmitUnavailableEvent(rc == -2 ? "events_mkdir" : "events_chmod");
    return rc;
  }
  events_dir_ = dir;
  // Set before the watch exists, because the worker drops folder events while running_ is false.
  // The backstop is armed ahead of StartStream so that a watch that cannot be made still leaves
  // the periodic passes. Start runs no pass itself: files already waiting are taken by the first
  // folder event or the first backstop.
  running_.store(true, std::memory_order_release);
  ArmBackstop();
  StartStream();
  return 0;
}

void NetfilterEventReader::Stop() {
  // The exchange lets one caller through; a second Stop, or one without a successful Start, does
  // nothing.
  if (!running_.exchange(false)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  StopStream();
  // An empty block is enough: blocks run in order on the one worker, so once it returns, the pass
  // that was under way has finished.
  if (worker_.joinable()) RunOnWorker([] {});
}

bool NetfilterEventReader::watching() {
  std::lock_guard<std::mutex> lock(worker_mu_);
  return watch_ >= 0;
}

// Each task runs once and arms the next after its pass, so the 60 s count from the end of one pass
// and slow passes do not pile up. stopping_ ends the chain.
void NetfilterEventReader::ArmBackstop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
  }
  std::weak_ptr<Alive> weak = alive_;
  // The raw this is used only with alive->mu held and alive still true, which keeps the destructor
  // from going on until the pass is over. The weak pointer covers a task that runs after the
  // reader is gone.
  clock_.schedule(kBackstopSeconds, [this, weak] {
    const auto alive = weak.lock();
    if (!alive) return;
    std::lock_guard<std::mutex> hold(alive->mu);
    if (!alive->alive) return;
    RunPassNow();
    ArmBackstop();
  });
}

void NetfilterEventReader::RunPassNow() {
  auto pass = [this] {
    // The watch comes back before the folder is listed: a file finished before that is found by
    // the listing, a later one raises an event.
    RearmStreamIfLost();
    FullRescanEventsDir();
    JanitorPass();
  };
  if (worker_.joinable()) {
    RunOnWorker(pass);
  } else {
    pass();
  }
}

// Both descriptors are made before the thread starts, so the worker can read them without a lock.
// If inotify_init1 fails, the worker still runs queued blocks.
void NetfilterEventReader::EnsureWorker() {
  if (worker_.joinable()) return;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  worker_ = std::thread([this] { WorkerLoop(); });
}

void NetfilterEventReader::RunOnWorker(const std::function<void()>& block) {
  // Queuing from the worker itself would wait forever for the thread that is waiting.
  if (OnWorker()) {
    block();
    return;
  }
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(worker_mu_);
    blocks_.push_back([&] {
      block();
      std::lock_guard<std::mutex> l(done_mu);
      done = true;
      // Notified with done_mu held: done_cv lives on the caller's stack, and the caller cannot
      // return and destroy it until the lock is released.
      done_cv.notify_one();
    });
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  std::unique_lock<std::mutex> lock(done_mu);
  done_cv.wait(lock, [&] { return done; });
}

// Each round waits for a wake-up or a folder event, runs every queued block and only then handles
// the folder events.
void NetfilterEventReader::WorkerLoop() {
  alignas(inotify_event) char buf[8192];
  // Reads pending inotify events; true when something arrived. Sets
  // `root_changed` for events about the watched folder itself.
  auto drain = [&](bool& root_changed) {
    // File names in the events are not used, because a pass lists the whole folder. It is enough
    // to know that something arrived.
    bool any = false;
    for (;;) {
      const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
      if (n <= 0) break;
      any = true;
      int current;
      {
        std::lock_guard<std::mutex> lock(worker_mu_);
        current = watch_;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        // Events still queued for a watch already removed carry another descriptor, so they do not
        // trigger a second restart.
        if (ev->wd == current && (ev->mask & kRootChanged)) root_changed = true;
        if (ev->mask & IN_Q_OVERFLOW) any = true;
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return any;
  };
  for (;;) {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    if (::poll(fds, inotify_fd_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      // The read resets the eventfd counter before the queue is emptied. A block is queued before
      // its wake-up is written, so one added later makes the next poll return at once.
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
    for (;;) {
      std::function<void()> block;
      {
        std::lock_guard<std::mutex> lock(worker_mu_);
        if (blocks_.empty()) {
          // quit_ counts only once the queue is empty, so a caller waiting in RunOnWorker still
          // gets its block run.
          if (quit_) return;
          break;
        }
        block = std::move(blocks_.front());
        blocks_.pop_front();
      }
      // Runs without worker_mu_, which a pass takes itself, for instance in watching().
      block();
    }
    if (inotify_fd_ >= 0 && (fds[1].revents & POLLIN)) {
      bool root_changed = false;
      if (drain(root_changed)) {
        // Fold a burst into one pass; queued work (a stop waits on it) ends
        // the wait, and the outer poll picks it up at once.
        for (;;) {
          // Each new event starts the window again. With 100 ms and events at 0, 60 and 130 ms,
          // the one pass begins at about 230 ms.
          pollfd more[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
          if (::poll(more, 2, static_cast<int>(coalesce_window_.count())) <= 0 || (more[1].revents & POLLIN)) break;
          if (!drain(root_changed)) break;
        }
        // Looked at after the wait, since a stop may have come in meanwhile.
        if (running_.load(std::memory_order_acquire)) {
          if (root_changed) {
            RestartStreamAndRebootstrap();
          } else {
            FullRescanEventsDir();
          }
        }
      }
    }
  }
}

void NetfilterEventReader::StartStream() {
  if (events_dir_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(worker_mu_);
    if (watch_ >= 0) return;
  }
  EnsureWorker();
  if (inotify_fd_ < 0) {
    log_printf("netfilter: FSEventStreamCreate returned null for %s; reader degraded to 60s-backstop-only\n",
               events_dir_.c_str());
    EmitUnavailableEvent("fsevents_create");
    return;
  }
  // IN_DONT_FOLLOW refuses a symlink put in the folder's place after BootstrapEventsDir checked
  // it.
  const int wd = ::inotify_add_watch(inotify_fd_, events_dir_.c_str(), kWatchMask | IN_DONT_FOLLOW);
  if (wd < 0) {
    log_printf("netfilter: FSEventStreamStart returned false for %s; reader degraded to 60s-backstop-only\n",
               events_dir_.c_str());
    EmitUnavailableEvent("fsevents_start");
    return;
  }
  std::lock_guard<std::mutex> lock(worker_mu_);
  watch_ = wd;
}

void NetfilterEventReader::StopStream() {
  std::lock_guard<std::mutex> lock(worker_mu_);
  if (watch_ < 0) return;
  ::inotify_rm_watch(inotify_fd_, watch_);
  // With -1 here no late event of the old watch matches in drain, and StartStream is free to add a
  // new one.
  watch_ = -1;
}

void NetfilterEventReader::RearmStreamIfLost() {
  // Without an inotify descriptor the reader lives on the backstop for good.
  if (inotify_fd_ < 0 || events_dir_.empty() || !running_.load(std::memory_order_acquire) || watching()) return;
  // The container folder went away with the watch; once it is back, take the
  // events folder up again instead of living on this backstop alone.
  const size_t slash = events_dir_.rfind('/');
  struct stat st {};
  // Looks at the parent folder: "/a/events" gives "/a", and for "/events" the minimum length of 1
  // keeps "/" instead of an empty path.
  if (slash == std::string::npos || ::stat(events_dir_.substr(0, std::max<size_t>(slash, 1)).c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return;
  }
  if (BootstrapEventsDir(events_dir_) != 0) return;
  // Not through StartStream: a watch that still cannot be made was reported
  // (log line and unavailable row) when it was lost, not again every pass.
  const int wd = ::inotify_add_watch(inotify_fd_, events_dir_.c_str(), kWatchMask | IN_DONT_FOLLOW);
  if (wd < 0) return;
  {
    std::lock_guard<std::mutex> lock(worker_mu_);
    watch_ = wd;
  }
  log_printf("netfilter: watch on %s re-armed by the backstop pass\n", events_dir_.c_str());
}

void NetfilterEventReader::RestartStreamAndRebootstrap() {
  // Needed first, because StartStream returns early while watch_ is set. The final rescan picks up
  // files that landed in the new folder before its watch existed.
  StopStream();
  const int rc = BootstrapEventsDir(events_dir_);
  if (rc != 0) {
    log_printf("netfilter: rebootstrap of %s failed (rc=%d); reader continuing but events/ drain will no-op until "
               "manual recovery\n",
               events_dir_.c_str(), rc);
    EmitUnavailableEvent("rebootstrap");
  }
  StartStream();
  FullRescanEventsDir();
}

// One pass: collects the names, reads and parses each file, then inserts all records together.
// Files that cannot be used are removed on the way; files whose record is in the batch stay until
// the insert succeeds.
void NetfilterEventReader::FullRescanEventsDir() {
  if (events_dir_.empty()) return;
  DIR* d = ::opendir(events_dir_.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (IsEventFileName(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // readdir gives no useful order; sorting puts the records into the batch in file name order.
  std::sort(names.begin(), names.end());

  std::vector<EventRecord> records;
  std::vector<std::string> paths;
  std::string body, error;
  for (const auto& name : names) {
    const std::string path = events_dir_ + "/" + name;
    // Non-blocking, so a FIFO planted under an event name cannot stall us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors or memory says nothing about the file: keep it
      // for the next pass instead of losing the event.
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) continue;
      ::unlink(path.c_str());
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      ::unlink(path.c_str());  // a folder stays: unlink refuses it
      continue;
    }
    // Checked before the buffer is allocated. A file of exactly 1048576 bytes is still read.
    if (st.st_size > kNetfilterEventFileCap) {
      ::close(fd);
      DropUnstorable(path, "it exceeds the size cap (" + std::to_string(st.st_size) + " bytes)");
      continue;
    }
    body.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < body.size()) {
      const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // End of file before st_size bytes means the file shrank after fstat; the check below then
      // drops it.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < body.size()) {
      DropUnstorable(path, "it was cut short while read");
      continue;
    }
    EventRecord record;
    if (!ParseNetfilterJson(body, record, error)) {
      DropUnstorable(path, "it does not parse (" + error + ")");
      continue;
    }
    if (record_stamp_) record_stamp_(record);
    records.push_back(std::move(record));
    // Pushed together with the record, so one index pairs each record with its file in the loop
    // after the insert.
    paths.push_back(path);
  }
  if (records.empty()) return;
  std::vector<int64_t> ids;
  const int rc = store_.InsertEventBatch(records, nullptr, &ids);
  if (rc != 0) {
    log_printf("netfilter: InsertEventBatch failed (rc=%d) for %zu records; leaving files for next-rescan retry\n", rc,
               records.size());
    // No file is unlinked here, so the next pass reads and offers the whole batch again.
    return;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    // A record with no id, or id 0, is not broadcast, but its file is removed all the same because
    // the batch succeeded.
    if (i < ids.size() && ids[i] != 0) {
      records[i].id = ids[i];
      if (broadcast_) broadcast_(records[i]);
    }
    ::unlink(paths[i].c_str());
  }
}

void NetfilterEventReader::DropUnstorable(const std::string& path, const std::string& why) {
  log_warnf("netfilter: event file %s cannot be stored: %s; counted as an event not stored and removed\n",
            path.c_str(), why.c_str());
  if (events_not_stored) events_not_stored(1);
  ::unlink(path.c_str());
}

void NetfilterEventReader::JanitorPass() {
  if (events_dir_.empty()) return;
  DIR* d = ::opendir(events_dir_.c_str());
  if (!d) return;
  const time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() < 5 || name.substr(0, 5) != ".tmp.") continue;
    const std::string path = events_dir_ + "/" + std::string(name);
    struct stat st {};
    // Only leftovers go: a temporary file changed within the last 300 s may still be in use by its
    // writer. lstat judges the entry itself, and symlinks are left alone.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && now - st.st_mtime > 300) ::unlink(path.c_str());
  }
  ::closedir(d);
}

// Writes the local row first. The organization's row follows at once with the same timestamp if
// its policy is active; otherwise the reason goes to defer_org_row, uncut, when that is set.
void NetfilterEventReader::EmitUnavailableEvent(const std::string& reason) {
  EventRecord row;
  row.event_type = "local_network_filter_unavailable";
  row.action = BoundUnavailableAction(reason);
  row.timestamp = vantorell::utc_text::Now();
  store_.InsertEvent(row);
  if (org_policy_active && org_policy_active()) {
    InsertOrgUnavailableRow(reason, row.timestamp);
  } else if (defer_org_row) {
    defer_org_row(reason);
  }
}

void NetfilterEventReader::InsertOrgUnavailableRow(const std::string& reason, const std::string& timestamp) {
  EventRecord row;
  row.event_type = "network_filter_unavailable";
  row.source = "org_network_filter_unavailable";
  row.action = BoundUnavailableAction(reason);
  row.timestamp = timestamp;
  // Only the organization's row is stamped; the local row above goes in without it.
  if (record_stamp_) record_stamp_(row);
  store_.InsertEvent(row);
}

// Writes the organization's row for a reason handed over earlier; its timestamp is the time of
// this call, not of the failure.
void NetfilterEventReader::EmitOrgUnavailableRowForCatchUp(const std::string& reason) {
  InsertOrgUnavailableRow(reason, vantorell::utc_text::Now());
}

}  // namespace vantorell::netfilter
