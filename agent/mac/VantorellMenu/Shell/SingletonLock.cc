/*
 * Takes the per-user lock in one pass and returns the outcome by value; the winner's descriptor is
 * what keeps the lock, so closing it would let a second instance in.
 */
#include "VantorellMenu/Shell/SingletonLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vantorell::menu {

std::string SingletonLock::lockPath(const std::string& home) {
  return home + "/Library/Caches/com.brantova.orvane.menu.lock";
}

SingletonLock SingletonLock::acquire(const std::string& home) {
  std::error_code ignored;
  std::filesystem::create_directories(home + "/Library/Caches", ignored);
  SingletonLock lock;
  int fd = ::open(lockPath(home).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    // The outcome already starts as openFailed, so this path only adds the message.
    lock.openError = std::strerror(errno);
    return lock;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    lock.outcome = Outcome::heldElsewhere;
    return lock;
  }
  lock.outcome = Outcome::acquired;
  lock.fd = fd;
  return lock;
}

}  // namespace vantorell::menu
