/*
 * Accepts JSON lines on a Unix socket, turns each into a simulated kernel message or a control
 * command, and writes one JSON line back. An acceptor thread checks each peer and gives it a
 * worker thread; the worker splits the stream into lines and passes them to HandleInjectionLine,
 * which parses, delivers to the shared EsSimulator and formats the answer. Start must create the
 * wake pipe before any thread runs, since both loops poll it. Stop signals that pipe and joins the
 * threads before closing it.
 */
#include "platform/endpoint_security/injection_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>

#include <rapidjson/document.h>

#include "platform/codesign/signing_identity.h"
#include "platform/process/process_facts.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell::mac {
namespace {

constexpr size_t kMaxLineBytes = 65536;
constexpr int kMaxConnections = 8;

struct NamedType {
  const char* name;
  es_event_type_t type;
};
// Names are matched exactly, including case. A type with no name here can still be sent by number:
// 42 and "AUTH_LINK" mean the same.
constexpr NamedType kTypeNames[] = {
    {"AUTH_EXEC", ES_EVENT_TYPE_AUTH_EXEC},         {"AUTH_OPEN", ES_EVENT_TYPE_AUTH_OPEN},
    {"AUTH_MMAP", ES_EVENT_TYPE_AUTH_MMAP},         {"AUTH_RENAME", ES_EVENT_TYPE_AUTH_RENAME},
    {"AUTH_SIGNAL", ES_EVENT_TYPE_AUTH_SIGNAL},     {"AUTH_UNLINK", ES_EVENT_TYPE_AUTH_UNLINK},
    {"NOTIFY_EXEC", ES_EVENT_TYPE_NOTIFY_EXEC},
    {"NOTIFY_FORK", ES_EVENT_TYPE_NOTIFY_FORK},     {"NOTIFY_EXIT", ES_EVENT_TYPE_NOTIFY_EXIT},
    {"AUTH_TRUNCATE", ES_EVENT_TYPE_AUTH_TRUNCATE}, {"AUTH_LINK", ES_EVENT_TYPE_AUTH_LINK},
    {"AUTH_CREATE", ES_EVENT_TYPE_AUTH_CREATE},     {"AUTH_CLONE", ES_EVENT_TYPE_AUTH_CLONE},
    {"AUTH_EXCHANGEDATA", ES_EVENT_TYPE_AUTH_EXCHANGEDATA},
};

using Value = rapidjson::Value;

std::string Str(const Value& obj, const char* key, std::string fallback = "") {
  auto it = obj.FindMember(key);
  return it != obj.MemberEnd() && it->value.IsString()
             ? std::string(it->value.GetString(), it->value.GetStringLength())
             : fallback;
}

bool Has(const Value& obj, const char* key) { return obj.FindMember(key) != obj.MemberEnd(); }

// An absent key succeeds and leaves `out` untouched, so callers preload it with the default. A
// present value of the wrong type fails and sets the error. Bool follows the same contract.
bool Int64(const Value& obj, const char* key, int64_t& out, std::string& error) {
  auto it = obj.FindMember(key);
  if (it == obj.MemberEnd()) return true;
  if (!it->value.IsInt64()) {
    error = std::string("'") + key + "' must be an integer";
    return false;
  }
  out = it->value.GetInt64();
  return true;
}

bool Bool(const Value& obj, const char* key, bool& out, std::string& error) {
  auto it = obj.FindMember(key);
  if (it == obj.MemberEnd()) return true;
  if (!it->value.IsBool()) {
    error = std::string("'") + key + "' must be true or false";
    return false;
  }
  out = it->value.GetBool();
  return true;
}

// Fills a process description in three layers: what the line says, then the facts of the live pid
// for what it omits, then the signing registry for the identity. An explicit value wins over the
// later layers.
bool ParseProcess(const Value& v, const char* what, EsProcessSpec& p, std::string& error) {
  if (!v.IsObject()) {
    error = std::string("'") + what + "' must be an object";
    return false;
  }
  // Here -1 marks a value as not given, which keeps an explicit 0 meaningful: "euid":0 stays root
  // and is not replaced by the live process's euid. A negative number in the line counts as not
  // given too.
  int64_t pid = 0, pidversion = -1, ppid = -1, euid = -1, parent_pid = 0, parent_pidversion = 0, dev = 0;
  // The chain stops at the first bad field, so the error names that field.
  if (!Int64(v, "pid", pid, error) || !Int64(v, "pidversion", pidversion, error) ||
      !Int64(v, "ppid", ppid, error) || !Int64(v, "euid", euid, error) ||
      !Int64(v, "parent_pid", parent_pid, error) || !Int64(v, "parent_pidversion", parent_pidversion, error) ||
      !Int64(v, "exe_dev", dev, error) || !Bool(v, "exe_truncated", p.exe_truncated, error) ||
      !Bool(v, "platform", p.is_platform, error) ||
      !Bool(v, "es_client", p.is_es_client, error))
    return false;
  p.pid = static_cast<int32_t>(pid);
  p.parent_pid = static_cast<int32_t>(parent_pid);
  p.parent_pidversion = static_cast<uint32_t>(parent_pidversion);
  p.exe_dev = static_cast<uint64_t>(dev);
  // Presence decides, not content: an explicit empty "exe" is kept and is not replaced by the live
  // path.
  if (Has(v, "exe")) p.exe = Str(v, "exe");
  p.team_id = Str(v, "team_id");
  p.signing_id = Str(v, "signing_id");
  // A live pid fills what the line leaves out, as the kernel would know it.
  std::optional<ProcessFacts> facts;
  // The facts are read only when one of these four values is missing. For {"pid":4242,"euid":0}
  // the euid stays 0, while exe, pidversion and ppid come from process 4242 if it can be read.
  if (p.pid > 0 && (!p.exe || pidversion < 0 || ppid < 0 || euid < 0)) facts = ReadProcessFacts(p.pid);
  if (facts) {
    if (!p.exe && !facts->exe_path.empty()) p.exe = facts->exe_path;
    if (pidversion < 0) pidversion = facts->task_cookie;
    if (ppid < 0) ppid = facts->ppid;
    if (euid < 0) euid = facts->euid;
    if (!Has(v, "parent_pid") && facts->ppid > 0) {
      p.parent_pid = facts->ppid;
      // The parent's version comes from the parent's own facts, so that pid and version identify
      // the same process.
      if (auto parent = ReadProcessFacts(facts->ppid)) p.parent_pidversion = parent->task_cookie;
    }
  }
  // Whatever is still unknown, for instance because the pid has already exited, becomes 0.
  p.pidversion = static_cast<uint32_t>(pidversion < 0 ? 0 : pidversion);
  p.ppid = static_cast<int32_t>(ppid < 0 ? 0 : ppid);
  p.euid = static_cast<uint32_t>(euid < 0 ? 0 : euid);
  // Giving either id, even as an empty string, turns the registry lookup off, so a line can
  // describe an unsigned executable at a registered path.
  if (p.exe && !Has(v, "team_id") && !Has(v, "signing_id")) {
    // Loaded once, on the first process that needs it; later edits to the registry file are not
    // seen until the daemon restarts. Initialisation of a function-local static is thread-safe,
    // which matters because several workers can get here at once.
    static const std::shared_ptr<SigningIdentityRegistry> registry = LoadDefaultSigningRegistry();
    if (registry) {
      if (auto id = registry->Lookup(*p.exe)) {
        p.team_id = id->team_id;
        p.signing_id = id->signing_id;
        if (!Has(v, "platform")) p.is_platform = id->platform_binary;
      }
    }
  }
  return true;
}

// Accepts a bare string as shorthand for a path, leaving the other fields at the defaults of
// EsFileSpec. In the object form a missing mode also keeps that default, while dev becomes 0 and
// nlink 1.
bool ParseFile(const Value& v, const char* what, EsFileSpec& f, std::string& error) {
  if (v.IsString()) {
    f.path.assign(v.GetString(), v.GetStringLength());
    return true;
  }
  if (!v.IsObject()) {
    error = std::string("'") + what + "' must be a path or an object";
    return false;
  }
  int64_t mode = f.mode, dev = 0, nlink = 1;
  if (!Int64(v, "mode", mode, error) || !Int64(v, "dev", dev, error) || !Int64(v, "nlink", nlink, error) ||
      !Bool(v, "truncated", f.path_truncated, error))
    return false;
  f.path = Str(v, "path");
  f.mode = static_cast<uint32_t>(mode);
  f.dev = static_cast<uint64_t>(dev);
  f.nlink = static_cast<uint32_t>(nlink);
  return true;
}

bool ParseType(const Value& v, es_event_type_t& type, std::string& error) {
  if (v.IsUint()) {
    // The bound itself is excluded: 156 is accepted and 157 is refused. A negative number is not a
    // Uint and ends at the general error below.
    if (v.GetUint() >= ES_EVENT_TYPE_LAST) {
      error = "'type' out of range (0-156)";
      return false;
    }
    type = v.GetUint();
    return true;
  }
  if (v.IsString()) {
    for (const auto& n : kTypeNames) {
      if (std::strcmp(n.name, v.GetString()) == 0) {
        type = n.type;
        return true;
      }
    }
  }
  error = "'type' must be an event type number or a known name";
  return false;
}

std::string ErrorLine(const std::string& error) {
  json::JsonWriter w;
  w.BeginObject().Key("error").String(error).EndObject();
  return w.Take();
}

}  // namespace

// Fills `spec` step by step and returns at the first error, so after a false return it may be half
// filled and must not be delivered. The caller passes a fresh spec, whose initial values serve as
// defaults for several fields.
bool ParseInjectionLine(std::string_view line, EsMessageSpec& spec, std::string& error) {
  rapidjson::Document doc;
  const json::ParseOutcome parsed = json::ParseJson(doc, line);
  if (!parsed || !doc.IsObject()) {
    error = parsed.too_deep ? parsed.error : "not a JSON object";
    return false;
  }
  auto type_it = doc.FindMember("type");
  if (type_it == doc.MemberEnd()) {
    error = "missing 'type'";
    return false;
  }
  if (!ParseType(type_it->value, spec.type, error)) return false;
  // The type's usual action is set first, then an explicit "action" overrides it. A non-string
  // "action" reads as empty and so counts as absent.
  spec.action = DefaultActionFor(spec.type);
  const std::string action = Str(doc, "action");
  if (action == "auth") {
    spec.action = ES_ACTION_TYPE_AUTH;
  } else if (action == "notify") {
    spec.action = ES_ACTION_TYPE_NOTIFY;
  } else if (!action.empty()) {
    error = "'action' must be \"auth\" or \"notify\"";
    return false;
  }
  int64_t version = spec.version, seq = -1, deadline_ms = 0, fflag = 0, prot = 0, max_prot = 0, mflags = 0,
          mode = spec.create_mode, exit_status = 0;
  if (!Int64(doc, "version", version, error) || !Int64(doc, "seq", seq, error) ||
      !Int64(doc, "deadline_ms", deadline_ms, error) || !Int64(doc, "fflag", fflag, error) ||
      !Int64(doc, "prot", prot, error) || !Int64(doc, "max_prot", max_prot, error) ||
      !Int64(doc, "mmap_flags", mflags, error) || !Int64(doc, "mode", mode, error) ||
      !Int64(doc, "exit_status", exit_status, error) || !Bool(doc, "unsubscribed_too", spec.unsubscribed_too, error))
    return false;
  // Checked before the unsigned cast, where a negative value would become a huge deadline. The
  // upper limit of 600000 ms is ten minutes.
  if (deadline_ms < 0 || deadline_ms > 600000) {
    error = "'deadline_ms' must be 0-600000";
    return false;
  }
  spec.version = static_cast<uint32_t>(version);
  // Without a "seq", or with a negative one, spec.seq is left as it was.
  if (seq >= 0) spec.seq = static_cast<uint64_t>(seq);
  // Milliseconds become nanoseconds: 250 gives 250000000.
  spec.deadline_ns = static_cast<uint64_t>(deadline_ms) * 1'000'000ull;
  spec.fflag = static_cast<int32_t>(fflag);
  spec.protection = static_cast<int32_t>(prot);
  spec.max_protection = static_cast<int32_t>(max_prot);
  spec.mmap_flags = static_cast<int32_t>(mflags);
  spec.create_mode = static_cast<uint32_t>(mode);
  spec.exit_status = static_cast<int>(exit_status);
  spec.name = Str(doc, "name");
  const std::string dest = Str(doc, "dest_type", "existing");
  if (dest == "new") {
    spec.dest_type = ES_DESTINATION_TYPE_NEW_PATH;
  } else if (dest != "existing") {
    error = "'dest_type' must be \"existing\" or \"new\"";
    return false;
  }
  auto proc = doc.FindMember("process");
  if (proc == doc.MemberEnd()) {
    error = "missing 'process'";
    return false;
  }
  if (!ParseProcess(proc->value, "process", spec.process, error)) return false;
  // "target" and "child" are optional, but when present they go through the same parsing as
  // "process", including the live-pid and registry fill-in. An absent key leaves the optional
  // empty rather than holding a blank process.
  if (auto it = doc.FindMember("target"); it != doc.MemberEnd()) {
    spec.target.emplace();
    if (!ParseProcess(it->value, "target", *spec.target, error)) return false;
  }
  if (auto it = doc.FindMember("child"); it != doc.MemberEnd()) {
    spec.child.emplace();
    if (!ParseProcess(it->value, "child", *spec.child, error)) return false;
  }
  for (const char* key : {"args", "env"}) {
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd()) continue;
    if (!it->value.IsArray()) {
      error = std::string("'") + key + "' must be an array of strings";
      return false;
    }
    // One loop serves both arrays; the key picks the destination.
    auto& out = std::strcmp(key, "args") == 0 ? spec.args : spec.env;
    for (const auto& a : it->value.GetArray()) {
      if (!a.IsString()) {
        error = std::string("'") + key + "' must be an array of strings";
        return false;
      }
      // The explicit length keeps an argument whole even if it holds an escaped NUL character.
      out.emplace_back(a.GetString(), a.GetStringLength());
    }
  }
  if (auto it = doc.FindMember("file"); it != doc.MemberEnd()) {
    spec.file.emplace();
    if (!ParseFile(it->value, "file", *spec.file, error)) return false;
  }
  if (auto it = doc.FindMember("file2"); it != doc.MemberEnd()) {
    spec.file2.emplace();
    if (!ParseFile(it->value, "file2", *spec.file2, error)) return false;
  }
  return true;
}

// The "answer" key tells the reader which other keys follow: auth carries a result, flags a
// number, and both carry the two cache marks, while "no answer" carries only a reason.
std::string FormatInjectionAnswer(const EsAnswer& a) {
  json::JsonWriter w;
  w.BeginObject();
  switch (a.kind) {
    case EsAnswer::Kind::kAuth:
      w.Key("answer").String("auth").Key("result").String(a.result == ES_AUTH_RESULT_DENY ? "deny" : "allow");
      w.Key("cache").Bool(a.cache).Key("from_cache").Bool(a.from_cache);
      break;
    case EsAnswer::Kind::kFlags:
      w.Key("answer").String("flags").Key("flags").Uint(a.flags);
      w.Key("cache").Bool(a.cache).Key("from_cache").Bool(a.from_cache);
      break;
    case EsAnswer::Kind::kNone:
      w.Key("answer").String("no answer").Key("reason").String(a.reason);
      break;
  }
  w.EndObject();
  return w.Take();
}

std::string HandleInjectionLine(std::string_view line) {
  rapidjson::Document doc;
  // A line with a "control" key is a command even if it also has a "type". Text that fails to
  // parse here falls through to ParseInjectionLine, which parses it again and words the error.
  if (json::ParseJson(doc, line) && doc.IsObject() && doc.HasMember("control")) {
    const std::string control = Str(doc, "control");
    EsSimulator& sim = EsSimulator::Instance();
    if (control == "new_client_result") {
      auto it = doc.FindMember("value");
      if (it == doc.MemberEnd() || !it->value.IsUint()) return ErrorLine("'value' must be a non-negative integer");
      sim.SetNewClientResult(it->value.GetUint());
      return "{\"ok\":true}";
    }
    if (control == "stats") {
      const EsSimulatorStats s = sim.Stats();
      json::JsonWriter w;
      w.BeginObject().Key("ok").Bool(true).Key("clients").Uint(sim.Clients().size());
      w.Key("delivered").Uint(s.delivered).Key("answered").Uint(s.answered);
      w.Key("duplicate_answers").Uint(s.duplicate_answers).Key("missed_deadlines").Uint(s.missed_deadlines);
      w.Key("late_answers").Uint(s.late_answers).Key("cache_hits").Uint(s.cache_hits).Key("muted").Uint(s.muted);
      w.Key("subscriptions").BeginArray();
      // The types of all clients go into one flat list, so two clients subscribed to type 1
      // produce 1 twice.
      for (es_client_t* c : sim.Clients())
        for (es_event_type_t t : sim.Subscriptions(c)) w.Uint(t);
      w.EndArray().EndObject();
      return w.Take();
    }
    return ErrorLine("unknown control '" + control + "'");
  }
  EsMessageSpec spec;
  std::string error;
  if (!ParseInjectionLine(line, spec, error)) return ErrorLine(error);
  EsSimulator& kernel = EsSimulator::Instance();
  // This runs before Deliver, so catching up precedes the injected message.
  kernel.CatchUpMachineEvents();
  return FormatInjectionAnswer(kernel.Deliver(spec));
}

EsInjectionServer::~EsInjectionServer() { Stop(); }

bool EsInjectionServer::Start(const std::string& path, std::string* error) {
  // The message takes its reason from errno, which is why the checks below that are not system
  // calls set errno by hand. The descriptor is reset to -1 because a non-negative listen_fd_ is
  // what marks the server as started.
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  if (listen_fd_ >= 0) return true;
  sockaddr_un addr{};
  // The path must leave room for its terminating NUL: with the 108-byte sun_path of Linux, 107
  // characters is the longest that fits. The memcpy below relies on this when it copies size() + 1
  // bytes.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return fail("socket path unusable");
  }
  struct stat st{};
  // lstat looks at the entry itself, so a symbolic link is refused as a non-socket instead of
  // being followed. A leftover socket has to be removed because bind fails on a path that exists.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EEXIST;
      return fail("refusing to replace a non-socket at " + path);
    }
    ::unlink(path.c_str());
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("socket");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Created with no access for anyone but the owner from the first moment.
  const mode_t old_mask = ::umask(0177);
  // Mask 0177 leaves 0600 of the full 0777. The umask belongs to the whole process, so it is
  // restored right after bind and before the result is examined.
  const int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::umask(old_mask);
  if (rc != 0) return fail("bind " + path);
  if (::chmod(path.c_str(), 0600) != 0) return fail("chmod " + path);
  // As root, the group is set as well, since a setgid folder would give the new socket the
  // folder's group.
  if (::geteuid() == 0 && ::chown(path.c_str(), 0, 0) != 0) return fail("chown " + path);
  if (::listen(listen_fd_, 16) != 0) return fail("listen");
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) return fail("pipe");
  path_ = path;
  // Cleared here so that the server can be started again after a Stop.
  stopping_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// Does nothing unless the server is started, so the destructor may call it after an explicit Stop.
// It blocks until each worker has finished the lines it is handling.
void EsInjectionServer::Stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  if (wake_pipe_[1] >= 0) {
    // Nobody reads this byte, so the pipe stays readable and the one write wakes the acceptor and
    // all the workers.
    const char b = 1;
    (void)!::write(wake_pipe_[1], &b, 1);
  }
  // The acceptor is joined first: it is the only thread that adds workers, so the list taken below
  // is final.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  // Joining happens outside mu_, on the swapped-out list. The descriptors are closed only
  // afterwards, because the threads poll them until they return.
  for (auto& w : workers) w.thread.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ::unlink(path_.c_str());
}

void EsInjectionServer::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked before the listener, so a pending connection is not accepted once
    // Stop has begun to signal.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only root, or the user the daemon runs as, may inject.
    ucred cred{};
    socklen_t len = sizeof(cred);
    // SO_PEERCRED reports the credentials the kernel recorded when the peer connected, not
    // anything the peer sends. With eight connections active, the next one is turned away with
    // "busy", whichever user it comes from.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != 0 && cred.uid != ::geteuid()) || active_.load() >= kMaxConnections) {
      const std::string reply = ErrorLine(active_.load() >= kMaxConnections ? "busy" : "not permitted") + "\n";
      (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    // Counted before the thread exists, so the next pass of this loop already sees the connection
    // against the limit.
    ++active_;
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      // Finished workers are collected when a new connection is admitted, or in Stop. `done` is
      // the last thing a worker sets, so this join has almost nothing to wait for and does not
      // stall the acceptor.
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    // Shared between the thread and its Worker entry, so the flag stays valid when the vector
    // moves its elements.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([this, fd, done] {
                                Serve(fd);
                                ::close(fd);
                                --active_;
                                done->store(true);
                              }),
                              done});
  }
}

void EsInjectionServer::Serve(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed the connection; bytes after the last newline are dropped without
    // an answer.
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // One read can hold several lines or a piece of one. After "A\nB\nC" two replies are sent, in
    // order, and "C" waits in the buffer for its newline.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const std::string reply = HandleInjectionLine(line) + "\n";
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
      // end the whole process.
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    }
    // Tested after complete lines have been taken out, so it measures only the unfinished one. The
    // buffer thus stays within 65536 bytes plus one 4096-byte chunk, and the connection ends
    // because the rest of that line could not be told from a new one.
    if (buffer.size() > kMaxLineBytes) {
      const std::string reply = ErrorLine("line too long") + "\n";
      (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      return;
    }
  }
}

}  // namespace vantorell::mac
