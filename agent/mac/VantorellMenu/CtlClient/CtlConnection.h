// One connection to the control socket as an exchange or a stream holds it,
// and the one place that writes to it and reads from it.
//
// The descriptor is shared by the connection and its cancellation handler.
// The handler only shuts the socket down, which wakes a blocked write or
// read; the connection alone closes the descriptor, once, when it goes.
// Shutting down under the lock means the handler can never reach a number
// the connection has already closed and the kernel handed to someone else.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "VantorellMenu/CtlClient/CancellationToken.h"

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

class CtlConnection {
 public:
  // Takes the dialled `fd` over; firing `cancel` shuts it down.
  CtlConnection(int fd, const CancellationToken& cancel);
  CtlConnection(const CtlConnection&) = delete;
  CtlConnection& operator=(const CtlConnection&) = delete;

  int fd() const { return box_->fd(); }
  bool cancelled() const { return cancel_.isCancelled(); }

  // Writes all of `bytes` (MSG_NOSIGNAL: Linux has no SO_NOSIGPIPE). A peer
  // that already closed (EPIPE, ECONNRESET, ENOTCONN) is returned, not thrown:
  // it may have written a reply of its own first, which reading then still
  // delivers. Any other failure throws writeFailed.
  std::optional<int> write(std::string_view bytes);

  enum class Read {
    data,       // bytes were appended
    closed,     // the daemon closed its end
    reset,      // ECONNRESET: how Linux reports a peer that closed with our
                // request unread, after any reply it wrote first
    cancelled,  // the cancel fired and woke the read
  };
  // Appends what the daemon sent next to `into`, waiting for it. A failure
  // other than those above throws readFailed.
  Read read(std::string& into);

 private:
  // Closes the descriptor on every path out of the exchange or stream.
  struct Closer {
    std::shared_ptr<CtlFdBox> box;
    ~Closer() { box->closeOnce(); }
  };

  std::shared_ptr<CtlFdBox> box_;
  Closer closer_;
  CancellationToken cancel_;
  // Last: gone before the descriptor is closed.
  CancellationToken::Registration registration_;
};

}  // namespace vantorell::menu
