// Test helpers: run a binary and capture its output; a fake UNIX stream
// server that records each request and answers with scripted bytes.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ctltest {

struct RunResult {
  int exit_code = -1;   // -1 when killed by a signal
  int term_signal = 0;  // the signal that ended it, else 0
  std::string out;
  std::string err;
};

// Runs `path` with `args` (argv[0] = path), the extra environment entries
// ("NAME=value") and `stdin_text` on standard input.
RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, const std::string& stdin_text = std::string());

// A fresh folder under /tmp (short enough for socket paths).
std::string MakeTempDir();
void RemoveTree(const std::string& path);

// Serves connections one after another: reads a request (up to the first
// newline or the end of the client's stream), records it, then calls the
// responder with the connection's socket.
class FakeServer {
 public:
  using Responder = std::function<void(int fd, const std::string& request)>;

  FakeServer(const std::string& path, Responder responder, bool read_request = true);
  ~FakeServer();

  // Every request received so far, in order.
  std::vector<std::string> requests();
  const std::string& path() const { return path_; }

  // Writes `reply` then closes.
  static Responder Reply(std::string reply);

 private:
  void Loop();

  std::string path_;
  Responder responder_;
  bool read_request_ = true;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

void WriteAllFd(int fd, const std::string& data);

}  // namespace ctltest
