// UNIX stream sockets for tests: whole writes, one request with the whole
// reply back, and a fake server that records each request and answers with
// scripted bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Writes all of `data` (send without SIGPIPE on sockets, write otherwise);
// stops quietly at the first error.
void WriteAllFd(int fd, const std::string& data);

// A connected UNIX stream socket to `path` (close-on-exec, plus `type_flags`
// such as SOCK_NONBLOCK), or -1 when nobody listens or the path does not fit.
int ConnectUnixSocket(const std::string& path, int type_flags = 0);

// Reads until the peer closes, or until `limit` passes.
std::string ReadToEnd(int fd, std::chrono::milliseconds limit = std::chrono::milliseconds(15000));

// Connects to `path`, writes `bytes`, half-closes, and returns everything
// read until the peer closes (within 15 s); "<connect failed>" when nobody
// listens.
std::string ExchangeOverUnixSocket(const std::string& path, const std::string& bytes);

// A client of a line protocol: each request line gets one reply line.
class LineClient {
 public:
  LineClient() = default;
  explicit LineClient(const std::string& path) { Connect(path); }
  ~LineClient() { Close(); }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  // Closes any earlier connection, then connects to `path`; true when connected.
  bool Connect(const std::string& path);
  bool ok() const { return fd_ >= 0; }
  // Sends `line` and a newline; the reply up to its newline (which is left
  // out), or "" when the request cannot be sent.
  std::string Ask(const std::string& line);
  // The next line the peer sends (its newline left out), for streams that
  // send lines unasked; what arrived before the peer closed when it ends
  // without one.
  std::string ReadLine();
  void Close();

 private:
  int fd_ = -1;
};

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

}  // namespace testsupport
