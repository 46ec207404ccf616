// The root-only injection socket of the Endpoint Security stand-in.
//
// A UNIX stream socket (mode 0600, owned by root when the daemon runs as
// root; peers must be root or the daemon's own user). Each line received is
// one JSON message description (see README.md); each is delivered through
// the simulated kernel and answered with one JSON line: the client's answer
// or "no answer".
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/endpoint_security/simulated_kernel.h"

namespace vantorell::mac {

// Parses one injection line into a message description. Process blocks
// that name a live pid but no executable are completed from /proc and the
// signing-identity registry.
bool ParseInjectionLine(std::string_view line, EsMessageSpec& spec, std::string& error);

// The reply line (without the newline) for an answer.
std::string FormatInjectionAnswer(const EsAnswer& answer);

// Handles one request line: a message or a control object. Returns the reply.
std::string HandleInjectionLine(std::string_view line);

class EsInjectionServer {
 public:
  EsInjectionServer() = default;
  ~EsInjectionServer();
  EsInjectionServer(const EsInjectionServer&) = delete;
  EsInjectionServer& operator=(const EsInjectionServer&) = delete;

  // Binds and listens (a stale socket file is replaced; anything else at the
  // path is refused). false with `error` on failure.
  bool Start(const std::string& path, std::string* error);
  void Stop();
  bool running() const { return listen_fd_ >= 0; }

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::string path_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex mu_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
  std::atomic<int> active_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace vantorell::mac
