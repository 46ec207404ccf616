/*
 * Points descriptor 2 at a temporary file that is unlinked at once, so it vanishes with its last
 * descriptor. Text reads through a second descriptor opened beforehand, and the destructor
 * restores the saved stream.
 */
#include "tests/support/stderr_capture.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace testsupport {

StderrCapture::StderrCapture() {
  char name[] = "/tmp/stderr-capture.XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return;
  read_fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
  ::unlink(name);
  std::fflush(stderr);
  saved_fd_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  if (saved_fd_ >= 0) {
    ::dup2(saved_fd_, 2);
    ::close(saved_fd_);
  }
  if (read_fd_ >= 0) ::close(read_fd_);
}

std::string StderrCapture::Text() const {
  std::string text;
  if (read_fd_ < 0) return text;
  char buf[4096];
  // Reading at explicit offsets from 0 makes every call return the whole capture again.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(read_fd_, buf, sizeof(buf), at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace testsupport
