/*
 * Simulates in user space the kernel side of Apple's Endpoint Security C API, so that es_* calls
 * work against in-process clients. The es_* functions at the end forward to one EsSimulator, which
 * owns the clients; a client has its own worker thread, queue, subscriptions, mutes and verdict
 * cache. Deliver and Post turn a spec into one message per interested client, the worker hands it
 * to the handler, and Respond records the answer and wakes the waiting Deliver, which merges the
 * answers into one. Where locks nest, the order is a client's qmu, a message's mu, the simulator's
 * mu_, then a client's mu.
 */
#include "platform/endpoint_security/simulated_kernel.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/process/process_facts.h"

namespace vantorell::mac {
namespace {

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened to 64 bits before the multiplication, so the product does not depend
  // on the width of time_t.
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Identifies a repeatable AUTH question. The pidversion keeps a reused pid from inheriting
// verdicts given to an earlier process, and fflag keeps a read-only open apart from a writable
// open of the same path.
struct CacheKey {
  es_event_type_t type;
  int32_t pid;
  uint32_t pidversion;
  std::string path;
  int32_t fflag;
  bool operator<(const CacheKey& o) const {
    // All five fields take part in the ordering. A field left out here would make keys that differ
    // only in that field share one cached verdict.
    return std::tie(type, pid, pidversion, path, fflag) < std::tie(o.type, o.pid, o.pidversion, o.path, o.fflag);
  }
};

// For an exec the operand is the new image's executable, not the file field. A missing target,
// executable or file yields an empty path rather than an error.
std::string OperandPath(const EsMessageSpec& spec) {
  if (spec.type == ES_EVENT_TYPE_AUTH_EXEC) return spec.target && spec.target->exe ? *spec.target->exe : "";
  return spec.file ? spec.file->path : "";
}

CacheKey KeyOf(const EsMessageSpec& spec) {
  return CacheKey{spec.type, spec.process.pid, spec.process.pidversion, OperandPath(spec), spec.fflag};
}

}  // namespace

// One delivered message waiting for its answer.
struct PendingMessage {
  // The address of the message held here is what the handler receives and what inflight is keyed
  // by, so it must not be replaced once queued.
  std::unique_ptr<OwnedEsMessage> message;
  // Kept with the message because Respond gets only the message pointer and needs the key to store
  // a cacheable verdict.
  CacheKey key;
  std::mutex mu;
  std::condition_variable cv;
  // Counts duplicates too; only the first answer is stored in the field below.
  int answers = 0;
  // DeleteClient also uses its reason field to tell a waiting sender that no answer will come.
  EsAnswer answer;
  bool handled = false;  // the handler returned (or the client went away)
  bool expired = false;  // the deadline passed unanswered
};

}  // namespace vantorell::mac

// Two mutexes split the state so that the handler can subscribe, mute or answer while senders add
// to the queue. The worker holds neither of them while the handler runs.
struct es_client_t {
  es_handler_block_t handler;

  mutable std::mutex mu;  // subscriptions, mutes, cache, sequence numbers
  std::set<es_event_type_t> subscriptions;
  struct Mute {
    bool all = false;
    std::set<es_event_type_t> types;
  };
  // Keyed by pid and pidversion, so a mute does not carry over to a later process that gets the
  // same pid.
  std::map<std::pair<int32_t, uint32_t>, Mute> mutes;
  std::map<vantorell::mac::CacheKey, vantorell::mac::EsAnswer> cache;
  // Counts the clear calls, including those that found the cache already empty.
  uint64_t cache_clears = 0;
  // Each event type has its own sequence, starting at 0 for a type not yet seen.
  std::map<es_event_type_t, uint64_t> next_seq;

  std::mutex qmu;  // queue, inflight, stopping
  std::condition_variable qcv;
  std::deque<std::shared_ptr<vantorell::mac::PendingMessage>> queue;
  // Maps the raw pointer known to the handler back to the shared record, which keeps the message
  // memory alive until its answer has been dealt with.
  std::unordered_map<const es_message_t*, std::shared_ptr<vantorell::mac::PendingMessage>> inflight;
  bool stopping = false;
  bool deleting = false;  // guarded by the simulator's mutex
  std::thread worker;

  // The worker's loop: it takes one message at a time, so a client's messages are handled in queue
  // order and a slow handler delays those behind it.
  void Run() {
    for (;;) {
      std::shared_ptr<vantorell::mac::PendingMessage> p;
      {
        std::unique_lock<std::mutex> lock(qmu);
        qcv.wait(lock, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;  // stopping and drained
        p = queue.front();
        queue.pop_front();
      }
      // Called with no lock held, because the handler may call back into Respond, Mute or
      // Subscribe, which take this client's mutexes.
      handler(this, p->message->get());
      bool done;
      {
        std::lock_guard<std::mutex> lock(p->mu);
        p->handled = true;
        // A NOTIFY message is finished once the handler returns. An AUTH message is finished only
        // if it has an answer, since the handler may have passed it to another thread to answer
        // later.
        done = p->answers > 0 || p->message->get()->action_type != ES_ACTION_TYPE_AUTH;
        p->cv.notify_all();
      }
      // Unanswered AUTH messages stay reachable for a late answer.
      if (done) {
        // Taken after the message's mu is released: Deliver locks qmu first and then mu, and
        // nesting them the other way round here could deadlock.
        std::lock_guard<std::mutex> lock(qmu);
        inflight.erase(p->message->get());
      }
    }
  }
};

namespace vantorell::mac {

// Decides by number alone, both ends included: 9 and 39 give NOTIFY, while 8 and 40 give AUTH.
es_action_type_t DefaultActionFor(es_event_type_t type) {
  if (type >= 9 && type <= 39) return ES_ACTION_TYPE_NOTIFY;
  return ES_ACTION_TYPE_AUTH;
}

// Builds the C message from a copy of the spec. The pointers in msg_ refer to storage owned by
// this object, so they are valid only as long as it lives. Sequence number, mach time and deadline
// are filled in later by Enqueue.
OwnedEsMessage::OwnedEsMessage(const EsMessageSpec& spec) : spec_(spec) {
  msg_.version = spec_.version;
  clock_gettime(CLOCK_REALTIME, &msg_.time);
  msg_.process = MakeProcess(spec_.process);
  msg_.action_type = spec_.action;
  msg_.event_type = spec_.type;
  // An absent optional file becomes a null pointer in the event.
  auto file = [&](const std::optional<EsFileSpec>& f) { return f ? MakeFile(*f) : nullptr; };
  es_events_t& ev = msg_.event;
  switch (spec_.type) {
    case ES_EVENT_TYPE_AUTH_EXEC:
    case ES_EVENT_TYPE_NOTIFY_EXEC: {
      // Without an explicit target the exec describes the calling process again, so target is
      // never null.
      ev.exec.target = spec_.target ? MakeProcess(*spec_.target) : MakeProcess(spec_.process);
      for (const auto& a : spec_.args) arg_tokens_.push_back(Token(a));
      // Taken after the loop, because push_back may move the token array and leave an earlier data
      // pointer dangling.
      ev.exec.reserved_args = arg_tokens_.data();
      ev.exec.reserved_arg_count = static_cast<uint32_t>(spec_.args.size());
      // Only the number of environment entries is carried over; unlike the arguments, their texts
      // get no tokens.
      ev.exec.reserved_env_count = static_cast<uint32_t>(spec_.env.size());
      break;
    }
    case ES_EVENT_TYPE_AUTH_OPEN:
      ev.open.fflag = spec_.fflag;
      ev.open.file = file(spec_.file);
      break;
    case ES_EVENT_TYPE_AUTH_MMAP:
      ev.mmap.protection = spec_.protection;
      ev.mmap.max_protection = spec_.max_protection;
      ev.mmap.flags = spec_.mmap_flags;
      ev.mmap.source = file(spec_.file);
      break;
    case ES_EVENT_TYPE_AUTH_RENAME:
      ev.rename.source = file(spec_.file);
      ev.rename.destination_type = spec_.dest_type;
      // The destination is a union, so dest_type decides which member is valid. For a rename,
      // file2 is the parent directory of a new path, or else the existing file being replaced.
      if (spec_.dest_type == ES_DESTINATION_TYPE_NEW_PATH) {
        ev.rename.destination.new_path.dir = file(spec_.file2);
        ev.rename.destination.new_path.filename = Token(spec_.name);
      } else {
        ev.rename.destination.existing_file = file(spec_.file2);
      }
      break;
    case ES_EVENT_TYPE_AUTH_UNLINK:
      ev.unlink.target = file(spec_.file);
      ev.unlink.parent_dir = file(spec_.file2);
      break;
    case ES_EVENT_TYPE_AUTH_TRUNCATE:
      ev.truncate.target = file(spec_.file);
      break;
    case ES_EVENT_TYPE_AUTH_LINK:
      ev.link.source = file(spec_.file);
      ev.link.target_dir = file(spec_.file2);
      ev.link.target_filename = Token(spec_.name);
      break;
    case ES_EVENT_TYPE_AUTH_CLONE:
      ev.clone.source = file(spec_.file);
      ev.clone.target_dir = file(spec_.file2);
      ev.clone.target_name = Token(spec_.name);
      break;
    case ES_EVENT_TYPE_AUTH_CREATE:
      ev.create.destination_type = spec_.dest_type;
      if (spec_.dest_type == ES_DESTINATION_TYPE_NEW_PATH) {
        ev.create.destination.new_path.dir = file(spec_.file2);
        ev.create.destination.new_path.filename = Token(spec_.name);
        ev.create.destination.new_path.mode = static_cast<mode_t>(spec_.create_mode);
      } else {
        // Unlike rename, an existing destination comes from file here; file2 is used only as the
        // directory of a new path.
        ev.create.destination.existing_file = file(spec_.file);
      }
      break;
    case ES_EVENT_TYPE_AUTH_EXCHANGEDATA:
      ev.exchangedata.file1 = file(spec_.file);
      ev.exchangedata.file2 = file(spec_.file2);
      break;
    case ES_EVENT_TYPE_NOTIFY_FORK:
      ev.fork.child = spec_.child ? MakeProcess(*spec_.child) : nullptr;
      break;
    case ES_EVENT_TYPE_NOTIFY_EXIT:
      ev.exit.stat = spec_.exit_status;
      break;
    default:
      break;
  }
}

// Each string gets its own heap allocation. Short strings keep their characters inside the object,
// so storing them directly in the vector would invalidate earlier tokens when it grows.
es_string_token_t OwnedEsMessage::Token(const std::string& s) {
  strings_.push_back(std::make_unique<std::string>(s));
  const std::string& kept = *strings_.back();
  // An empty string becomes length 0 with a null data pointer, so readers must go by the length.
  return es_string_token_t{kept.size(), kept.empty() ? nullptr : kept.data()};
}

es_file_t* OwnedEsMessage::MakeFile(const EsFileSpec& f) {
  // make_unique value-initializes the struct, so stat fields not set below are zero.
  auto file = std::make_unique<es_file_t>();
  file->path = Token(f.path);
  file->path_truncated = f.path_truncated;
  file->stat.st_mode = f.mode;
  file->stat.st_dev = f.dev;
  file->stat.st_nlink = f.nlink;
  files_.push_back(std::move(file));
  // The returned pointer stays valid when files_ grows, because the vector moves the owning
  // pointers and not the files themselves.
  return files_.back().get();
}

es_process_t* OwnedEsMessage::MakeProcess(const EsProcessSpec& p) {
  auto proc = std::make_unique<es_process_t>();
  proc->audit_token = MakeEsAuditToken(p.pid, p.pidversion, p.euid);
  proc->ppid = p.ppid;
  proc->original_ppid = p.ppid;
  proc->is_platform_binary = p.is_platform;
  proc->is_es_client = p.is_es_client;
  proc->signing_id = Token(p.signing_id);
  proc->team_id = Token(p.team_id);
  // A spec without an executable gives a null pointer, which consumers of the message have to
  // expect. The link count is fixed at 1.
  proc->executable = p.exe ? MakeFile(EsFileSpec{*p.exe, p.exe_truncated, p.exe_mode, p.exe_dev, 1}) : nullptr;
  proc->parent_audit_token = MakeEsAuditToken(p.parent_pid, p.parent_pidversion, 0);
  // The parent also stands as the responsible process; the spec's parent fields feed both tokens.
  proc->responsible_audit_token = proc->parent_audit_token;
  processes_.push_back(std::move(proc));
  return processes_.back().get();
}

EsSimulator& EsSimulator::Instance() {
  static EsSimulator* instance = new EsSimulator();  // never destroyed: clients may outlive statics
  return *instance;
}

// An environment variable can make client creation fail from the start. The whole text must parse
// as a decimal number: "3" makes NewClient return result 3, while "3x" or an empty value is
// ignored and "0" leaves creation working.
EsSimulator::EsSimulator() {
  if (const char* v = std::getenv("VANTORELL_ES_NEW_CLIENT_RESULT")) {
    char* end = nullptr;
    const unsigned long r = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0') new_client_result_.store(static_cast<uint32_t>(r));
  }
}

void EsSimulator::SetDiagnosticSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

void EsSimulator::Diagnose(const std::string& text) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The sink is copied and then called without mu_, so it may itself use simulator methods that
    // take mu_. Respond still holds the message's mu at that point, so a sink must not answer that
    // same message.
    sink = sink_;
  }
  if (sink) {
    sink(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

// Checks a handle by comparing addresses, without dereferencing it, so a stale pointer is simply
// not found. The returned shared_ptr keeps the client alive after mu_ is released, even if another
// thread deletes it meanwhile.
std::shared_ptr<es_client_t> EsSimulator::Find(const es_client_t* client) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& c : clients_)
    if (c.get() == client) return c;
  return nullptr;
}

// The raw pointers carry no ownership and may go stale as soon as a client is deleted.
std::vector<es_client_t*> EsSimulator::Clients() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<es_client_t*> out;
  for (const auto& c : clients_) out.push_back(c.get());
  return out;
}

std::vector<es_event_type_t> EsSimulator::Subscriptions(const es_client_t* client) const {
  auto c = Find(client);
  if (!c) return {};
  std::lock_guard<std::mutex> lock(c->mu);
  return {c->subscriptions.begin(), c->subscriptions.end()};
}

bool EsSimulator::IsMuted(const es_client_t* client, int32_t pid, uint32_t pidversion,
                          es_event_type_t type) const {
  auto c = Find(client);
  if (!c) return false;
  std::lock_guard<std::mutex> lock(c->mu);
  auto it = c->mutes.find({pid, pidversion});
  // A full mute wins over the per-type set, so the set is consulted only when all is false.
  return it != c->mutes.end() && (it->second.all || it->second.types.count(type) != 0);
}

uint64_t EsSimulator::CacheClears(const es_client_t* client) const {
  auto c = Find(client);
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->mu);
  return c->cache_clears;
}

size_t EsSimulator::CacheSize(const es_client_t* client) const {
  auto c = Find(client);
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->mu);
  return c->cache.size();
}

// The counters are read one after another, so while messages are flowing the values need not
// belong to the same instant.
EsSimulatorStats EsSimulator::Stats() const {
  EsSimulatorStats s;
  s.delivered = delivered_.load();
  s.answered = answered_.load();
  s.duplicate_answers = duplicate_answers_.load();
  s.missed_deadlines = missed_deadlines_.load();
  s.late_answers = late_answers_.load();
  s.cache_hits = cache_hits_.load();
  s.muted = muted_.load();
  return s;
}

void EsSimulator::SetMachineEventsCatchUp(std::function<void()> catch_up) {
  std::lock_guard<std::mutex> lock(catch_up_mu_);
  catch_up_ = std::move(catch_up);
}

void EsSimulator::CatchUpMachineEvents() {
  std::lock_guard<std::mutex> lock(catch_up_mu_);
  // Runs with catch_up_mu_ held, so calls are serialized and a replacement waits for a running
  // callback. The callback must not call this method or SetMachineEventsCatchUp, as the mutex is
  // not recursive.
  if (catch_up_) catch_up_();
}

// True as soon as one client is subscribed to the type and has not muted the process. It neither
// builds a message nor consumes a sequence number.
bool EsSimulator::Wants(es_event_type_t type, int32_t pid, uint32_t pidversion) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& c : clients_) {
    std::lock_guard<std::mutex> client_lock(c->mu);
    if (c->subscriptions.count(type) == 0) continue;
    auto mute = c->mutes.find({pid, pidversion});
    if (mute == c->mutes.end() || (!mute->second.all && mute->second.types.count(type) == 0)) return true;
  }
  return false;
}

void EsSimulator::Lose(es_event_type_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& c : clients_) {
    std::lock_guard<std::mutex> client_lock(c->mu);
    // Skips a number without delivering anything, so the client sees a gap: if the next message
    // would have been 5, it now carries 6.
    if (c->subscriptions.count(type) != 0) ++c->next_seq[type];
  }
}

// Drops the mutes for this exact pid and pidversion in every client; cached verdicts are left
// alone.
void EsSimulator::ForgetProcess(int32_t pid, uint32_t pidversion) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& c : clients_) {
    std::lock_guard<std::mutex> client_lock(c->mu);
    c->mutes.erase({pid, pidversion});
  }
}

es_new_client_result_t EsSimulator::NewClient(es_client_t** client, es_handler_block_t handler) {
  // Arguments are checked before the forced result, so a bad call reports an invalid argument even
  // when creation is set to fail.
  if (client == nullptr || !handler) return ES_NEW_CLIENT_RESULT_ERR_INVALID_ARGUMENT;
  const uint32_t forced = new_client_result_.load();
  if (forced != 0) {
    *client = nullptr;
    return static_cast<es_new_client_result_t>(forced);
  }
  auto c = std::make_shared<es_client_t>();
  c->handler = std::move(handler);
  es_client_t* raw = c.get();
  // The worker may start before the client is listed: until then no sender can find the client, so
  // it just waits on an empty queue.
  c->worker = std::thread([raw] { raw->Run(); });
  {
    std::lock_guard<std::mutex> lock(mu_);
    clients_.push_back(c);
  }
  *client = raw;
  return ES_NEW_CLIENT_RESULT_SUCCESS;
}

es_return_t EsSimulator::Subscribe(es_client_t* client, const es_event_type_t* events, uint32_t count) {
  auto c = Find(client);
  if (!c || (events == nullptr && count > 0)) return ES_RETURN_ERROR;
  for (uint32_t i = 0; i < count; ++i)
    if (events[i] >= ES_EVENT_TYPE_LAST) return ES_RETURN_ERROR;
  std::lock_guard<std::mutex> lock(c->mu);
  c->subscriptions.insert(events, events + count);
  return ES_RETURN_SUCCESS;
}

// Affects later messages only; those already queued still reach the handler.
es_return_t EsSimulator::UnsubscribeAll(es_client_t* client) {
  auto c = Find(client);
  if (!c) return ES_RETURN_ERROR;
  std::lock_guard<std::mutex> lock(c->mu);
  c->subscriptions.clear();
  return ES_RETURN_SUCCESS;
}

es_return_t EsSimulator::DeleteClient(es_client_t* client) {
  std::shared_ptr<es_client_t> c;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& p) { return p.get() == client; });
    // The flag is tested and set under mu_, so of two concurrent deletions one proceeds and the
    // other gets an error.
    if (it == clients_.end() || (*it)->deleting) return ES_RETURN_ERROR;
    c = *it;
    c->deleting = true;
  }
  // The client stays findable until its queue has stopped: a message already
  // in its handler completes normally, answer included. New messages are
  // refused by `stopping`.
  std::deque<std::shared_ptr<PendingMessage>> dropped;
  {
    std::lock_guard<std::mutex> lock(c->qmu);
    c->stopping = true;
    // Setting stopping and emptying the queue under one lock leaves no gap: a sender either queued
    // its message before this and it is dropped here, or it sees stopping and skips the client.
    dropped.swap(c->queue);
  }
  c->qcv.notify_all();
  // Messages still queued will never be handled: their senders stop waiting.
  for (auto& p : dropped) {
    std::lock_guard<std::mutex> lock(p->mu);
    p->handled = true;
    // The non-empty reason is what ends an AUTH wait in Deliver; handled alone would not.
    if (p->answers == 0) p->answer.reason = "client deleted";
    p->cv.notify_all();
  }
  if (c->worker.joinable()) {
    if (c->worker.get_id() == std::this_thread::get_id()) {
      c->worker.detach();  // deleted from its own handler; the thread ends after it
    } else {
      c->worker.join();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), c), clients_.end());
  }
  return ES_RETURN_SUCCESS;
}

// Accepts the first answer to an AUTH message and reports any further one as a duplicate. An
// answer after the deadline still returns success, is counted as both late and answered, and can
// still be cached.
es_respond_result_t EsSimulator::Respond(es_client_t* client, const es_message_t* message, EsAnswer answer) {
  auto c = Find(client);
  if (!c || message == nullptr) return ES_RESPOND_RESULT_ERR_INVALID_ARGUMENT;
  std::shared_ptr<PendingMessage> p;
  {
    std::lock_guard<std::mutex> lock(c->qmu);
    auto it = c->inflight.find(message);
    // The message is looked up by address before any of its fields is read, and the shared_ptr
    // keeps it alive for the rest of the call.
    if (it != c->inflight.end()) p = it->second;
  }
  if (!p) return ES_RESPOND_RESULT_NOT_FOUND;
  if (message->action_type != ES_ACTION_TYPE_AUTH) return ES_RESPOND_RESULT_ERR_EVENT_TYPE;
  {
    std::lock_guard<std::mutex> lock(p->mu);
    if (p->answers > 0) {
      ++p->answers;
      duplicate_answers_.fetch_add(1);
      Diagnose("es_sim: duplicate answer to AUTH message event_type=" + std::to_string(message->event_type) +
               " seq=" + std::to_string(message->seq_num) + " (ignored; the platform would end the client)");
      return ES_RESPOND_RESULT_ERR_DUPLICATE_RESPONSE;
    }
    p->answers = 1;
    if (p->expired) {
      late_answers_.fetch_add(1);
      Diagnose("es_sim: answer after the deadline event_type=" + std::to_string(message->event_type) +
               " seq=" + std::to_string(message->seq_num));
    }
    p->answer = answer;
    // The verdict is cached before the sender learns of it, so the next
    // identical message already finds it.
    if (answer.cache) {
      std::lock_guard<std::mutex> cache_lock(c->mu);
      c->cache[p->key] = answer;
    }
    answered_.fetch_add(1);
    p->cv.notify_all();
  }
  return ES_RESPOND_RESULT_SUCCESS;
}

// Mutes accumulate: types are added to those already muted, and adding types after a full mute
// does not narrow it. Only Unmute or ForgetProcess removes the entry.
es_return_t EsSimulator::Mute(es_client_t* client, const audit_token_t* token, const es_event_type_t* events,
                              size_t count, bool all) {
  auto c = Find(client);
  if (!c || token == nullptr) return ES_RETURN_ERROR;
  std::lock_guard<std::mutex> lock(c->mu);
  auto& m = c->mutes[{audit_token_to_pid(*token), static_cast<uint32_t>(audit_token_to_pidversion(*token))}];
  if (all) {
    m.all = true;
  } else {
    if (events == nullptr && count > 0) return ES_RETURN_ERROR;
    m.types.insert(events, events + count);
  }
  return ES_RETURN_SUCCESS;
}

es_return_t EsSimulator::Unmute(es_client_t* client, const audit_token_t* token) {
  auto c = Find(client);
  if (!c || token == nullptr) return ES_RETURN_ERROR;
  std::lock_guard<std::mutex> lock(c->mu);
  c->mutes.erase({audit_token_to_pid(*token), static_cast<uint32_t>(audit_token_to_pidversion(*token))});
  return ES_RETURN_SUCCESS;
}

// Appends to out without clearing it. A full mute is expanded into every type from 0 up to but
// excluding ES_EVENT_TYPE_LAST.
bool EsSimulator::MutedProcesses(const es_client_t* client, std::vector<MutedProcess>& out) const {
  auto c = Find(client);
  if (!c) return false;
  std::lock_guard<std::mutex> lock(c->mu);
  for (const auto& [key, mute] : c->mutes) {
    MutedProcess p;
    p.pid = key.first;
    p.pidversion = key.second;
    if (mute.all) {
      for (es_event_type_t t = 0; t < ES_EVENT_TYPE_LAST; ++t) p.events.push_back(t);
    } else {
      p.events.assign(mute.types.begin(), mute.types.end());
    }
    out.push_back(std::move(p));
  }
  return true;
}

es_clear_cache_result_t EsSimulator::ClearCache(es_client_t* client) {
  auto c = Find(client);
  if (!c) return ES_CLEAR_CACHE_RESULT_ERR_INTERNAL;
  std::lock_guard<std::mutex> lock(c->mu);
  c->cache.clear();
  ++c->cache_clears;
  return ES_CLEAR_CACHE_RESULT_SUCCESS;
}

uint64_t EsSimulator::DeadlineNsFor(const EsMessageSpec& spec) const {
  // Zero in the spec means the simulator's default, so a deadline of zero cannot be asked for.
  return spec.deadline_ns != 0 ? spec.deadline_ns : default_deadline_ns_.load();
}

// Queues one message per client that wants it and returns those records. Clients whose cache
// already holds the verdict contribute to cached instead, and none_reason says why nobody was
// asked.
std::vector<std::shared_ptr<PendingMessage>> EsSimulator::Enqueue(const EsMessageSpec& spec,
                                                                  std::vector<EsAnswer>& cached,
                                                                  std::string& none_reason) {
  std::vector<std::shared_ptr<es_client_t>> clients;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Works on a copied list, so mu_ is not held while messages are built, and the shared pointers
    // keep clients alive if they are deleted meanwhile.
    clients = clients_;
  }
  const bool is_auth = spec.action == ES_ACTION_TYPE_AUTH;
  const CacheKey key = KeyOf(spec);
  const uint64_t deadline_ns = DeadlineNsFor(spec);
  std::vector<std::shared_ptr<PendingMessage>> sent;
  none_reason = clients.empty() ? "no client" : "not subscribed";
  for (const auto& c : clients) {
    auto p = std::make_shared<PendingMessage>();
    // Built before the client's lock: the handler takes that lock to mute
    // and to cache verdicts, and a kernel does not make it wait while the
    // next message is being put together.
    p->message = std::make_unique<OwnedEsMessage>(spec);
    {
      std::lock_guard<std::mutex> lock(c->mu);
      // unsubscribed_too bypasses only the subscription test; mutes still apply.
      if (!spec.unsubscribed_too && c->subscriptions.count(spec.type) == 0) continue;
      auto mute = c->mutes.find({spec.process.pid, spec.process.pidversion});
      if (mute != c->mutes.end() && (mute->second.all || mute->second.types.count(spec.type) != 0)) {
        muted_.fetch_add(1);
        none_reason = "muted";
        continue;
      }
      if (is_auth) {
        auto hit = c->cache.find(key);
        if (hit != c->cache.end()) {
          cache_hits_.fetch_add(1);
          EsAnswer a = hit->second;
          // Only the copy is marked, so the stored verdict stays as the client gave it.
          a.from_cache = true;
          cached.push_back(a);
          continue;
        }
      }
      p->key = key;
      es_message_t* m = p->message->get();
      uint64_t& next = c->next_seq[spec.type];
      // A given number also restarts the count: with seq 10 this message gets 10 and the next one
      // of its type 11. Muted messages and cache hits consume no number.
      if (spec.seq) next = *spec.seq;
      m->seq_num = next++;
      m->mach_time = mach_absolute_time();
      // Adding nanoseconds to mach time is valid because mach_timebase_info reports a ratio of 1
      // to 1.
      m->deadline = m->mach_time + deadline_ns;
    }
    {
      std::lock_guard<std::mutex> lock(c->qmu);
      if (c->stopping) continue;
      // Registered before the worker can take it from the queue, as a handler that answers at once
      // must find the message in inflight.
      c->inflight[p->message->get()] = p;
      c->queue.push_back(p);
    }
    c->qcv.notify_one();
    delivered_.fetch_add(1);
    sent.push_back(p);
  }
  return sent;
}

// Does not wait for handlers or answers. The result counts the clients that were sent the message
// plus those served from their cache.
size_t EsSimulator::Post(const EsMessageSpec& spec) {
  std::vector<EsAnswer> cached;
  std::string none_reason;
  return Enqueue(spec, cached, none_reason).size() + cached.size();
}

// Sends the message and blocks until the clients it reached have answered, or for NOTIFY until
// their handlers returned, or the wait times out. With no answer at all, the result carries only a
// reason, such as "muted" or "deadline missed".
EsAnswer EsSimulator::Deliver(const EsMessageSpec& spec) {
  std::vector<std::shared_ptr<es_client_t>> clients;
  {
    std::lock_guard<std::mutex> lock(mu_);
    clients = clients_;
  }
  const bool is_auth = spec.action == ES_ACTION_TYPE_AUTH;
  const uint64_t deadline_ns = DeadlineNsFor(spec);
  std::vector<EsAnswer> answers;
  std::string none_reason;
  std::vector<std::shared_ptr<PendingMessage>> sent = Enqueue(spec, answers, none_reason);

  for (size_t i = 0; i < sent.size(); ++i) {
    auto& p = sent[i];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(deadline_ns);
    {
      std::unique_lock<std::mutex> lock(p->mu);
      const bool done = p->cv.wait_until(lock, deadline, [&] {
        // For AUTH the handler's return is not enough, since the answer may still come from
        // another thread. A reason set by DeleteClient ends the wait early.
        return is_auth ? p->answers > 0 || (p->handled && !p->answer.reason.empty()) : p->handled;
      });
      if (!done && is_auth) {
        // Set under the message's mu, so an answer that arrives from now on is counted as late.
        p->expired = true;
        missed_deadlines_.fetch_add(1);
        lock.unlock();
        Diagnose("es_sim: AUTH deadline missed event_type=" + std::to_string(spec.type) +
                 " seq=" + std::to_string(p->message->get()->seq_num) +
                 " (no answer; the platform would end the client)");
        lock.lock();
      }
      // Tested again rather than relying on done: an answer may have arrived while the lock was
      // released for the diagnostic, and it then still counts.
      if (is_auth && p->answers > 0) answers.push_back(p->answer);
      if (!is_auth && p->handled) none_reason = "notify";
      if (is_auth && p->answers == 0) none_reason = p->answer.reason.empty() ? "deadline missed" : p->answer.reason;
    }
    // The handler's queue may still hold the message when the deadline
    // passed; it stays reachable for a late answer until handled.
    for (const auto& c : clients) {
      std::lock_guard<std::mutex> lock(c->qmu);
      auto it = c->inflight.find(p->message->get());
      if (it == c->inflight.end()) continue;
      std::lock_guard<std::mutex> plock(p->mu);
      if (p->handled) c->inflight.erase(it);
    }
  }
  if (answers.empty()) {
    EsAnswer none;
    none.reason = none_reason;
    return none;
  }
  // The first answer is the base and supplies the kind. Any deny overrides an allow, and flags are
  // intersected: 0x3 from one client and 0x1 from another leave 0x1. The merged answer is marked
  // cacheable, or from the cache, only if every part was.
  EsAnswer combined = answers.front();
  for (size_t i = 1; i < answers.size(); ++i) {
    const EsAnswer& a = answers[i];
    if (a.kind == EsAnswer::Kind::kAuth && a.result == ES_AUTH_RESULT_DENY) combined.result = ES_AUTH_RESULT_DENY;
    if (a.kind == EsAnswer::Kind::kFlags) combined.flags &= a.flags;
    combined.cache = combined.cache && a.cache;
    combined.from_cache = combined.from_cache && a.from_cache;
  }
  return combined;
}

// Fills the slots that the audit_token_to_* functions read back: pid 42 with version 7 puts 42 in
// val[5] and 7 in val[7]. The writer and those readers must change together.
audit_token_t MakeEsAuditToken(int32_t pid, uint32_t pid_version, uint32_t euid) {
  audit_token_t t{};
  t.val[1] = euid;
  t.val[3] = euid;
  t.val[5] = static_cast<uint32_t>(pid);
  t.val[7] = pid_version;
  return t;
}

}  // namespace vantorell::mac

using vantorell::mac::EsAnswer;
using vantorell::mac::EsSimulator;

es_new_client_result_t es_new_client(es_client_t** client, es_handler_block_t handler) {
  return EsSimulator::Instance().NewClient(client, std::move(handler));
}
es_return_t es_subscribe(es_client_t* client, const es_event_type_t* events, uint32_t event_count) {
  return EsSimulator::Instance().Subscribe(client, events, event_count);
}
es_return_t es_unsubscribe_all(es_client_t* client) { return EsSimulator::Instance().UnsubscribeAll(client); }
es_return_t es_delete_client(es_client_t* client) { return EsSimulator::Instance().DeleteClient(client); }

es_respond_result_t es_respond_auth_result(es_client_t* client, const es_message_t* message,
                                           es_auth_result_t result, bool cache) {
  EsAnswer a;
  a.kind = EsAnswer::Kind::kAuth;
  a.result = result;
  a.cache = cache;
  return EsSimulator::Instance().Respond(client, message, a);
}

es_respond_result_t es_respond_flags_result(es_client_t* client, const es_message_t* message,
                                            uint32_t authorized_flags, bool cache) {
  EsAnswer a;
  a.kind = EsAnswer::Kind::kFlags;
  a.flags = authorized_flags;
  a.cache = cache;
  return EsSimulator::Instance().Respond(client, message, a);
}

es_return_t es_mute_process(es_client_t* client, const audit_token_t* audit_token) {
  return EsSimulator::Instance().Mute(client, audit_token, nullptr, 0, true);
}

es_return_t es_mute_process_events(es_client_t* client, const audit_token_t* audit_token,
                                   const es_event_type_t* events, size_t event_count) {
  return EsSimulator::Instance().Mute(client, audit_token, events, event_count, false);
}

es_return_t es_unmute_process(es_client_t* client, const audit_token_t* audit_token) {
  return EsSimulator::Instance().Unmute(client, audit_token);
}

namespace {

// The list handed out and the storage it points into, freed together.
struct MutedProcessesList : es_muted_processes_t {
  std::vector<es_muted_process_t> items;
  std::vector<std::vector<es_event_type_t>> events;
};

}  // namespace

es_return_t es_muted_processes_events(es_client_t* client, es_muted_processes_t** muted_processes) {
  if (muted_processes == nullptr) return ES_RETURN_ERROR;
  std::vector<EsSimulator::MutedProcess> muted;
  if (!EsSimulator::Instance().MutedProcesses(client, muted)) return ES_RETURN_ERROR;
  auto list = std::make_unique<MutedProcessesList>();
  list->events.reserve(muted.size());
  for (auto& m : muted) {
    list->events.push_back(std::move(m.events));
    list->items.push_back({vantorell::mac::MakeEsAuditToken(m.pid, m.pidversion), list->events.back().size(),
                           list->events.back().data()});
  }
  list->count = list->items.size();
  // Set only after the loop, because items may reallocate while it grows.
  list->processes = list->items.data();
  *muted_processes = list.release();
  return ES_RETURN_SUCCESS;
}

void es_release_muted_processes(es_muted_processes_t* muted_processes) {
  // The cast back to the derived type is needed for the vectors to be destroyed. The pointer must
  // come from es_muted_processes_events; null is a no-op.
  delete static_cast<MutedProcessesList*>(muted_processes);
}

es_clear_cache_result_t es_clear_cache(es_client_t* client) { return EsSimulator::Instance().ClearCache(client); }

uint32_t es_exec_arg_count(const es_event_exec_t* event) { return event ? event->reserved_arg_count : 0; }

es_string_token_t es_exec_arg(const es_event_exec_t* event, uint32_t index) {
  // An index past the end gives an empty token instead of reading beyond the array. A returned
  // token points into the message and lives no longer than it does.
  if (event == nullptr || index >= event->reserved_arg_count) return es_string_token_t{0, nullptr};
  return event->reserved_args[index];
}

uint32_t es_exec_env_count(const es_event_exec_t* event) { return event ? event->reserved_env_count : 0; }

pid_t audit_token_to_pid(audit_token_t token) { return static_cast<pid_t>(token.val[5]); }
int audit_token_to_pidversion(audit_token_t token) { return static_cast<int>(token.val[7]); }
uid_t audit_token_to_euid(audit_token_t token) { return static_cast<uid_t>(token.val[1]); }

// Already in nanoseconds, which is why the timebase below is 1 to 1; changing one requires
// changing the other.
uint64_t mach_absolute_time() { return vantorell::mac::MonotonicNs(); }

int mach_timebase_info(mach_timebase_info_data_t* info) {
  if (info == nullptr) return 1;
  info->numer = 1;
  info->denom = 1;
  return 0;
}

// Builds this process's token with the task_cookie in the pidversion slot. Returns 1 without
// touching out if the process facts cannot be read.
int task_self_audit_token(audit_token_t* out) {
  if (out == nullptr) return 1;
  auto facts = vantorell::mac::ReadProcessFacts(static_cast<int32_t>(getpid()));
  if (!facts) return 1;
  *out = vantorell::mac::MakeEsAuditToken(facts->pid, facts->task_cookie, static_cast<uint32_t>(geteuid()));
  return 0;
}
