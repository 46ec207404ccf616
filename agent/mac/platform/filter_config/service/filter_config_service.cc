/*
 * Answers save requests on a UNIX socket, one connection at a time on one thread. Start prepares
 * the socket and a wake pipe, then launches Serve, which polls both and hands each accepted
 * connection to ServeConnection. That checks the peer's identity before reading, and Answer reads
 * one newline-ended request, repeats the check against the image taken earlier, and only then
 * decodes and applies the save. Each outcome becomes a one-line JSON reply. Stop clears running_,
 * wakes the poll through the pipe and joins the thread before it closes the descriptors they
 * share.
 */
#include "platform/filter_config/service/filter_config_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/console_user/console_user.h"
#include "platform/filter_config/filter_config_service_client.h"
#include "platform/filter_config/filter_configuration_save.h"
#include "platform/filter_config/filter_configuration_store.h"
#include "platform/filter_config/service/save_peer_check.h"
#include "shared/fs/make_directories.h"

namespace vantorell::mac {
namespace {

// The writer escapes quotes and control characters, so an error text holding a newline still gives
// a single line and the closing newline marks the end of the reply. A failure looks like
// {"ok":false,"error":"..."}; on success the error key is absent.
std::string Reply(bool ok, const std::string& error) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("ok");
  w.Bool(ok);
  if (!ok) {
    w.Key("error");
    w.String(error.data(), static_cast<rapidjson::SizeType>(error.size()));
  }
  w.EndObject();
  return std::string(out.GetString(), out.GetSize()) + "\n";
}

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE; on an error or the send timeout the rest of the reply is dropped, as
// nobody is left to tell.
void SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

// Empty paths are filled in once here, so the rest of the class, and callers of options(), see the
// paths really used.
FilterConfigService::FilterConfigService(FilterConfigServiceOptions options) : options_(std::move(options)) {
  if (options_.socket_path.empty()) options_.socket_path = DefaultFilterConfigServiceSocketPath();
  if (options_.config_dir.empty()) options_.config_dir = FilterConfigurationStore::DefaultDir();
  if (options_.installed_executable.empty()) options_.installed_executable = DefaultInstalledMenuExecutable();
}

// A std::thread destroyed while joinable ends the process, so the thread must be joined first.
FilterConfigService::~FilterConfigService() { Stop(); }

bool FilterConfigService::Start(std::string* error) {
  if (running_.load()) return true;
  const std::string& path = options_.socket_path;
  struct sockaddr_un addr{};
  // One byte of sun_path is kept for the terminating zero: with the 108 bytes Linux gives it, 107
  // is the longest path accepted. The zeroed addr supplies that terminator, since the copy below
  // leaves it out.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    *error = "socket path unusable (empty or over " + std::to_string(sizeof(addr.sun_path) - 1) + " bytes): " + path;
    return false;
  }
  const size_t slash = path.rfind('/');
  std::string failed;
  // Only a path with a parent other than the root needs folders: "/a/b.sock" creates "/a", while
  // "/b.sock" and "b.sock" create nothing.
  if (slash != std::string::npos && slash > 0 && !fs::MakeDirectories(path.substr(0, slash), 0755, &failed)) {
    *error = "mkdir " + failed + ": " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  // lstat doesn't follow a link, so a symbolic link here counts as something other than a socket
  // and is left in place.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket; not replacing it";
      return false;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Accepted connections inherit SO_PASSCRED: each message read tells who
  // wrote it, even one sent before the connection was accepted.
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 || !PassSenderCredentials(fd) ||
      ::listen(fd, 16) != 0) {
    *error = "bind/listen " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::chmod(path.c_str(), 0666);
  // Non-blocking, so the write in Stop can't hang.
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  listen_fd_ = fd;
  // Set before the thread starts, because Serve leaves its loop as soon as it reads false.
  running_.store(true);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void FilterConfigService::Stop() {
  // The exchange lets one caller do the teardown; a second Stop, such as the destructor's after an
  // explicit one, returns here.
  if (!running_.exchange(false)) return;
  const char b = 1;
  const ssize_t ignored = ::write(wake_pipe_[1], &b, 1);
  (void)ignored;
  // Joining comes before the closes so that Serve never polls a descriptor number that was closed
  // and perhaps reused. A request in progress can delay this, since Answer looks at running_ only
  // between its polls.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& p : wake_pipe_) {
    ::close(p);
    p = -1;
  }
  ::unlink(options_.socket_path.c_str());
}

void FilterConfigService::Serve() {
  while (running_.load()) {
    struct pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      // The pause keeps a lasting poll error from turning the loop into a busy spin.
      if (errno != EINTR) ::usleep(100000);
      continue;
    }
    if (fds[1].revents != 0 || !running_.load()) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // When accept fails for lack of descriptors, the connection stays queued and poll returns at
      // once, hence the pause. Interrupted or aborted accepts just retry.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) ::usleep(100000);
      continue;
    }
    ServeConnection(fd);
    ::close(fd);
  }
}

void FilterConfigService::ServeConnection(int fd) {
  // Bounds each blocked send to five seconds, so a peer that doesn't read its reply can't hold the
  // only serving thread for good.
  struct timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  struct ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return;
  std::optional<uid_t> console;
  if (options_.console_uid) {
    console = options_.console_uid();
  } else if (auto user = ProcessConsoleUserSource().Current()) {
    console = user->uid;
  }
  // Who the peer is decides before anything is read: a refused peer costs
  // the service one answer, never a wait for its request.
  const std::optional<PeerImage> image = ReadPeerImage(cred.pid);
  // An image that couldn't be taken is passed as an empty optional, not as a null pointer, and so
  // leads to a refusal.
  const std::string refusal = SavePeerRefusal(cred.pid, cred.uid, options_.installed_executable, console, &image);
  if (!refusal.empty()) {
    const std::string line = "orvane-filter-config: refused pid " + std::to_string(cred.pid) + " uid " +
                             std::to_string(cred.uid) + ": " + refusal;
    // The limiter decides only whether the refusal is logged; the peer gets its answer either way.
    if (std::optional<std::string> logged = refusal_log_.Admit(cred.uid, line)) {
      std::fprintf(stderr, "%s\n", logged->c_str());
    }
    SendAll(fd, Reply(false, "not allowed to save the filter configuration: " + refusal));
    return;
  }
  SendAll(fd, Answer(fd, cred.pid, cred.uid, console, image));
}

std::string FilterConfigService::Answer(int fd, pid_t pid, uid_t uid, std::optional<uid_t> console,
                                        const std::optional<PeerImage>& image) {
  // One deadline covers the whole request, so a peer sending a byte at a time gains no extra time.
  const auto deadline = std::chrono::steady_clock::now() + options_.request_deadline;
  std::string request;
  std::optional<pid_t> stranger;  // a writer of the request other than `pid`
  char buf[65536];
  const auto too_large = [] {
    return Reply(false, "request larger than " + std::to_string(kMaxFilterConfigRequestBytes) + " bytes");
  };
  for (;;) {
    // Exactly the limit without a newline may read on, as the newline isn't counted: a line of
    // limit bytes passes, one byte more is refused.
    if (request.size() > kMaxFilterConfigRequestBytes) return too_large();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !running_.load()) return Reply(false, "request not complete in time");
    struct pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // A timeout or poll error goes back to the top, where the deadline check ends the loop.
    if (r <= 0) continue;
    pid_t sender = 0;
    const ssize_t n = RecvWithSender(fd, buf, sizeof buf, MSG_DONTWAIT, &sender);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Reply(false, "request ended without a newline");
    // The first foreign writer is kept for the message. A sender of 0, meaning no credentials
    // came, differs from the checked pid too and is recorded the same way.
    if (sender != pid && !stranger) stranger = sender;
    const size_t before = request.size();
    request.append(buf, static_cast<size_t>(n));
    // Earlier bytes are known to hold no newline, so the search starts at the new ones.
    const size_t nl = request.find('\n', before);
    if (nl != std::string::npos) {
      // The read that brings the newline may bring more than the limit
      // left room for: the line is measured where it ends.
      if (nl > kMaxFilterConfigRequestBytes) return too_large();
      // Drops the newline and whatever followed it: a connection carries one request.
      request.resize(nl);
      break;
    }
  }
  // The request may come from another process that shares the connection
  // (a child forked before the peer exec'd the application): the peer must
  // still be the process, and the program, it was when it connected, and
  // every byte of the request must be its own.
  std::string changed = SavePeerRefusal(pid, uid, options_.installed_executable, console, &image);
  if (changed.empty()) changed = SenderRefusal(pid, stranger);
  if (!changed.empty()) {
    std::fprintf(stderr, "orvane-filter-config: refused pid %d uid %u: %s\n", static_cast<int>(pid),
                 static_cast<unsigned>(uid), changed.c_str());
    return Reply(false, "not allowed to save the filter configuration: " + changed);
  }
  FilterConfigurationSave save;
  std::string error;
  // Decoding finishes before anything is applied, so a malformed request never reaches the
  // configuration folder.
  if (!DecodeFilterConfigurationSave(request, &save, &error)) return Reply(false, "bad save: " + error);
  if (!ApplyFilterConfigurationSave(options_.config_dir, save, &error)) {
    std::fprintf(stderr, "orvane-filter-config: save from pid %d uid %u failed: %s\n", static_cast<int>(pid),
                 static_cast<unsigned>(uid), error.c_str());
    return Reply(false, "save failed: " + error);
  }
  return Reply(true, std::string());
}

}  // namespace vantorell::mac
