/*
 * Lets two threads share a descriptor: closed_, guarded by the lock, makes the first close win and
 * turns later shutdowns into no-ops.
 */
#include "VantorellMenu/CtlClient/CtlFdBox.h"

#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace vantorell::menu
