// A scripted stand-in for the daemon's control socket: a UNIX server on a
// fresh temporary path that plays one script per accepted connection and
// records every request. Scripts can send canned bytes, split writes, stay
// silent, close before reading, and acknowledge a stream before its lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantorell::menu::testing {

class FakeDaemonScript {
 public:
  enum class Kind {
    readRequest,
    readAtMost,
    write,
    pause,
    waitForPeerRead,
    waitForPeerClose,
    waitForRequestBytes,
    waitForRelease,
    respond
  };
  // Computes the reply from the request line (line feed included).
  using Responder = std::function<std::string(const std::string& request)>;
  struct Step {
    Kind kind;
    std::string bytes;
    size_t count = 0;
    std::chrono::milliseconds delay{0};
    Responder responder = {};
  };

  // Reads up to and including the first line feed (or to the end of the
  // stream) and records what it read.
  FakeDaemonScript& readRequest();
  // Reads until a line feed or `limit` bytes, whichever comes first, and
  // records what it read (an oversized request's first part).
  FakeDaemonScript& readAtMost(size_t limit);
  // One write of all `bytes`.
  FakeDaemonScript& write(std::string bytes);
  FakeDaemonScript& pause(std::chrono::milliseconds delay);
  // Waits (up to 10 s) until the client has read everything written so far,
  // so the next write reaches it in a read of its own.
  FakeDaemonScript& waitForPeerRead();
  // Silence: keeps the connection open until the client closes it.
  FakeDaemonScript& waitForPeerClose();
  // Waits until request bytes are waiting, without reading them (so the
  // close that ends the script drops them unread).
  FakeDaemonScript& waitForRequestBytes();
  // Waits until the test calls FakeDaemon::release().
  FakeDaemonScript& waitForRelease();
  // Reads the request (recorded) and writes what `responder` makes of it:
  // a daemon that answers by verb, whatever order connections arrive in.
  FakeDaemonScript& respond(Responder responder);

  // Common shapes.
  static FakeDaemonScript reply(std::string bytes) { return FakeDaemonScript().readRequest().write(std::move(bytes)); }

  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

class FakeDaemon {
 public:
  // Binds "<tmp dir>/ctl.sock"; `socketName` replaces "ctl.sock" (tests of
  // path lengths pad it).
  explicit FakeDaemon(const std::string& socketName = "ctl.sock");
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::string& socketPath() const { return socketPath_; }
  const std::string& directory() const { return dir_; }

  // The script of the next accepted connection. Connections beyond the
  // queued scripts play the default script (read the request, close).
  void enqueue(FakeDaemonScript script);
  void setDefault(FakeDaemonScript script);

  // Requests as read, raw (line feed included) and in arrival order.
  std::vector<std::string> requests() const;
  // The single request line without its line feed (the first recorded).
  std::string lastRequestLine() const;
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  size_t connections() const;
  // Connections whose script has finished (including seeing the peer close).
  bool waitForFinishedConnections(size_t count, std::chrono::milliseconds timeout) const;
  void release();

 private:
  void acceptLoop();
  void serve(int fd, FakeDaemonScript script);
  bool waitReadable(int fd, int timeoutMs) const;

  std::string dir_;
  std::string socketPath_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread acceptThread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<FakeDaemonScript> queued_;
  FakeDaemonScript default_;
  std::vector<std::string> requests_;
  size_t connections_ = 0;
  size_t finished_ = 0;
  bool released_ = false;
  std::vector<std::thread> workers_;
};

// A fresh temporary folder under /tmp, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vantorell::menu::testing
