// The machine's own process traffic for the simulated kernel.
//
// On a Mac the system never stops raising fork, exec and exit; here the
// Linux process connector supplies the same. A reader thread takes each
// event off the connector socket, reads what the message needs from /proc
// at once (the process may end soon after) and queues the described message
// in a bounded queue; a delivery thread hands the messages to the simulated
// kernel one at a time, which honours subscriptions and muting as for
// injected messages. When the queue is full, new events are dropped and
// counted rather than held.
//
// Nothing is lost silently: an event dropped at the full queue, or lost in
// the kernel when the connector's socket buffer overran, is counted by the
// simulated kernel as a message of its type that was never delivered
// (EsSimulator::Lose) just before the next message the source delivers, so
// that message's type, or the next of the lost one's type, shows the gap in
// its sequence number as on the platform. An overrun does not say what it
// lost: fork, exec and exit all skip one number.
//
// For tests, VANTORELL_ES_LOSE_FORKS_OF (read at Start) names an executable
// whose forks the source drops as a full queue would, gap included.
//
// Messages: NOTIFY_FORK (the forking process, `child` the new one),
// NOTIFY_EXEC (the process and the target both describe the new image: the
// image it replaced is gone by the time the connector reports it; arguments
// from /proc/PID/cmdline) and NOTIFY_EXIT (the exit status word; sent when
// the process's last thread ends, which on Linux need not be its first: a
// process whose main thread ended runs on in its other threads). A fork is
// delivered even when the parent or the child vanished before /proc could
// be read (a process that lives a moment must not hide its children): the
// vanished one carries the pid version remembered when it was seen, or 0
// when it never was. An exec of a vanished process is skipped (nothing of
// the new image can be read). An exec or exit drops the process's mutes in
// every client (its old identity is over).
//
// While running, the source is the simulated kernel's catch-up for injected
// messages: before one is delivered, every event already raised on the
// connector is read and its message handed to the kernel, so that an
// injected operation of a process never overtakes the process's own fork.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/endpoint_security/process_connector.h"
#include "platform/endpoint_security/simulated_kernel.h"

namespace vantorell::mac {

class SigningIdentityRegistry;

struct ProcessEventSourceStats {
  uint64_t events = 0;          // decoded from the connector
  uint64_t delivered = 0;       // handed to the kernel
  uint64_t unwanted = 0;        // fork or exec no client wants (unsubscribed or muted)
  uint64_t vanished = 0;        // gone before /proc could be read
  uint64_t queue_full = 0;      // dropped: the delivery side fell behind
  uint64_t kernel_overruns = 0; // the socket buffer overflowed (events lost in the kernel)
  uint64_t lost_on_request = 0; // dropped at VANTORELL_ES_LOSE_FORKS_OF's request
};

enum class ProcessEventSkip { kNone, kUnwanted, kVanished };

// Task cookies of the processes seen at fork or exec, by pid, so that an
// exit or fork whose /proc entry was already reaped can still be reported
// (0 for a child that was gone before it could be read).
// Direct-mapped and allocated once: a pid landing on an occupied slot
// replaces the older process, whose exit is then skipped if unreadable.
class RecentProcessIdentities {
 public:
  explicit RecentProcessIdentities(size_t slots = 65536) : slots_(slots == 0 ? 1 : slots) {}
  void Remember(int32_t pid, uint32_t cookie) { slots_[Index(pid)] = Slot{pid, cookie}; }
  std::optional<uint32_t> Recall(int32_t pid) const {
    const Slot& s = slots_[Index(pid)];
    return s.pid == pid && pid > 0 ? std::optional<uint32_t>(s.cookie) : std::nullopt;
  }
  void Forget(int32_t pid) {
    Slot& s = slots_[Index(pid)];
    if (s.pid == pid) s = Slot{};
  }

 private:
  struct Slot {
    int32_t pid = 0;
    uint32_t cookie = 0;
  };
  size_t Index(int32_t pid) const { return static_cast<uint32_t>(pid) % slots_.size(); }
  std::vector<Slot> slots_;
};

// Builds the message for one event from the process table under
// `proc_root`; nothing when no client wants a fork or exec, or an exec's
// process is gone (`skip` says which). Exits are always built: delivering
// one ends the process's mutes; an exit already reaped is described by pid
// and the cookie `known` remembered, if any. Forks are built whatever
// vanished (see above). `registry` (may be null) supplies signing
// identities.
std::optional<EsMessageSpec> BuildProcessEventMessage(const ProcConnectorEvent& event, const EsSimulator& kernel,
                                                      const SigningIdentityRegistry* registry,
                                                      const std::string& proc_root, RecentProcessIdentities& known,
                                                      ProcessEventSkip& skip);

class ProcessEventSource {
 public:
  static constexpr size_t kQueueCapacity = 4096;
  // The longest an injected message waits for the messages raised before
  // it; well inside the deadline of an AUTH message that follows.
  static constexpr int kCatchUpWaitMs = 10000;

  explicit ProcessEventSource(EsSimulator& kernel = EsSimulator::Instance());
  ~ProcessEventSource();
  ProcessEventSource(const ProcessEventSource&) = delete;
  ProcessEventSource& operator=(const ProcessEventSource&) = delete;

  // Subscribes to the connector and starts both threads; false with `error`
  // when the connector cannot be opened (not root, no connector).
  bool Start(std::string* error);
  void Stop();
  bool running() const { return fd_ >= 0; }
  ProcessEventSourceStats Stats() const;
  // Returns once every event raised on the connector before the call has
  // been read and its message (if any) handed to the kernel, or after
  // kCatchUpWaitMs, or at once when stopped.
  void CatchUp();

 private:
  void ReadLoop();
  // Reads the connector until it holds nothing more; false when stopping.
  bool ReadAvailable(uint8_t* buffer, size_t size, ProcConnectorEvent* events, size_t capacity,
                     const std::string& proc_root);
  // Whether an exit ends its process: a thread's, only when it was the last
  // one running after its group's leader ended (pthread_exit in main); the
  // leader's, only when no other thread runs.
  bool ThreadGroupEnded(const ProcConnectorEvent& exit, const std::string& proc_root);
  // Builds and queues the events of one datagram; false when stopping.
  bool QueueEvents(const ProcConnectorEvent* events, size_t count, const std::string& proc_root);
  void DeliverLoop();
  // Notes a lost message of `type` (any of the three when none): the next
  // message queued carries it. Called with mu_ held.
  void NoteLostLocked(std::optional<es_event_type_t> type);

  // Lost fork, exec and exit messages, in that order.
  using LostCounts = std::array<uint32_t, 3>;
  struct Queued {
    EsMessageSpec spec;
    LostCounts lost_before{};  // told to the kernel before `spec` is delivered
  };

  EsSimulator& kernel_;
  std::shared_ptr<SigningIdentityRegistry> registry_;
  RecentProcessIdentities known_;  // the reader thread's alone
  // Processes whose leader ended while other threads ran (the reader's alone).
  static constexpr size_t kMaxLeadersGone = 4096;
  static constexpr int kLeaderLooks = 5;  // 1 ms apart, for a leader not yet a zombie
  static constexpr int kSwitchLooks = 2;  // for a thread taking the leader's id meanwhile
  std::unordered_set<int32_t> leaders_gone_;
  int fd_ = -1;
  int wake_fd_ = -1;
  int catch_up_fd_ = -1;  // a catch-up was asked
  std::thread reader_;
  std::thread deliverer_;
  std::mutex mu_;  // queue_, stopping_ and the catch-up counts
  std::condition_variable cv_;
  std::condition_variable handed_cv_;  // handed_ or drained_ask_ moved
  std::deque<Queued> queue_;
  LostCounts lost_pending_{};   // lost since the last message queued
  std::string lose_forks_of_;   // the test switch's executable (empty: off)
  bool stopping_ = false;
  uint64_t queued_ = 0;         // messages ever queued
  uint64_t handed_ = 0;         // of them, handed to the kernel
  uint64_t asked_ = 0;          // catch-ups asked
  uint64_t drained_ask_ = 0;    // the last ask the reader drained the connector for
  uint64_t drained_queued_ = 0; // queued_ when it had
  std::atomic<uint64_t> events_{0}, delivered_{0}, unwanted_{0}, vanished_{0}, queue_full_{0}, kernel_overruns_{0},
      lost_on_request_{0};
};

}  // namespace vantorell::mac
