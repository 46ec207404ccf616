// Control socket server: the daemon's local UNIX stream endpoint for the
// menu-bar application and the control tool.
//
// One newline-terminated JSON request per connection, one reply, then the
// connection closes; `tail_events` / `tail-events` and
// `subscribe_network_state` turn their connection into a one-way stream.
// A listener thread accepts, reads the peer's credentials and admits the
// connection by the peer's quota (root, the console user, or anyone else;
// see CtlServer::kConnectionLimits) and hands every admitted connection to a
// pooled worker thread (at most as many as connections admitted, reused from
// one connection to the next). Each worker reads the request within a deadline, applies
// the permission gate, logs the request and dispatches it to the handler
// slot of its verb. The daemon fills the slots before `Start`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "daemon/ctl/ctl_dispatcher.h"
#include "daemon/ctl/ctl_worker_pool.h"
#include "platform/filter_config/service/save_peer_check.h"
#include "shared/connection_quota/connection_quota.h"
#include "shared/protocol/ctl_verb_table.h"
#include "shared/protocol/ctl_limits.h"

// The connection that carries one request: its socket and the peer's uid.
struct CtlContext {
  int fd = -1;
  uint32_t uid = 0;
};

// The daemon's handlers, one slot per verb of the shared verb table, each in
// its verb's call form. An empty slot answers its verb with
// {"error":"not available"}; a stream verb's slot is a hook run once its
// stream is acknowledged.
struct CtlHandlerSlots {
  using Plain = std::function<std::string()>;
  using BodyCtx = std::function<std::string(const std::string& body, const CtlContext& ctx)>;
  using Body = std::function<std::string(const std::string& body)>;
  using Stream = std::function<void()>;

#define ORVANE_CTL_HANDLER_SLOT(verb, access, audit, call, ...) call verb;
  ORVANE_CTL_VERBS(ORVANE_CTL_HANDLER_SLOT)
#undef ORVANE_CTL_HANDLER_SLOT
};

struct PeerCredInfo {
  uint32_t uid = 0;
  uint32_t gid = 0;
  int32_t pid = 0;  // 0 when the platform does not tell it
  // What the peer ran when it connected (taken on accept for a peer other
  // than root): a verb that only the installed application may use asks
  // that the process be the same image when its request is read.
  std::optional<vantorell::mac::PeerImage> image;
};

namespace PeerCred {
// 0 and the peer's credentials, or -1 with errno set.
int Lookup(int fd, PeerCredInfo* out);
// The executable of a process, empty when unknown.
std::string ExePath(int32_t pid);
}  // namespace PeerCred

// {"error":<message>} without a newline.
std::string make_error(const char* message);

class CtlServer {
 public:
  // Connection capacity. Root may hold all 32; the console user all but
  // root's 4; every other uid together at most 8, and one such uid at most 4.
  // A stream holds its connection for as long as it lasts and counts like any
  // other; there is one subscriber per stream and only root or the console
  // user passes the gate for one, so streams take at most two slots of their
  // share and nobody else can crowd them out.
  static constexpr vantorell::ConnectionQuotaLimits kConnectionLimits{
      .total = 32, .root_reserve = 4, .others_total = 8, .others_per_uid = 4};

  // How long a peer may take to send its request: in all, and silent at a
  // stretch. The overall bound holds however the bytes are spread out.
  struct RequestTimes {
    std::chrono::milliseconds overall{10000};
    std::chrono::milliseconds silence{5000};
  };

  // Busy-worker accounting, shared with every running worker so that a
  // worker ending after the server can still give its slot back.
  struct CtlWorkerSlots {
    std::mutex mutex;
    vantorell::ConnectionQuota quota{kConnectionLimits};
    std::set<int> fds;  // the running workers' connections
  };

  // One stream's single subscriber: -1 none, -2 being claimed, else the
  // subscriber's socket. Publishers read `fd` before locking to skip work.
  struct StreamSlot {
    std::mutex mutex;
    std::atomic<int> fd{-1};
    // Network state only: the version last sent to `last_fd` (under mutex).
    uint64_t last_version = 0;
    int last_fd = -1;
    // Network state only (under mutex): a state the socket has not taken
    // whole yet and how much of it went out; whether a newer state came
    // while its tail was in flight (it is built afresh once the tail is
    // out); the pipe that wakes the subscriber's worker to drain it.
    std::string pending;
    size_t pending_sent = 0;
    bool pending_started = false;  // part of this line is already out
    bool newer_waiting = false;
    int wake_read = -1;
    int wake_write = -1;
  };

  enum StreamSend { kSentWhole = 0, kWouldBlock = 1, kShortWrite = 2, kSendFailed = 3 };

  // Outcomes of ReadFramedRequest.
  enum ReadOutcome { kReadComplete = 0, kReadTooLarge = 1, kReadError = 2, kReadTimedOut = 3 };

  static constexpr size_t kRequestCap = orvane::protocol::kMaxRequestBytes;
  static constexpr size_t kMaxSocketPath = 103;
  static constexpr int kStreamSendBuffer = 4194304;

  CtlServer();
  ~CtlServer();
  CtlServer(const CtlServer&) = delete;
  CtlServer& operator=(const CtlServer&) = delete;

  // Filled by the daemon before Start; read-only afterwards.
  CtlHandlerSlots& slots() { return slots_; }

  // 0 on success; -1 (message on standard error, errno kept) when the path
  // is unusable, the folder or socket cannot be prepared, or the listener
  // thread cannot start.
  int Start(const std::string& socket_path);
  // Stops accepting, joins the listener and removes the socket file.
  void Stop();
  // Stop, then end every open connection and wait (bounded) for the workers,
  // so that what the handlers use can be torn down after it returns. False
  // when a worker was still busy at the limit: it runs on, detached, and
  // this object and what its handlers use must then outlive it.
  bool StopAndDrain();
  bool running() const { return running_.load(); }
  const std::string& socket_path() const { return socket_path_; }

  void RegisterVerbs();

  // Stream publishing; never blocks, costs nothing without a subscriber.
  // `row_json` is one stored event's row JSON (no newline needed).
  void BroadcastEventJson(const std::string& row_json);
  // `payload` is sent exactly as given (its producer ends it with "\n").
  void BroadcastNetworkState(const std::string& payload);
  bool HasEventSubscriber() const { return event_slot_->fd.load(std::memory_order_acquire) >= 0; }
  // False only when there is no subscriber and none being acknowledged, so a
  // row published now would reach nobody: producers skip building it.
  bool EventStreamWanted() const { return event_slot_->fd.load(std::memory_order_acquire) != -1; }

  // A handler registers an action that runs after its reply was written.
  static void SetPostResponse(std::function<void()> action);
  static std::function<void()> TakePostResponse();

  static bool IsReadOnlyCmd(const char* cmd);
  static bool IsAuthRefGatedCmd(const char* cmd);
  static bool IsAuditCmd(const char* cmd);

  // Lines of a stream dropped so far for being over their reader's limit.
  uint64_t DroppedStreamLines() const { return dropped_stream_lines_.load(); }

  // Parse, build the request, dispatch (also used directly by tests).
  std::string HandleClient(const std::string& request, const CtlContext& ctx);

  // Uid of the console user when one is logged in and known; replaceable for
  // tests (default: the platform's console-user source).
  void SetConsoleUidSource(std::function<std::optional<uint32_t>()> source) { console_uid_ = std::move(source); }

  // Threads started so far to serve connections (never more than
  // kConnectionLimits.total).
  size_t WorkerThreads() const { return pool_->threads(); }

  // Shortens the request times so tests need not wait the real ones; call
  // before Start.
  void SetRequestTimes(RequestTimes times) { request_times_ = times; }

  // Framing building blocks (also exercised by unit tests). The request must
  // be complete by `deadline`, with no gap longer than `silence`. With
  // `stranger`, it receives the first writer of the request's bytes that is
  // not `connected` (0: bytes that came without their writer's credentials).
  static int ReadFramedRequest(int fd, std::string& out, size_t cap, std::chrono::steady_clock::time_point deadline,
                               std::chrono::milliseconds silence, pid_t connected = 0,
                               std::optional<pid_t>* stranger = nullptr);
  static bool WriteReply(int fd, const char* data, size_t len, std::chrono::steady_clock::time_point deadline);
  static StreamSend SendStreamFrame(int fd, const char* data, size_t len);

 private:
  int PrepareSocketParent(const std::string& path);
  int BindListenerSocket(const std::string& path);
  void RunListener();
  void ServeClient(int fd, const PeerCredInfo& peer);
  void ServeEventStream(int fd);
  // `takes_slot`: the installed application, whose subscription takes the
  // one slot from any other holder; anyone else is told it is taken.
  void ServeNetworkStateStream(int fd, bool takes_slot);
  static bool ClaimAckPublish(StreamSlot& slot, int fd, const std::string& ack, const std::string& busy);
  static bool SubscribeUnderLock(StreamSlot& slot, int fd, const std::string& ack, const std::string& busy,
                                 bool takes_slot = false);
  static void UnsubscribeUnderLock(StreamSlot& slot, int fd);
  static bool PublishUnderLock(StreamSlot& slot, const char* data, size_t len, StreamSend* outcome);
  static void WaitForStreamClose(int fd);
  // The network-state subscriber's worker: waits for the close as above and
  // meanwhile writes the pending state's tail as the socket drains.
  void ServeNetworkStateUntilClosed(StreamSlot& slot, int fd, int wake);
  // Sends what `slot.pending` still holds (mutex held): false when the
  // subscriber is gone. `*rebuild` when a newer state waits for it.
  static bool DrainPendingLocked(StreamSlot& slot, int fd, bool* rebuild);
  static bool PrepareStreamSubscriber(int fd);
  // Replaces a reply over its readers' limit by the error that says so.
  static void GuardReply(const std::string& cmd, std::string& reply);
  // False (the line dropped, counted and logged) when a line of `stream` is
  // over its reader's limit.
  bool StreamLineFits(const char* stream, std::string_view line, size_t limit);
  void RefuseBusy(int fd);
  bool ConsoleUserIs(uint32_t uid);
  std::optional<uint32_t> ConsoleUid();

  CtlHandlerSlots slots_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::string socket_path_;
  bool parent_mode_ours_ = false;
  std::unique_ptr<vantorell::CtlDispatcher> dispatcher_;
  std::shared_ptr<StreamSlot> event_slot_;
  std::shared_ptr<StreamSlot> network_slot_;
  std::shared_ptr<CtlWorkerSlots> worker_slots_;
  std::thread listener_;
  bool listener_started_ = false;
  std::function<std::optional<uint32_t>()> console_uid_;
  RequestTimes request_times_;
  std::atomic<uint64_t> dropped_stream_lines_{0};

  // Last, so it is the first member to go (its destructor joins workers
  // that use the members above).
  std::unique_ptr<vantorell::CtlWorkerPool> pool_ =
      std::make_unique<vantorell::CtlWorkerPool>(static_cast<size_t>(kConnectionLimits.total));

  static thread_local CtlContext s_current_ctx;
  static thread_local std::function<void()> s_post_response;
};
