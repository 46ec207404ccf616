/*
 * Answers authorization requests on a UNIX socket: obtain a policy-write grant with a password,
 * free it, or ask what it holds. A listener thread accepts each peer, takes its uid from the
 * socket, admits it through the quota and gives it a detached thread, which reads one line, passes
 * it to Handle and sends the reply. Grants and failure counts are guarded by mutex_, open
 * descriptors and the quota by conn_mutex_. Obtain takes auth_mutex_ before mutex_, and that order
 * must be kept. Stop joins the listener before it closes the descriptors the listener polls.
 */
#include "platform/authorization/authority/authority_service.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/console_user/console_user.h"
#include "shared/fs/make_directories.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell::mac {

namespace {

// Counts every byte received, newline included. The reading loop tests the size before each read
// of up to 1024 bytes, so a request can grow to 9216 bytes before it is refused.
constexpr size_t kMaxRequest = 8192;

std::string StatusReply(AuthStatus status) { return "{\"status\":" + std::to_string(status) + "}"; }

// Any lookup failure, including an entry too large for the buffer, gives an empty name, which
// Obtain counts as a failed attempt.
std::string PasswdName(uint32_t uid) {
  struct passwd pw{};
  struct passwd* result = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) != 0 || !result) return std::string();
  return pw.pw_name ? pw.pw_name : "";
}

// Loops because getrandom may be interrupted or return fewer bytes than asked. On false the buffer
// may be partly filled and must not be used as a handle.
bool RandomHandle(ExternalForm* out) {
  size_t filled = 0;
  while (filled < out->size()) {
    ssize_t n = ::getrandom(out->data() + filled, out->size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  return true;
}

void Wipe(std::string& secret) {
  // Overwritten before clear(), which only resets the length and would leave the bytes in memory;
  // explicit_bzero is not optimized away.
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

bool HandlesEqual(const ExternalForm& a, const ExternalForm& b) {
  volatile uint8_t diff = 0;
  // Differences are gathered with OR and there is no early exit: 0x0f against 0x0d leaves 0x02 set
  // whatever the later bytes are.
  for (size_t i = 0; i < a.size(); ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

AuthorityService::AuthorityService(std::unique_ptr<IPasswordAuthenticator> authenticator, AuthorityOptions options)
    : authenticator_(std::move(authenticator)), options_(std::move(options)) {
  // Obtain calls user_name without testing it, so it must be set here; now and console_uid are
  // tested where they are used.
  if (!options_.user_name) options_.user_name = PasswdName;
}

// Connection threads are detached and cannot be joined, so after Stop the quota is polled until it
// reports none busy, for at most 300 rounds of 10 ms, about 3 seconds.
AuthorityService::~AuthorityService() {
  Stop();
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard<std::mutex> lock(conn_mutex_);
      if (quota_.busy() == 0) break;
    }
    ::usleep(10000);
  }
}

// Times lock-outs and grant expiry. The request deadline in ServeConnection reads the steady clock
// directly, so a replaced clock does not move it.
std::chrono::steady_clock::time_point AuthorityService::Now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void AuthorityService::DropExpiredLocked() {
  const auto now = Now();
  // A grant is already dead at its exact expiry time. Erasing shifts later grants, so indexes
  // found earlier no longer hold.
  grants_.erase(std::remove_if(grants_.begin(), grants_.end(), [&](const Grant& g) { return g.expires <= now; }),
                grants_.end());
}

// The caller must hold mutex_ and keep it for as long as it uses the index, since another thread
// could otherwise erase or add grants.
long AuthorityService::FindGrantLocked(const ExternalForm& handle) {
  DropExpiredLocked();
  long found = -1;
  // Every stored handle is compared, so the time taken says nothing about
  // which (or whether one) matched.
  for (size_t i = 0; i < grants_.size(); ++i) {
    if (HandlesEqual(grants_[i].handle, handle)) found = static_cast<long>(i);
  }
  return found;
}

size_t AuthorityService::live_handles() {
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpiredLocked();
  return grants_.size();
}

// Checks the lock-out, then the password, then records the outcome and, on success, stores a new
// grant. The password is wiped on each path, so the caller's string comes back empty.
std::string AuthorityService::Obtain(const std::string& right, std::string& password, uint32_t peer_uid) {
  // A request for any other right is denied before the password is looked at and does not count as
  // a failed attempt.
  if (right != kPolicyWriteRight) {
    Wipe(password);
    return StatusReply(kAuthDenied);
  }
  // One attempt at a time from check to record: attempts sent in parallel
  // would otherwise all pass the lock-out check before any failure counted.
  std::lock_guard<std::mutex> serial(auth_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A uid seen for the first time gets an entry with zero counts and the clock's epoch as
    // locked_until, which does not lock it.
    Failures& f = failures_[peer_uid];
    // Attempts during a lock-out are neither checked nor counted, so they do not lengthen it.
    if (f.locked_until > Now()) {
      Wipe(password);
      return StatusReply(kAuthRateLimited);
    }
  }
  // mutex_ is released during the password check, so free and copy_rights requests are still
  // answered while a slow check runs.
  const std::string user = options_.user_name(peer_uid);
  bool ok = false;
  // An unknown account, an empty password or a null authenticator leaves ok false and counts as a
  // failure.
  if (!user.empty() && !password.empty() && authenticator_) {
    ok = authenticator_->Authenticate(peer_uid, user, password);
  }
  Wipe(password);
  std::lock_guard<std::mutex> lock(mutex_);
  Failures& f = failures_[peer_uid];
  if (!ok) {
    if (++f.consecutive >= options_.max_failures) {
      // With the defaults, the fifth straight failure locks for 30 s, and later lock-outs last 60,
      // 120, 240 and 480 s, then stay at 600. Capping the shift at 10 keeps the factor at 1024 or
      // less.
      auto span = options_.lockout * (1 << std::min(f.lockouts, 10));
      if (span > options_.max_lockout) span = options_.max_lockout;
      f.locked_until = Now() + span;
      // The count starts again, so a full set of failures is needed for the next lock-out, while
      // lockouts keeps growing and makes it longer.
      f.consecutive = 0;
      ++f.lockouts;
    }
    return StatusReply(kAuthDenied);
  }
  // A correct password also forgets past lock-outs, so the next one starts at the shortest length.
  failures_.erase(peer_uid);
  DropExpiredLocked();
  // Expired grants are dropped just before, so only live ones fill the table. When it is full the
  // request fails; no live grant is evicted.
  if (grants_.size() >= options_.max_handles) return StatusReply(kAuthInternal);
  Grant g;
  if (!RandomHandle(&g.handle)) return StatusReply(kAuthInternal);
  g.uid = peer_uid;
  g.right = right;
  g.expires = Now() + options_.handle_lifetime;
  grants_.push_back(g);
  return "{\"status\":0,\"handle\":\"" + ExternalFormToHex(g.handle) +
         "\",\"expires_in\":" + std::to_string(options_.handle_lifetime.count()) + "}";
}

// Dispatches on "op". Each outcome, malformed JSON included, becomes a status reply, and peer_uid
// comes from the caller, not from the request text.
std::string AuthorityService::Handle(const std::string& request, uint32_t peer_uid) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, request) || !doc.IsObject()) return StatusReply(kAuthInvalidSet);
  // A missing or non-string member reads as empty, which the later checks refuse like any wrong
  // value.
  auto text = [&doc](const char* key) -> std::string {
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd() || !it->value.IsString()) return std::string();
    return std::string(it->value.GetString(), it->value.GetStringLength());
  };
  const std::string op = text("op");
  if (op == "obtain") {
    std::string password = text("password");
    // The parsed document also holds the password; overwrite it there too.
    if (auto it = doc.FindMember("password"); it != doc.MemberEnd() && it->value.IsString()) {
      ::explicit_bzero(const_cast<char*>(it->value.GetString()), it->value.GetStringLength());
    }
    return Obtain(text("right"), password, peer_uid);
  }
  ExternalForm handle{};
  // Every op but obtain needs a well-formed handle first, so an unknown op with a bad handle gets
  // kAuthInvalidRef and one with a good handle kAuthInvalidSet.
  if (!ExternalFormFromHex(text("handle"), &handle)) return StatusReply(kAuthInvalidRef);
  // Held until the reply is built, so index stays valid through the ownership check and the erase.
  std::lock_guard<std::mutex> lock(mutex_);
  long index = FindGrantLocked(handle);
  if (op == "free") {
    if (index < 0) return StatusReply(kAuthInvalidRef);
    if (peer_uid != 0 && grants_[static_cast<size_t>(index)].uid != peer_uid) return StatusReply(kAuthDenied);
    grants_.erase(grants_.begin() + index);
    return StatusReply(kAuthSuccess);
  }
  if (op == "copy_rights") {
    if (index < 0) return StatusReply(kAuthInvalidRef);
    const Grant& g = grants_[static_cast<size_t>(index)];
    // Root (the daemon) may ask about any handle; a user only about its own.
    if (peer_uid != 0 && g.uid != peer_uid) return StatusReply(kAuthInvalidRef);
    if (g.right != text("right")) return StatusReply(kAuthDenied);
    return "{\"status\":0,\"uid\":" + std::to_string(g.uid) + "}";
  }
  return StatusReply(kAuthInvalidSet);
}

// Prepares the socket fully before the listener thread starts. Returns 0 at once if the service is
// already running.
int AuthorityService::Start() {
  if (running_.load()) return 0;
  const std::string& path = options_.socket_path;
  struct sockaddr_un addr{};
  // The path must leave room for a terminating NUL: a 108-byte sun_path takes at most 107 bytes.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    std::fprintf(stderr, "orvane-authority: socket path unusable (empty or over %zu bytes): %s\n",
                 sizeof(addr.sun_path) - 1, path.c_str());
    return -1;
  }
  // Creates the missing folders of the path (0755, so users can reach it).
  const size_t last_slash = path.rfind('/');
  std::string failed_folder;
  if (last_slash != std::string::npos && last_slash > 0 &&
      !fs::MakeDirectories(path.substr(0, last_slash), 0755, &failed_folder)) {
    std::fprintf(stderr, "orvane-authority: mkdir %s: %s\n", failed_folder.c_str(), std::strerror(errno));
    return -1;
  }
  struct stat st{};
  // lstat does not follow a symbolic link, so a link at the path counts as "not a socket" and is
  // left in place.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      std::fprintf(stderr, "orvane-authority: %s exists and is not a socket; not replacing it\n", path.c_str());
      return -1;
    }
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
    std::fprintf(stderr, "orvane-authority: bind/listen %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
    return -1;
  }
  ::chmod(path.c_str(), 0666);
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  listen_fd_ = fd;
  // Set before the thread exists, because RunListener returns as soon as it sees false.
  running_.store(true);
  try {
    listener_ = std::thread([this] { RunListener(); });
  } catch (const std::system_error&) {
    running_.store(false);
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(path.c_str());
    return -1;
  }
  return 0;
}

void AuthorityService::Stop() {
  // The exchange lets only one caller do the teardown; repeated calls, such as the destructor's
  // after an explicit Stop, return here.
  if (!running_.exchange(false)) return;
  char b = 1;
  // The listener polls without a timeout, so this byte is what wakes it for the join.
  ssize_t ignored = ::write(wake_pipe_[1], &b, 1);
  (void)ignored;
  if (listener_.joinable()) listener_.join();
  {
    // Connection threads use this object: a client that holds its connection
    // open must not keep one running past the owner's bounded wait.
    std::lock_guard<std::mutex> lock(conn_mutex_);
    // Shutdown wakes a thread waiting in poll or recv. Closing is left to that thread's finish,
    // which also removes the descriptor from the set.
    for (int fd : conn_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& p : wake_pipe_) {
    ::close(p);
    p = -1;
  }
  ::unlink(options_.socket_path.c_str());
}

void AuthorityService::RunListener() {
  while (running_.load()) {
    struct pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) ::usleep(100000);
      continue;
    }
    if (fds[1].revents != 0 || !running_.load()) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // On errors such as running out of descriptors the connection stays pending and poll returns
      // at once, so the pause keeps the loop from spinning.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) ::usleep(100000);
      continue;
    }
    // Who the peer is decides, before anything is read, whether it may hold
    // one more connection: a peer that sends nothing still holds its slot
    // until its request deadline.
    struct ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
      ::close(fd);
      continue;
    }
    const uint32_t uid = static_cast<uint32_t>(cred.uid);
    const PeerClass peer = ClassifyPeer(uid, uid == 0 ? std::optional<uint32_t>() : ConsoleUid());
    {
      std::lock_guard<std::mutex> lock(conn_mutex_);
      // Admission and the insert share one lock, so each admitted connection is also one that Stop
      // can shut down.
      if (!quota_.TryAdmit(peer, uid)) {
        ::close(fd);
        continue;
      }
      conn_fds_.insert(fd);
    }
    // Undoes the admission once: at the end of the connection thread, or below if that thread
    // cannot be started.
    auto finish = [this, fd, peer, uid] {
      // Closed under the lock: Stop never shuts down a reused descriptor.
      std::lock_guard<std::mutex> lock(conn_mutex_);
      conn_fds_.erase(fd);
      ::close(fd);
      quota_.Release(peer, uid);
    };
    try {
      std::thread([this, fd, uid, finish] {
        ServeConnection(fd, uid);
        finish();
      }).detach();
    } catch (const std::system_error&) {
      finish();
    }
  }
}

std::optional<uint32_t> AuthorityService::ConsoleUid() {
  if (options_.console_uid) return options_.console_uid();
  auto user = ProcessConsoleUserSource().Current();
  if (!user) return std::nullopt;
  return static_cast<uint32_t>(user->uid);
}

void AuthorityService::ServeConnection(int fd, uint32_t peer_uid) {
  // Limits each blocked send to 10 seconds, so a peer that does not read its reply cannot hold the
  // thread.
  struct timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  // One deadline for the whole request line: a peer sending a byte now and
  // then must not keep its connection for ever.
  const auto deadline = std::chrono::steady_clock::now() + options_.request_deadline;
  std::string request;
  char buf[1024];
  bool late = false;
  while (request.size() <= kMaxRequest) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    struct pollfd p{fd, POLLIN, 0};
    // The 60000 ms cap keeps the value within int for long deadlines.
    int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) break;
    if (pr == 0) continue;  // the deadline is checked at the top
    // poll can report data that is then not there; a blocking read would wait past the deadline.
    ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // End of input also ends the request: a line without a newline is still handled, because
    // substr then takes the whole text.
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
    if (request.find('\n') != std::string::npos) break;
  }
  ::explicit_bzero(buf, sizeof(buf));
  // Cut off by the deadline or by Stop: nothing is answered.
  if (late || !running_.load()) {
    Wipe(request);
    return;
  }
  std::string reply;
  if (request.size() > kMaxRequest) {
    reply = StatusReply(kAuthInvalidSet);
  } else {
    size_t nl = request.find('\n');
    std::string line = request.substr(0, nl);
    reply = Handle(line, peer_uid);
    Wipe(line);
  }
  Wipe(request);
  reply += "\n";
  size_t sent = 0;
  while (sent < reply.size()) {
    ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace vantorell::mac
