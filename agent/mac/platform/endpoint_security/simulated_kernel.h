// The simulated kernel behind the Endpoint Security stand-in.
//
// It keeps the clients that es_new_client made, delivers messages to the
// subscribed ones on each client's own serial queue, numbers them per event
// type, honours muting (whole process or per event type), keeps the verdict
// cache that es_clear_cache empties, and checks that every AUTH message gets
// exactly one answer before its deadline. A second answer or a missed
// deadline is counted and reported on the diagnostic sink, as the platform
// would treat it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/endpoint_security/endpoint_security.h"

namespace vantorell::mac {

struct EsFileSpec {
  std::string path;
  bool path_truncated = false;
  uint32_t mode = 0100644;
  uint64_t dev = 0;
  uint32_t nlink = 1;
};

struct EsProcessSpec {
  int32_t pid = 0;
  uint32_t pidversion = 0;
  int32_t ppid = 0;
  uint32_t euid = 0;
  std::optional<std::string> exe;  // none: no executable file object
  bool exe_truncated = false;       // the executable's path marked cut
  uint64_t exe_dev = 0;
  uint32_t exe_mode = 0100755;
  std::string team_id;
  std::string signing_id;
  bool is_platform = false;
  bool is_es_client = false;
  int32_t parent_pid = 0;
  uint32_t parent_pidversion = 0;
};

// A message described in plain values; the kernel lays it out as an
// es_message_t (with fresh pointers) for each client it goes to.
struct EsMessageSpec {
  es_event_type_t type = ES_EVENT_TYPE_AUTH_OPEN;
  es_action_type_t action = ES_ACTION_TYPE_AUTH;
  uint32_t version = 7;
  std::optional<uint64_t> seq;  // none: the client's next number for the type
  uint64_t deadline_ns = 0;     // 0: the kernel's default
  // Delivered even to clients not subscribed to the type (how a client
  // meets types it has no handler for).
  bool unsubscribed_too = false;
  EsProcessSpec process;
  // exec
  std::optional<EsProcessSpec> target;
  std::vector<std::string> args;
  std::vector<std::string> env;
  // operands: `file` is the open/unlink/truncate/mmap target, the rename,
  // link and clone source, the first exchangedata file and the existing
  // create destination; `file2` the second exchangedata file, the existing
  // rename destination, and the directory of a new path (rename, create)
  // or of a link/clone target.
  std::optional<EsFileSpec> file;
  std::optional<EsFileSpec> file2;
  es_destination_type_t dest_type = ES_DESTINATION_TYPE_EXISTING_FILE;
  std::string name;  // new file name (rename, create, link, clone)
  int32_t fflag = 0;
  int32_t protection = 0;
  int32_t max_protection = 0;
  int32_t mmap_flags = 0;
  uint32_t create_mode = 0644;
  // fork / exit
  std::optional<EsProcessSpec> child;
  int exit_status = 0;
};

// The usual action of a type: NOTIFY for the notification types the daemon
// knows (9 to 39 except the AUTH ones below 9), AUTH otherwise.
es_action_type_t DefaultActionFor(es_event_type_t type);

// One laid-out message; owns every string and object it points to.
class OwnedEsMessage {
 public:
  explicit OwnedEsMessage(const EsMessageSpec& spec);
  OwnedEsMessage(const OwnedEsMessage&) = delete;
  OwnedEsMessage& operator=(const OwnedEsMessage&) = delete;
  es_message_t* get() { return &msg_; }
  const es_message_t* get() const { return &msg_; }

 private:
  es_process_t* MakeProcess(const EsProcessSpec& p);
  es_file_t* MakeFile(const EsFileSpec& f);
  es_string_token_t Token(const std::string& s);

  EsMessageSpec spec_;
  es_message_t msg_{};
  std::vector<std::unique_ptr<es_process_t>> processes_;
  std::vector<std::unique_ptr<es_file_t>> files_;
  std::vector<std::unique_ptr<std::string>> strings_;
  std::vector<es_string_token_t> arg_tokens_;
};

struct EsAnswer {
  enum class Kind { kNone, kAuth, kFlags };
  Kind kind = Kind::kNone;
  es_auth_result_t result = ES_AUTH_RESULT_ALLOW;
  uint32_t flags = 0;
  bool cache = false;
  bool from_cache = false;
  std::string reason;  // why there is no answer
};

struct EsSimulatorStats {
  uint64_t delivered = 0;
  uint64_t answered = 0;
  uint64_t duplicate_answers = 0;
  uint64_t missed_deadlines = 0;
  uint64_t late_answers = 0;
  uint64_t cache_hits = 0;
  uint64_t muted = 0;
};

class EsSimulator {
 public:
  static EsSimulator& Instance();

  // Result of the next es_new_client calls (0 success, 4 not permitted...).
  // Starts from VANTORELL_ES_NEW_CLIENT_RESULT when that is a number.
  void SetNewClientResult(uint32_t result) { new_client_result_.store(result); }
  uint32_t NewClientResult() const { return new_client_result_.load(); }

  // The answer deadline of an AUTH message that names none, counted from
  // the message's mach_time.
  static constexpr uint64_t kDefaultDeadlineNs = 15'000'000'000ull;
  void SetDefaultDeadlineNs(uint64_t ns) { default_deadline_ns_.store(ns); }
  // Receives the kernel's diagnostics (duplicate answers, missed
  // deadlines); standard error when unset.
  void SetDiagnosticSink(std::function<void(const std::string&)> sink);

  // Delivers one message to every subscribed client that has not muted its
  // process for the type, and waits until each has answered (AUTH) or
  // handled it (NOTIFY), or until the deadline. With several clients the
  // AUTH answers combine: a deny wins, flags intersect.
  EsAnswer Deliver(const EsMessageSpec& spec);

  // Queues one message to every subscribed, unmuted client without waiting
  // for the answer (load generation). Returns the number of clients reached.
  size_t Post(const EsMessageSpec& spec);

  EsSimulatorStats Stats() const;

  // Whether some client would receive a message of `type` from the process
  // (subscribed and not muted). Lets a message source skip work no client
  // wants; Deliver decides again.
  bool Wants(es_event_type_t type, int32_t pid, uint32_t pidversion) const;

  // A message of `type` raised but never delivered (its source lost it):
  // every client subscribed to the type counts it all the same, so the next
  // message of the type it gets shows the gap in its sequence number, as on
  // the platform, where a client that fell behind sees the numbers it missed
  // skipped and is never told otherwise.
  void Lose(es_event_type_t type);

  // The process identity ended (exit) or was replaced by a new image (exec):
  // every client's mutes of it are dropped, as the platform's mutes belong
  // to an audit token that no longer exists.
  void ForgetProcess(int32_t pid, uint32_t pidversion);

  // The machine's own process messages raised but not yet delivered (the
  // process connector's) come first: an injected message describes what a
  // process does now, and on the platform a process's fork is always
  // delivered before anything it does. The source that delivers them sets
  // `catch_up` (it returns once they are handed over) and clears it before
  // it stops; CatchUpMachineEvents runs it, or nothing when none is set.
  void SetMachineEventsCatchUp(std::function<void()> catch_up);
  void CatchUpMachineEvents();

  // Introspection for tests and the injection socket.
  std::vector<es_client_t*> Clients() const;
  std::vector<es_event_type_t> Subscriptions(const es_client_t* client) const;
  bool IsMuted(const es_client_t* client, int32_t pid, uint32_t pidversion, es_event_type_t type) const;
  uint64_t CacheClears(const es_client_t* client) const;
  size_t CacheSize(const es_client_t* client) const;

  // Called by the es_* functions.
  es_new_client_result_t NewClient(es_client_t** client, es_handler_block_t handler);
  es_return_t Subscribe(es_client_t* client, const es_event_type_t* events, uint32_t count);
  es_return_t UnsubscribeAll(es_client_t* client);
  es_return_t DeleteClient(es_client_t* client);
  es_respond_result_t Respond(es_client_t* client, const es_message_t* message, EsAnswer answer);
  es_return_t Mute(es_client_t* client, const audit_token_t* token, const es_event_type_t* events,
                   size_t count, bool all);
  es_return_t Unmute(es_client_t* client, const audit_token_t* token);
  struct MutedProcess {
    int32_t pid = 0;
    uint32_t pidversion = 0;
    std::vector<es_event_type_t> events;  // every type when muted whole
  };
  bool MutedProcesses(const es_client_t* client, std::vector<MutedProcess>& out) const;
  es_clear_cache_result_t ClearCache(es_client_t* client);

  void Diagnose(const std::string& text);

 private:
  EsSimulator();
  std::shared_ptr<es_client_t> Find(const es_client_t* client) const;
  // The message's own deadline, else the default: one rule for the deadline
  // written into the message and the one the sender waits for.
  uint64_t DeadlineNsFor(const EsMessageSpec& spec) const;
  // Lays the message out for each receiving client and queues it; cached
  // AUTH verdicts are answered at once into `cached`.
  std::vector<std::shared_ptr<struct PendingMessage>> Enqueue(const EsMessageSpec& spec,
                                                              std::vector<EsAnswer>& cached, std::string& none_reason);

  std::atomic<uint32_t> new_client_result_{0};
  std::atomic<uint64_t> default_deadline_ns_{kDefaultDeadlineNs};
  mutable std::mutex mu_;  // guards clients_ and sink_
  std::vector<std::shared_ptr<es_client_t>> clients_;
  std::function<void(const std::string&)> sink_;
  std::mutex catch_up_mu_;  // held while catch_up_ runs, so clearing it waits
  std::function<void()> catch_up_;

  std::atomic<uint64_t> delivered_{0}, answered_{0}, duplicate_answers_{0}, missed_deadlines_{0},
      late_answers_{0}, cache_hits_{0}, muted_{0};
};

}  // namespace vantorell::mac
