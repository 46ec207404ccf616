#include "platform/endpoint_security/process_event_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/codesign/signing_identity.h"
#include "platform/process/process_facts.h"

namespace vantorell::mac {
namespace {

constexpr size_t kMaxArgBytes = 65536;

// The types of ProcessEventSource::LostCounts, in order.
constexpr es_event_type_t kLostTypes[] = {ES_EVENT_TYPE_NOTIFY_FORK, ES_EVENT_TYPE_NOTIFY_EXEC,
                                          ES_EVENT_TYPE_NOTIFY_EXIT};

EsProcessSpec ProcessBlock(const ProcessFacts& f, const SigningIdentityRegistry* registry) {
  EsProcessSpec p;
  p.pid = f.pid;
  p.pidversion = f.task_cookie;
  p.ppid = f.ppid;
  p.euid = f.euid;
  p.parent_pid = f.ppid;
  if (!f.exe_path.empty()) {
    p.exe = f.exe_path;
    if (registry != nullptr) {
      if (auto id = registry->Lookup(f.exe_path)) {
        p.team_id = id->team_id;
        p.signing_id = id->signing_id;
        p.is_platform = id->platform_binary;
      }
    }
  }
  return p;
}

EsMessageSpec NotifyOf(es_event_type_t type, EsProcessSpec process) {
  EsMessageSpec spec;
  spec.type = type;
  spec.action = ES_ACTION_TYPE_NOTIFY;
  spec.process = std::move(process);
  return spec;
}

// A fork is reported whatever became of the two processes by the time it
// is read, as the platform reports it: a short-lived process in between
// must not cut its children off from what they descend from. A process gone
// before /proc could be read is described by the pid version remembered
// when it was seen, or by 0, "not known" (no live process has 0), which
// the daemon matches as it does a process it has not seen with its pid
// version yet. A child that could not be read runs its parent's image.
std::optional<EsMessageSpec> BuildForkMessage(const ProcConnectorEvent& event, const std::optional<ProcessFacts>& parent,
                                              const EsSimulator& kernel, const SigningIdentityRegistry* registry,
                                              const std::string& proc_root, RecentProcessIdentities& known,
                                              ProcessEventSkip& skip) {
  EsProcessSpec process;
  if (parent) {
    process = ProcessBlock(*parent, registry);
  } else {
    process.pid = event.parent_pid;
    process.pidversion = known.Recall(event.parent_pid).value_or(0);
  }
  if (!kernel.Wants(ES_EVENT_TYPE_NOTIFY_FORK, process.pid, process.pidversion)) {
    skip = ProcessEventSkip::kUnwanted;
    return std::nullopt;
  }
  EsMessageSpec spec = NotifyOf(ES_EVENT_TYPE_NOTIFY_FORK, process);
  const std::optional<ProcessFacts> child = ReadProcessFacts(event.pid, proc_root);
  if (child) {
    spec.child = ProcessBlock(*child, registry);
  } else {
    EsProcessSpec gone;
    gone.pid = event.pid;
    gone.pidversion = 0;
    gone.ppid = process.pid;
    gone.euid = process.euid;
    gone.exe = process.exe;
    gone.team_id = process.team_id;
    gone.signing_id = process.signing_id;
    gone.is_platform = process.is_platform;
    spec.child = std::move(gone);
  }
  known.Remember(spec.child->pid, spec.child->pidversion);
  spec.child->parent_pid = process.pid;
  spec.child->parent_pidversion = process.pidversion;
  return spec;
}

}  // namespace

std::optional<EsMessageSpec> BuildProcessEventMessage(const ProcConnectorEvent& event, const EsSimulator& kernel,
                                                      const SigningIdentityRegistry* registry,
                                                      const std::string& proc_root, RecentProcessIdentities& known,
                                                      ProcessEventSkip& skip) {
  skip = ProcessEventSkip::kNone;
  using Kind = ProcConnectorEvent::Kind;
  const es_event_type_t type = event.kind == Kind::kFork   ? ES_EVENT_TYPE_NOTIFY_FORK
                               : event.kind == Kind::kExec ? ES_EVENT_TYPE_NOTIFY_EXEC
                                                           : ES_EVENT_TYPE_NOTIFY_EXIT;
  // The acting process: the forking parent, or the process itself.
  const int32_t actor_pid = event.kind == Kind::kFork ? event.parent_pid : event.pid;
  const std::optional<ProcessFacts> actor = ReadProcessFacts(actor_pid, proc_root);
  if (event.kind == Kind::kExit) {
    const std::optional<uint32_t> cookie =
        actor ? std::optional<uint32_t>(actor->task_cookie) : known.Recall(event.pid);
    known.Forget(event.pid);
    if (!cookie) {
      skip = ProcessEventSkip::kVanished;
      return std::nullopt;
    }
    EsProcessSpec p;
    if (actor) p = ProcessBlock(*actor, registry);
    p.pid = event.pid;
    p.pidversion = *cookie;
    EsMessageSpec spec = NotifyOf(type, std::move(p));
    spec.exit_status = event.exit_code;
    return spec;
  }
  if (event.kind == Kind::kFork) return BuildForkMessage(event, actor, kernel, registry, proc_root, known, skip);
  if (!actor) {
    skip = ProcessEventSkip::kVanished;
    return std::nullopt;
  }
  known.Remember(actor->pid, actor->task_cookie);
  if (!kernel.Wants(type, actor->pid, actor->task_cookie)) {
    skip = ProcessEventSkip::kUnwanted;
    return std::nullopt;
  }
  EsMessageSpec spec = NotifyOf(type, ProcessBlock(*actor, registry));
  // The inheritance decision needs the parent's identity.
  if (auto parent = ReadProcessFacts(actor->ppid, proc_root)) spec.process.parent_pidversion = parent->task_cookie;
  spec.target = spec.process;
  bool truncated = false;
  if (!ReadProcessArgs(actor->pid, spec.args, truncated, kMaxArgBytes, proc_root)) {
    skip = ProcessEventSkip::kVanished;
    return std::nullopt;
  }
  return spec;
}

ProcessEventSource::ProcessEventSource(EsSimulator& kernel) : kernel_(kernel) {}

ProcessEventSource::~ProcessEventSource() { Stop(); }

bool ProcessEventSource::Start(std::string* error) {
  if (fd_ >= 0) return true;
  fd_ = OpenProcConnector(error);
  if (fd_ < 0) return false;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  catch_up_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0 || catch_up_fd_ < 0) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    for (int* fd : {&wake_fd_, &catch_up_fd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    CloseProcConnector(fd_);
    fd_ = -1;
    return false;
  }
  registry_ = LoadDefaultSigningRegistry();
  const char* lose = std::getenv("VANTORELL_ES_LOSE_FORKS_OF");
  lose_forks_of_ = lose != nullptr ? lose : "";
  stopping_ = false;
  lost_pending_ = {};
  deliverer_ = std::thread([this] { DeliverLoop(); });
  reader_ = std::thread([this] { ReadLoop(); });
  kernel_.SetMachineEventsCatchUp([this] { CatchUp(); });
  return true;
}

void ProcessEventSource::CatchUp() {
  std::unique_lock<std::mutex> lock(mu_);
  if (stopping_ || catch_up_fd_ < 0) return;
  const uint64_t ask = ++asked_;
  const uint64_t one = 1;
  (void)!::write(catch_up_fd_, &one, sizeof one);
  handed_cv_.wait_for(lock, std::chrono::milliseconds(kCatchUpWaitMs),
                      [&] { return stopping_ || (drained_ask_ >= ask && handed_ >= drained_queued_); });
}

void ProcessEventSource::Stop() {
  if (fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  handed_cv_.notify_all();
  kernel_.SetMachineEventsCatchUp(nullptr);  // waits for a catch-up under way
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  if (deliverer_.joinable()) deliverer_.join();
  CloseProcConnector(fd_);
  fd_ = -1;
  ::close(wake_fd_);
  wake_fd_ = -1;
  ::close(catch_up_fd_);
  catch_up_fd_ = -1;
}

ProcessEventSourceStats ProcessEventSource::Stats() const {
  ProcessEventSourceStats s;
  s.events = events_.load();
  s.delivered = delivered_.load();
  s.unwanted = unwanted_.load();
  s.vanished = vanished_.load();
  s.queue_full = queue_full_.load();
  s.kernel_overruns = kernel_overruns_.load();
  s.lost_on_request = lost_on_request_.load();
  return s;
}

void ProcessEventSource::ReadLoop() {
  // One datagram holds a handful of events; both buffers live on this
  // thread's stack, so reading allocates nothing.
  alignas(8) uint8_t buffer[8192];
  ProcConnectorEvent events[64];
  const std::string proc_root = "/proc";
  for (;;) {
    pollfd fds[3] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {catch_up_fd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[2].revents != 0) {
      // Everything raised before the ask is in the socket by now: read it
      // all, then the ask is met once what it queued is handed over.
      uint64_t count = 0;
      (void)!::read(catch_up_fd_, &count, sizeof count);
      uint64_t ask = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ask = asked_;
      }
      if (!ReadAvailable(buffer, sizeof buffer, events, std::size(events), proc_root)) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        drained_ask_ = ask;
        drained_queued_ = queued_;
      }
      handed_cv_.notify_all();
      continue;
    }
    if ((fds[0].revents & (POLLIN | POLLERR)) == 0) continue;
    if (!ReadAvailable(buffer, sizeof buffer, events, std::size(events), proc_root)) return;
  }
}

bool ProcessEventSource::ReadAvailable(uint8_t* buffer, size_t size, ProcConnectorEvent* events, size_t capacity,
                                       const std::string& proc_root) {
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == ENOBUFS) {
        kernel_overruns_.fetch_add(1);
        std::lock_guard<std::mutex> lock(mu_);
        NoteLostLocked(std::nullopt);
        continue;
      }
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    const size_t count = DecodeProcConnectorDatagram(buffer, static_cast<size_t>(n), events, capacity);
    events_.fetch_add(count);
    if (!QueueEvents(events, count, proc_root)) return false;
  }
}

bool ProcessEventSource::QueueEvents(const ProcConnectorEvent* events, size_t count, const std::string& proc_root) {
  for (size_t i = 0; i < count; ++i) {
    // A process outside the scope (when one is set) starts nothing the
    // daemon follows; an exit only ends what was followed.
    const ProcConnectorEvent& event = events[i];
    if (event.kind != ProcConnectorEvent::Kind::kExit &&
        OutsideProcessScope(event.kind == ProcConnectorEvent::Kind::kFork ? event.parent_pid : event.pid,
                            proc_root)) {
      unwanted_.fetch_add(1);
      continue;
    }
    if (event.kind == ProcConnectorEvent::Kind::kExit && !ThreadGroupEnded(event, proc_root)) continue;
    ProcessEventSkip skip = ProcessEventSkip::kNone;
    std::optional<EsMessageSpec> spec =
        BuildProcessEventMessage(event, kernel_, registry_.get(), proc_root, known_, skip);
    if (!spec) {
      (skip == ProcessEventSkip::kUnwanted ? unwanted_ : vanished_).fetch_add(1);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return false;
      const bool forced = !lose_forks_of_.empty() && spec->type == ES_EVENT_TYPE_NOTIFY_FORK &&
                          spec->process.exe == lose_forks_of_;
      if (forced || queue_.size() >= kQueueCapacity) {
        (forced ? lost_on_request_ : queue_full_).fetch_add(1);
        NoteLostLocked(spec->type);
        continue;
      }
      queue_.push_back(Queued{std::move(*spec), lost_pending_});
      lost_pending_ = {};
      ++queued_;
    }
    cv_.notify_one();
  }
  return true;
}

bool ProcessEventSource::ThreadGroupEnded(const ProcConnectorEvent& exit, const std::string& proc_root) {
  const bool leader = exit.thread == 0 || exit.thread == exit.pid;
  if (!leader && leaders_gone_.count(exit.pid) == 0) return false;  // one thread of a running process
  // Were the process's end told while another of its threads runs, it would
  // leave the watched list running. The leader's own entry is judged by its
  // state, not left out by its id: a thread that ran a program holds that id
  // now. An ended leader turns zombie a moment after its end is reported, so
  // one that still looks running is looked at again briefly.
  bool runs = ThreadsRun(exit.pid, leader ? 0 : exit.thread, proc_root);
  for (int look = 0; runs && leader && look < kLeaderLooks && !ThreadsRun(exit.pid, exit.pid, proc_root); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    runs = ThreadsRun(exit.pid, 0, proc_root);
  }
  // The thread that ran a program takes the leader's id in one step while
  // the leader is let go: a look made across that step reads the leader a
  // zombie and finds the thread gone from its own id. A look after it finds
  // the thread running under the leader's.
  for (int look = 0; !runs && leader && look < kSwitchLooks; ++look) {
    std::this_thread::yield();
    runs = ThreadsRun(exit.pid, 0, proc_root);
  }
  if (runs) {
    if (leader) {
      if (leaders_gone_.size() >= kMaxLeadersGone) {
        // Those whose last thread's end went unseen: the daemon's sweep ends them.
        for (auto it = leaders_gone_.begin(); it != leaders_gone_.end();) {
          it = ::access((proc_root + "/" + std::to_string(*it)).c_str(), F_OK) == 0 ? std::next(it)
                                                                                     : leaders_gone_.erase(it);
        }
      }
      if (leaders_gone_.size() < kMaxLeadersGone) leaders_gone_.insert(exit.pid);
    }
    return false;
  }
  leaders_gone_.erase(exit.pid);
  return true;
}

void ProcessEventSource::NoteLostLocked(std::optional<es_event_type_t> type) {
  for (size_t i = 0; i < lost_pending_.size(); ++i) {
    if (!type || *type == kLostTypes[i]) ++lost_pending_[i];
  }
}

void ProcessEventSource::DeliverLoop() {
  for (;;) {
    EsMessageSpec spec;
    LostCounts lost{};
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      spec = std::move(queue_.front().spec);
      lost = queue_.front().lost_before;
      queue_.pop_front();
    }
    // What was lost before this message is counted first: the client sees
    // the gap no later than in this message's type.
    for (size_t i = 0; i < lost.size(); ++i) {
      for (uint32_t n = 0; n < lost[i]; ++n) kernel_.Lose(kLostTypes[i]);
    }
    // A new image is a new identity on the platform: mutes of the old one
    // must not silence it (the client mutes it again if it wants).
    if (spec.type == ES_EVENT_TYPE_NOTIFY_EXEC) kernel_.ForgetProcess(spec.process.pid, spec.process.pidversion);
    kernel_.Deliver(spec);  // waits until handled: one message in flight
    delivered_.fetch_add(1);
    if (spec.type == ES_EVENT_TYPE_NOTIFY_EXIT) kernel_.ForgetProcess(spec.process.pid, spec.process.pidversion);
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++handed_;
    }
    handed_cv_.notify_all();
  }
}

}  // namespace vantorell::mac
