// OrvaneNetFilter: the network filter. On Linux the platform's flows come
// from a simulated source: JSON lines on standard input, or on a UNIX socket
// with --socket. It stops at the end of its input or on SIGTERM/SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "netfilter/filter_data_provider.h"
#include "netfilter/filter_heartbeat.h"
#include "netfilter/flow_source.h"
#include "netfilter/maildir_writer.h"
#include "platform/network_extension/filter_provider_host.h"

namespace nf = vantorell::netfilter;
namespace mac = vantorell::mac;

namespace {

// Self-pipe that turns a signal into something poll() can wait for: the handler writes to end 1,
// and both serving loops watch end 0 beside their own descriptor.
int g_signal_pipe[2] = {-1, -1};

// Does nothing but write(), which is async-signal-safe. The byte is never read back, so the pipe
// stays readable and a later poll still sees the stop.
void OnStopSignal(int) {
  const char c = 's';
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &c, 1);
}

void Usage() {
  std::fprintf(stderr,
               "usage: OrvaneNetFilter [--socket PATH] [--config-dir DIR] [--container DIR]\n"
               "                       [--process-table FILE] [--macos-version N]\n"
               "                       [--heartbeat-interval SECONDS] [--log-level debug|info|error]\n");
}

// Reads lines from `fd`; false when the stop signal arrived.
bool ServeLines(int in_fd, int out_fd, mac::FilterProviderHost& host, const mac::IProcessTable* processes) {
  // Limits the unfinished line kept between reads (1,048,576 bytes). It is checked after complete
  // lines have been taken out, so many short lines in one chunk don't count towards it.
  constexpr size_t kMaxLineBytes = 1 << 20;
  std::string buffer;
  // Stays true across reads while the rest of an overlong line is being skipped.
  bool discarding = false;
  char chunk[65536];
  for (;;) {
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    // Looked at before the input, so a steady stream of lines cannot hold up a stop. An unfinished
    // line in the buffer is then dropped unanswered.
    if (fds[1].revents & POLLIN) return false;
    // A hangup or error also goes on to read(), which delivers what is left and then reports the
    // end.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(in_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without a newline is still answered, unless it is the tail of a line already
      // refused as too long.
      if (!buffer.empty() && !discarding) {
        std::string out = nf::HandleFlowSourceLine(host, buffer, processes) + "\n";
        [[maybe_unused]] ssize_t w = ::write(out_fd, out.data(), out.size());
      }
      return true;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    std::string out;
    // With "a\nb\nc" the newlines are found at 1 and 3, start ends at 4, and the erase below
    // leaves "c" for the next read. A continue in the body still advances start.
    for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (discarding) {
        discarding = false;
        continue;
      }
      // The view points into the buffer, so the buffer must not change until this loop is done.
      std::string_view line(buffer.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Blank lines get no output line, so a client must not count them when matching answers to
      // input.
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
      out += nf::HandleFlowSourceLine(host, line, processes);
      out += '\n';
    }
    buffer.erase(0, start);
    if (buffer.size() > kMaxLineBytes) {
      // An endless line: answer once and skip to its end.
      if (!discarding) out += "{\"error\":\"line too long\"}\n";
      discarding = true;
      buffer.clear();
    }
    // A write may take only part of the answers. A failed one ends this client but returns true,
    // so a socket server goes on to the next connection.
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t w = ::write(out_fd, out.data() + done, out.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return true;
      done += static_cast<size_t>(w);
    }
  }
}

// Serves one connection at a time; further clients wait in the listen backlog. Returns 0 after a
// stop signal and 2 when the socket cannot be set up.
int ServeSocket(const std::string& path, mac::FilterProviderHost& host, const mac::IProcessTable* processes) {
  sockaddr_un addr{};
  // Equality is refused too, because the copy below includes the terminating NUL.
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "OrvaneNetFilter: socket path too long\n");
    return 2;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  // bind() fails if the path exists, hence the unlink before it, which clears a socket file left
  // by an earlier run.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    std::fprintf(stderr, "OrvaneNetFilter: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return 2;
  }
  ::chmod(path.c_str(), 0600);
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) break;
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    const bool keep_going = ServeLines(conn, conn, host, processes);
    ::close(conn);
    if (!keep_going) break;
  }
  ::close(fd);
  ::unlink(path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path, config_dir, container, process_table_path;
  int macos = 13;
  double heartbeat_interval = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the following argument and advances the loop's own i: for "--socket p" at i = 1 it
    // leaves i = 2, and the loop goes on at 3.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--socket") {
      socket_path = value();
    } else if (arg == "--config-dir") {
      config_dir = value();
    } else if (arg == "--container") {
      container = value();
    } else if (arg == "--process-table") {
      process_table_path = value();
    } else if (arg == "--macos-version") {
      macos = std::atoi(value().c_str());
    } else if (arg == "--heartbeat-interval") {
      heartbeat_interval = std::atof(value().c_str());
      // atof gives 0 for text that is not a number, so that falls back to 30 seconds as well.
      if (heartbeat_interval <= 0) heartbeat_interval = 30;
    } else if (arg == "--log-level") {
      const std::string level = value();
      nf::SetStderrLogLevel(level == "debug" ? nf::LogLevel::kDebug
                                             : level == "error" ? nf::LogLevel::kError : nf::LogLevel::kInfo);
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }

  nf::FilterProviderOptions options;
  options.platform.macos_major = macos;
  options.configuration_dir = config_dir;
  if (!process_table_path.empty()) {
    std::ifstream in(process_table_path);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto table = nf::LoadProcessTableJson(text.str(), &error);
    // A file that cannot be opened reaches the parser as empty text; testing the stream refuses it
    // whatever the parser returned.
    if (!in || !table) {
      std::fprintf(stderr, "OrvaneNetFilter: cannot load %s: %s\n", process_table_path.c_str(),
                   error.empty() ? "unreadable" : error.c_str());
      return 2;
    }
    options.process_table = std::move(table);
  }
  if (!options.process_table) options.process_table = std::make_shared<mac::LinuxProcessTable>();
  nf::ContainerUrlProvider container_provider = nf::AppGroupContainerProvider();
  if (!container.empty()) container_provider = [container] { return std::optional<std::string>(container); };

  // The pipe must exist before the handlers are installed, or an early signal would be written to
  // descriptor -1 and lost.
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Declared before the provider and host that are handed it, so it is destroyed after them; its
  // destructor then writes the events still queued.
  nf::MaildirWriter writer(container_provider, 5000);
  nf::FilterHeartbeat heartbeat(container_provider, std::chrono::duration<double>(heartbeat_interval));
  options.heartbeat = &heartbeat;
  options.container = container_provider;
  nf::FilterDataProvider provider(writer, options);
  mac::FilterProviderHost host(provider);
  host.Start();
  int rc = 0;
  if (socket_path.empty()) {
    ServeLines(STDIN_FILENO, STDOUT_FILENO, host, options.process_table.get());
  } else {
    rc = ServeSocket(socket_path, host, options.process_table.get());
  }
  // Reached after end of input, a stop signal or a failed socket setup alike, so the host is
  // stopped before the objects it uses are destroyed.
  host.Stop();
  return rc;
}
