/*
 * Runs a child program with its standard streams captured, and serves scripted replies on a UNIX
 * stream socket so that a client can be tested without its real peer. RunProgram feeds stdin and
 * drains stderr on helper threads while the calling thread drains stdout, then collects the exit
 * status. FakeServer handles connections one after another on a background thread; it shares the
 * recorded requests with the test thread under mu_, and its destructor joins the thread before
 * closing the socket.
 */
#include "tests/ctl/tool_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace ctltest {

namespace {

// Stops at end of file or on an error other than EINTR, and the caller cannot tell which. A pipe
// reaches end of file when its last write end closes, so RunProgram must close its own copies
// first.
void ReadAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

void WriteAllFd(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A pipe is not a socket, so send fails with ENOTSOCK and plain write takes over; this lets
    // RunProgram use the same helper for stdin.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& stdin_text) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec drops the spare ends at execv, while the dup2 copies on 0, 1 and 2 stay open. A
  // child that kept in_pipe[1] would never see its stdin end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::setsid();  // no controlling terminal: password prompts must not reach a real one
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // All three streams must move at once: a child blocked on a full stderr pipe would otherwise
  // never finish the stdout being read here.
  std::thread feeder([&] {
    WriteAllFd(in_pipe[1], stdin_text);
    ::close(in_pipe[1]);
  });
  RunResult result;
  std::thread err_reader([&] { ReadAll(err_pipe[0], result.err); });
  ReadAll(out_pipe[0], result.out);
  err_reader.join();
  feeder.join();
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

std::string MakeTempDir() {
  char tmpl[] = "/tmp/octl.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  return tmpl;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

FakeServer::FakeServer(const std::string& path, Responder responder, bool read_request)
    : path_(path), responder_(std::move(responder)), read_request_(read_request) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ::unlink(path.c_str());
  // Listening starts before the thread does, so a client can connect as soon as the constructor
  // returns.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 8) != 0) {
    throw std::runtime_error("fake server bind " + path + ": " + std::strerror(errno));
  }
  thread_ = std::thread([this] { Loop(); });
}

FakeServer::~FakeServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  ::unlink(path_.c_str());
}

std::vector<std::string> FakeServer::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

FakeServer::Responder FakeServer::Reply(std::string reply) {
  return [reply](int fd, const std::string&) { WriteAllFd(fd, reply); };
}

void FakeServer::Loop() {
  while (!stop_) {
    struct pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char c;
    for (; read_request_;) {
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      request.push_back(c);
      if (c == '\n') break;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the responder runs, so a client that has its reply will find its request
      // in requests().
      requests_.push_back(request);
    }
    responder_(fd, request);
    ::close(fd);
  }
}

}  // namespace ctltest
