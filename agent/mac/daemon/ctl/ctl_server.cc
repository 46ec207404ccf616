// Control socket transport: folder and socket set-up, the accept loop, the
// hand-over of each admitted connection to a pooled worker, framing, the
// permission gate and dispatch.
#include "daemon/ctl/ctl_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "daemon/ctl/ctl_line_guard.h"
#include "platform/console_user/console_user.h"
#include "platform/filter_config/service/save_peer_check.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

thread_local CtlContext CtlServer::s_current_ctx;
thread_local std::function<void()> CtlServer::s_post_response;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kBusyReply[] =
    "{\"ok\":false,\"code\":\"E_BUSY\",\"error\":\"too many control connections; try again\"}\n";
constexpr char kTooLargeReply[] =
    "{\"ok\":false,\"code\":\"E_REQUEST_TOO_LARGE\",\"error\":\"request body exceeds 1 MiB ctl cap\"}\n";
constexpr char kGateReply[] = "{\"error\":\"permission denied: root required\"}";

std::string NetworkStateRefusal(const std::string& why) {
  std::string reply = "{\"ok\":false,\"code\":\"E_NOT_THE_APPLICATION\",\"error\":";
  vantorell::json::AppendQuoted(reply, "only the installed Orvane application or root may subscribe to the network "
                                       "state; this program is refused: " + why);
  return reply + "}";
}

bool SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Parses a request as the gate and the dispatcher both do: a leading UTF-8
// byte-order mark is skipped, whitespace may follow the root value.
bool ParseRequest(const std::string& text, rapidjson::Document& doc) {
  return static_cast<bool>(
      vantorell::json::ParseJson(doc, text, {.byte_order_mark = vantorell::json::ByteOrderMark::kSkippedFirst}));
}

std::string PrintablePath(std::string path) {
  for (char& c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) c = '?';
  }
  return path;
}

// The verb that turns this connection into a stream; null for the others.
const vantorell::protocol::CtlVerbInfo* StreamVerb(const std::string& cmd) {
  const vantorell::protocol::CtlVerbInfo* verb = vantorell::protocol::FindVerb(cmd);
  return verb && verb->call == vantorell::protocol::CtlCall::kStream ? verb : nullptr;
}

// Errors of accept() that say nothing about the listening socket itself.
bool TransientAcceptError(int err) { return err == EINTR || err == ECONNABORTED || err == EPROTO; }
// Errors that mean the process or system ran short of a resource for now.
bool ResourceAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

std::string make_error(const char* message) {
  std::string out = "{\"error\":";
  vantorell::json::AppendQuoted(out, message ? message : "");
  out += "}";
  return out;
}

CtlServer::CtlServer()
    : dispatcher_(std::make_unique<vantorell::CtlDispatcher>()),
      event_slot_(std::make_shared<StreamSlot>()),
      network_slot_(std::make_shared<StreamSlot>()),
      worker_slots_(std::make_shared<CtlWorkerSlots>()) {}

CtlServer::~CtlServer() {
  // Workers use this object: they are gone before its members go, unless one
  // is stuck past the limit (the daemon then keeps this object alive).
  if (!StopAndDrain()) std::fprintf(stderr, "ctl_server: a control worker is still busy at teardown\n");
}

void CtlServer::SetPostResponse(std::function<void()> action) { s_post_response = std::move(action); }

std::function<void()> CtlServer::TakePostResponse() {
  std::function<void()> action = std::move(s_post_response);
  s_post_response = nullptr;
  return action;
}

int CtlServer::Start(const std::string& path) {
  if (running_.load()) return 0;
  if (path.empty()) {
    errno = EINVAL;
    std::fprintf(stderr, "ctl_server: empty socket path\n");
    return -1;
  }
  // A UNIX socket address holds at most 103 path bytes; a longer path would
  // bind somewhere else than configured, so it is refused, never cut.
  if (path.size() > kMaxSocketPath) {
    std::fprintf(stderr, "ctl_server: socket path is %zu bytes, over the limit of %zu: %s\n", path.size(),
                 kMaxSocketPath, path.c_str());
    errno = ENAMETOOLONG;
    return -1;
  }
  socket_path_ = path;
  if (PrepareSocketParent(path) != 0) {
    socket_path_.clear();
    return -1;
  }
  int fd = BindListenerSocket(path);
  if (fd < 0) {
    socket_path_.clear();
    return -1;
  }
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    int saved = errno;
    std::fprintf(stderr, "ctl_server: pipe2(): %s\n", std::strerror(saved));
    ::close(fd);
    ::unlink(path.c_str());
    socket_path_.clear();
    errno = saved;
    return -1;
  }
  listen_fd_ = fd;
  running_.store(true);
  RegisterVerbs();
  if (!listener_started_) {
    try {
      listener_ = std::thread([this] { RunListener(); });
      listener_started_ = true;
      return 0;
    } catch (const std::system_error&) {
    }
  }
  std::fprintf(stderr, "ctl_server: pthread_create failed\n");
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& p : wake_pipe_) {
    if (p >= 0) ::close(p);
    p = -1;
  }
  running_.store(false);
  ::unlink(path.c_str());
  socket_path_.clear();
  return -1;
}

void CtlServer::Stop() {
  if (!running_.exchange(false)) return;
  if (wake_pipe_[1] >= 0) {
    char b = 1;
    ssize_t ignored = ::write(wake_pipe_[1], &b, 1);
    (void)ignored;
  }
  if (listener_started_) {
    listener_.join();
    listener_started_ = false;
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& p : wake_pipe_) {
    if (p >= 0) ::close(p);
    p = -1;
  }
  if (!socket_path_.empty()) {
    ::unlink(socket_path_.c_str());
    socket_path_.clear();
  }
}

bool CtlServer::StopAndDrain() {
  Stop();
  // Workers reach this server and the daemon's handlers: end their
  // connections (stream waits never time out, reads take seconds) and give
  // them a bounded moment to finish. A handler stuck in a call that never
  // returns is not waited for: the stop goes on and the process ends.
  {
    std::lock_guard<std::mutex> lock(worker_slots_->mutex);
    for (int fd : worker_slots_->fds) ::shutdown(fd, SHUT_RDWR);
  }
  return pool_->Shutdown(vantorell::CtlWorkerPool::kStopLimit);
}

int CtlServer::PrepareSocketParent(const std::string& path) {
  parent_mode_ours_ = false;
  if (path.empty()) {
    errno = EINVAL;
    return -1;
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  const std::string folder = path.substr(0, slash);
  bool created = false;
  if (::mkdir(folder.c_str(), 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    int saved = errno;
    std::fprintf(stderr, "ctl_server: mkdir %s: %s\n", folder.c_str(), std::strerror(saved));
    errno = saved;
    return -1;
  }
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    int saved = errno ? errno : ENOTDIR;
    std::fprintf(stderr, "ctl_server: %s is not a folder\n", folder.c_str());
    errno = saved;
    return -1;
  }
  // Only a folder this daemon made, or a private root-owned one, has its mode
  // managed here: a shared folder such as /tmp keeps its own mode.
  const bool shared = (st.st_mode & S_ISVTX) != 0 || (st.st_mode & S_IWOTH) != 0;
  parent_mode_ours_ = created || (st.st_uid == 0 && !shared);
  if (!parent_mode_ours_) return 0;
  if (::chmod(folder.c_str(), 0700) != 0) {
    int saved = errno;
    std::fprintf(stderr, "ctl_server: chmod %s 0700: %s\n", folder.c_str(), std::strerror(saved));
    errno = saved;
    return -1;
  }
  return 0;
}

int CtlServer::BindListenerSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int saved = errno;
    std::fprintf(stderr, "ctl_server: socket(): %s\n", std::strerror(saved));
    errno = saved;
    return -1;
  }
  // A stale socket from an earlier run is replaced; anything else at the path
  // is left alone and the start fails.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      std::fprintf(stderr, "ctl_server: %s exists and is not a socket; not replacing it\n", path.c_str());
      ::close(fd);
      errno = EEXIST;
      return -1;
    }
    ::unlink(path.c_str());
  }
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    int saved = errno;
    std::fprintf(stderr, "ctl_server: bind(%s): %s\n", path.c_str(), std::strerror(saved));
    ::close(fd);
    errno = saved;
    return -1;
  }
  ::fchmod(fd, 0666);
  ::chmod(path.c_str(), 0666);
  size_t slash = path.rfind('/');
  if (parent_mode_ours_ && slash != std::string::npos && slash != 0) {
    ::chmod(path.substr(0, slash).c_str(), 0755);
  }
  // Every connection accepted tells who wrote each of its messages, even
  // those sent before it was accepted: a verb only the application may use
  // is taken only from the process that connected.
  const bool passes_credentials = vantorell::mac::PassSenderCredentials(fd);
  if (!passes_credentials || ::listen(fd, 5) != 0) {
    int saved = errno;
    std::fprintf(stderr, "ctl_server: %s: %s\n", passes_credentials ? "listen()" : "SO_PASSCRED",
                 std::strerror(saved));
    ::close(fd);
    ::unlink(path.c_str());
    errno = saved;
    return -1;
  }
  return fd;
}

void CtlServer::RunListener() {
  while (running_.load()) {
    struct pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int pr = ::poll(fds, 2, -1);
    if (!running_.load()) return;
    if (pr < 0) {
      if (errno != EINTR) ::usleep(100000);
      continue;
    }
    if (fds[1].revents != 0) continue;  // woken for Stop
    if ((fds[0].revents & POLLIN) == 0) {
      if (fds[0].revents != 0) ::usleep(100000);
      continue;
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || TransientAcceptError(err)) continue;
      if (!running_.load()) return;
      std::fprintf(stderr, "ctl_server: accept(): %s\n", std::strerror(err));
      // Out of descriptors or memory: give the system a moment instead of
      // spinning; the loop goes on until Stop.
      ::usleep(ResourceAcceptError(err) ? 100000 : 250000);
      continue;
    }
    // Capacity is shared out by who the peer is, known from the socket at
    // once: a peer that never sends a byte still holds its slot until its
    // request deadline, so the slots root and the console user need must be
    // out of everyone else's reach before anything is read.
    PeerCredInfo peer;
    if (PeerCred::Lookup(fd, &peer) != 0) {
      std::fprintf(stderr, "ctl_server: PeerCred::Lookup: %s\n", std::strerror(errno));
      ::close(fd);
      continue;
    }
    if (peer.uid != 0) peer.image = vantorell::mac::ReadPeerImage(peer.pid);
    const vantorell::PeerClass peer_class =
        vantorell::ClassifyPeer(peer.uid, peer.uid == 0 ? std::optional<uint32_t>() : ConsoleUid());
    bool admitted = false;
    {
      std::lock_guard<std::mutex> lock(worker_slots_->mutex);
      if (worker_slots_->quota.TryAdmit(peer_class, peer.uid)) {
        worker_slots_->fds.insert(fd);
        admitted = true;
      }
    }
    if (admitted) {
      auto slots = worker_slots_;
      const bool handed_over = pool_->Submit([this, fd, peer, peer_class, slots] {
        ServeClient(fd, peer);
        // Closed under the lock: a drain never shuts down a reused descriptor.
        std::lock_guard<std::mutex> lock(slots->mutex);
        slots->fds.erase(fd);
        ::close(fd);
        slots->quota.Release(peer_class, peer.uid);
      });
      if (handed_over) continue;
      std::fprintf(stderr, "ctl_server: no worker to serve a connection\n");
      std::lock_guard<std::mutex> lock(worker_slots_->mutex);
      worker_slots_->fds.erase(fd);
      worker_slots_->quota.Release(peer_class, peer.uid);
    }
    RefuseBusy(fd);
  }
}

void CtlServer::RefuseBusy(int fd) {
  if (SetNonBlocking(fd)) {
    ssize_t ignored = ::send(fd, kBusyReply, sizeof(kBusyReply) - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
  }
  ::close(fd);
}

std::optional<uint32_t> CtlServer::ConsoleUid() {
  if (console_uid_) return console_uid_();
  auto user = vantorell::mac::ProcessConsoleUserSource().Current();
  if (!user) return std::nullopt;
  return static_cast<uint32_t>(user->uid);
}

bool CtlServer::ConsoleUserIs(uint32_t uid) {
  return vantorell::ClassifyPeer(uid, ConsoleUid()) == vantorell::PeerClass::kConsoleUser;
}

void CtlServer::ServeClient(int fd, const PeerCredInfo& peer) {
  std::string exe = PrintablePath(PeerCred::ExePath(peer.pid));
  const char* exe_shown = exe.empty() ? "(unknown)" : exe.c_str();

  std::string request;
  std::optional<pid_t> stranger;
  int outcome = ReadFramedRequest(fd, request, kRequestCap, Clock::now() + request_times_.overall,
                                  request_times_.silence, peer.pid, &stranger);
  if (outcome == kReadTimedOut) {
    std::fprintf(stderr, "ctl_server: request not received in time; closing caller_pid=%d caller_uid=%u\n", peer.pid,
                 peer.uid);
    return;
  }
  if (outcome == kReadTooLarge) {
    if (!WriteReply(fd, kTooLargeReply, sizeof(kTooLargeReply) - 1, Clock::now() + std::chrono::seconds(10))) {
      std::fprintf(stderr, "ctl_server: E_REQUEST_TOO_LARGE reply not sent: %s\n", std::strerror(errno));
    }
    std::fprintf(stderr,
                 "ctl_server: request over %zu bytes rejected (E_REQUEST_TOO_LARGE) caller_pid=%d caller_uid=%u "
                 "exe=%s\n",
                 kRequestCap, peer.pid, peer.uid, exe_shown);
    return;
  }
  if (outcome == kReadError) {
    std::fprintf(stderr, "ctl_server: request read failed: %s\n", std::strerror(errno));
    return;
  }
  if (request.empty()) return;
  // Read while the server stopped (the drain ends connections, so a cut-off
  // request reads as complete): nothing is dispatched any more.
  if (!running_.load()) return;

  std::string cmd = "(invalid)";
  {
    rapidjson::Document doc;
    if (ParseRequest(request, doc) && doc.IsObject()) {
      auto it = doc.FindMember("cmd");
      if (it != doc.MemberEnd() && it->value.IsString()) {
        cmd.assign(it->value.GetString(), it->value.GetStringLength());
      }
    }
  }
  // A command with an embedded NUL is no verb; the C-string tests below would
  // otherwise see only its prefix.
  const bool clean_cmd = cmd.find('\0') == std::string::npos;

  if (peer.uid != 0) {
    bool listed = clean_cmd && (IsReadOnlyCmd(cmd.c_str()) || IsAuthRefGatedCmd(cmd.c_str()));
    if (!listed || !ConsoleUserIs(peer.uid)) {
      WriteReply(fd, kGateReply, sizeof(kGateReply) - 1, Clock::now() + std::chrono::seconds(10));
      return;
    }
  }

  std::fprintf(stderr, "ctl_server: %s cmd=%s caller_pid=%d caller_uid=%u exe=%s\n",
               clean_cmd && IsAuditCmd(cmd.c_str()) ? "AUDIT" : "cmd", PrintablePath(cmd).c_str(), peer.pid,
               peer.uid, exe_shown);

  if (const vantorell::protocol::CtlVerbInfo* stream = clean_cmd ? StreamVerb(cmd) : nullptr) {
    if (stream->verb == vantorell::protocol::CtlVerb::subscribe_network_state) {
      // What the filter blocks comes through this one stream: a holder that
      // is not the application would keep the rules from the filter. Only
      // the installed application (checked as the filter-configuration
      // service checks who saves) or root may hold it.
      const std::string installed = vantorell::mac::DefaultInstalledMenuExecutable();
      // The peer may have exec'd the application before it was accepted,
      // keeping a child that shares the connection: what the child writes
      // is not the application's.
      std::string not_app = vantorell::mac::SavePeerRefusal(peer.pid, peer.uid, installed, peer.uid, &peer.image);
      if (not_app.empty()) not_app = vantorell::mac::SenderRefusal(peer.pid, stranger);
      if (peer.uid != 0 && !not_app.empty()) {
        const std::string reply = NetworkStateRefusal(not_app);
        WriteReply(fd, reply.data(), reply.size(), Clock::now() + std::chrono::seconds(10));
        std::fprintf(stderr, "ctl_server: subscribe_network_state refused caller_pid=%d caller_uid=%u exe=%s: %s\n",
                     peer.pid, peer.uid, exe_shown, not_app.c_str());
        return;
      }
      ServeNetworkStateStream(fd, not_app.empty());
    } else {
      ServeEventStream(fd);
    }
    return;
  }

  CtlContext ctx;
  ctx.fd = fd;
  ctx.uid = peer.uid;
  std::string reply = HandleClient(request, ctx);
  // Handlers write JSON whose structure is ASCII; a stored path with bytes
  // that are not UTF-8 must not make the whole reply unreadable.
  if (!vantorell::json::IsValidUtf8(reply)) reply = vantorell::json::SanitizeUtf8(reply);
  GuardReply(cmd, reply);
  if (!WriteReply(fd, reply.data(), reply.size(), Clock::now() + std::chrono::seconds(10))) {
    std::fprintf(stderr, "ctl_server: reply not delivered: %s\n", std::strerror(errno));
  }
  if (std::function<void()> action = TakePostResponse()) action();
}

void CtlServer::GuardReply(const std::string& cmd, std::string& reply) {
  const size_t limit = vantorell::ctl::ReplyLimitFor(cmd);
  const size_t bytes = vantorell::ctl::LineBytes(reply);
  if (bytes <= limit) return;
  // Whatever the handler meant to bound, a reply its reader refuses helps
  // nobody: the client learns why instead, and the log keeps the fault.
  // Only a verb answers at length; any other command is named no further.
  const std::string shown = vantorell::protocol::FindVerb(cmd) ? cmd : std::string("request");
  std::fprintf(stderr,
               "ctl_server: BUG: the %s reply of %zu bytes is over the %zu-byte limit of its readers; "
               "answered E_REPLY_TOO_LARGE instead\n",
               shown.c_str(), bytes, limit);
  reply = vantorell::ctl::ReplyTooLarge(shown, bytes, limit);
}

std::string CtlServer::HandleClient(const std::string& request, const CtlContext& ctx) {
  s_post_response = nullptr;
  rapidjson::Document doc;
  if (!ParseRequest(request, doc) || !doc.IsObject()) return make_error("invalid JSON");
  auto it = doc.FindMember("cmd");
  if (it == doc.MemberEnd() || !it->value.IsString()) return make_error("missing cmd field");
  vantorell::CtlRequest req;
  req.cmd.assign(it->value.GetString(), it->value.GetStringLength());
  req.body = request;
  req.caller = "uid:" + std::to_string(ctx.uid);
  req.is_root = ctx.uid == 0;
  CtlContext saved = s_current_ctx;
  s_current_ctx = ctx;
  std::string reply = dispatcher_->Dispatch(req);
  s_current_ctx = saved;
  return reply;
}

int CtlServer::ReadFramedRequest(int fd, std::string& out, size_t cap, Clock::time_point deadline,
                                 std::chrono::milliseconds silence, pid_t connected,
                                 std::optional<pid_t>* stranger) {
  out.clear();
  char buf[16384];
  for (;;) {
    // Each wait is cut to what is left of the whole: bytes that trickle in
    // never stretch the time a peer may hold its connection.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const long long wait_ms = std::min(left, silence).count();
    struct pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(std::max<long long>(wait_ms, 1)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      out.clear();
      errno = saved;
      return kReadError;
    }
    if (pr == 0) {
      if (left <= silence) continue;  // the deadline itself: checked at the top
      break;                          // silent for too long
    }
    size_t want = std::min(sizeof(buf), cap + 1 - out.size());
    pid_t sender = 0;
    ssize_t n = vantorell::mac::RecvWithSender(fd, buf, want, MSG_DONTWAIT, &sender);
    if (n > 0 && stranger && !*stranger && sender != connected) *stranger = sender;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      int saved = errno;
      out.clear();
      errno = saved;
      return kReadError;
    }
    if (n == 0) return kReadComplete;
    size_t counted = static_cast<size_t>(n);
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', counted));
    if (nl) counted = static_cast<size_t>(nl - buf) + 1;
    if (out.size() + counted > cap) {
      out.clear();
      return kReadTooLarge;
    }
    out.append(buf, counted);
    if (nl) return kReadComplete;
  }
  out.clear();
  errno = ETIMEDOUT;
  return kReadTimedOut;
}

bool CtlServer::WriteReply(int fd, const char* data, size_t len, Clock::time_point deadline) {
  if (!SetNonBlocking(fd)) return false;
  size_t sent = 0;
  while (sent < len) {
    auto now = Clock::now();
    if (now >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    ssize_t n = ::send(fd, data + sent, len - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    long long remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    int timeout = static_cast<int>(std::min<long long>(remaining, 59999)) + 1;
    struct pollfd p{fd, POLLOUT, 0};
    int pr = ::poll(&p, 1, timeout);
    if (pr < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (pr > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      errno = EPIPE;
      return false;
    }
  }
  return true;
}
