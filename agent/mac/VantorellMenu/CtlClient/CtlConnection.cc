/*
 * Carries bytes over one connected socket and turns system results into outcomes the caller can
 * act on. Cancelling calls shutdownOnce through the shared box, so a blocked call returns while
 * the descriptor stays open until the connection is destroyed.
 */
#include "VantorellMenu/CtlClient/CtlConnection.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VantorellMenu/CtlClient/CtlError.h"

namespace vantorell::menu {

void CtlFdBox::closeOnce() {
  bool wasClosed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    wasClosed = closed_;
    closed_ = true;
  }
  if (!wasClosed) ::close(fd_);
}

void CtlFdBox::shutdownOnce() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!closed_) ::shutdown(fd_, SHUT_RDWR);
}

CtlConnection::CtlConnection(int fd, const CancellationToken& cancel)
    : box_(std::make_shared<CtlFdBox>(fd)),
      closer_{box_},
      cancel_(cancel),
      registration_(cancel.onCancel([box = box_] { box->shutdownOnce(); })) {}

std::optional<int> CtlConnection::write(std::string_view bytes) {
  size_t off = 0;
  // send may take only part of the buffer: if 4000 of 10000 bytes go out, the next round starts at
  // offset 4000.
  while (off < bytes.size()) {
    ssize_t n = ::send(fd(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) return err;
      throw CtlError::writeFailed(err);
    }
    off += static_cast<size_t>(n);
  }
  return std::nullopt;
}

CtlConnection::Read CtlConnection::read(std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      return Read::data;
    }
    // Saved before cancelled() runs, since later calls may overwrite errno. Cancellation is tested
    // first, so a deliberate shutdown is not reported as closed or as a failure.
    const int err = n < 0 ? errno : 0;
    // A shut-down socket reads as the end of the stream.
    if (cancelled()) return Read::cancelled;
    if (n == 0) return Read::closed;
    if (err == EINTR) continue;
    if (err == ECONNRESET) return Read::reset;
    throw CtlError::readFailed(err);
  }
}

}  // namespace vantorell::menu
