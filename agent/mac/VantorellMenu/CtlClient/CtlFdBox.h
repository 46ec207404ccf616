// A stream's descriptor, shared by its reading loop and its cancellation
// handler. The handler only shuts the socket down, which wakes a blocked
// read; the loop alone closes the descriptor, once. Shutting down under the
// lock means it can never reach a number the loop has already closed and the
// kernel handed to someone else.
#pragma once

#include <memory>
#include <mutex>

namespace vantorell::menu {

class CtlFdBox {
 public:
  explicit CtlFdBox(int fd) : fd_(fd) {}
  CtlFdBox(const CtlFdBox&) = delete;
  CtlFdBox& operator=(const CtlFdBox&) = delete;

  int fd() const { return fd_; }
  void closeOnce();
  void shutdownOnce();

 private:
  int fd_;
  std::mutex lock_;
  bool closed_ = false;
};

// Held by the exchange or stream that dialled: closes the descriptor on
// every path out of it, and only there.
struct CtlFdCloser {
  std::shared_ptr<CtlFdBox> box;
  ~CtlFdCloser() { box->closeOnce(); }
};

}  // namespace vantorell::menu
