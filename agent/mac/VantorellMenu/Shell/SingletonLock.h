// One running application per user: an exclusive, non-blocking flock on
// "<home>/Library/Caches/com.brantova.orvane.menu.lock", held until the
// process ends.
#pragma once

#include <string>

namespace vantorell::menu {

struct SingletonLock {
  enum class Outcome { acquired, heldElsewhere, openFailed };
  Outcome outcome = Outcome::openFailed;
  int fd = -1;             // acquired: the open lock file, never closed
  std::string openError;   // openFailed: the C library's message

  static std::string lockPath(const std::string& home);
  // Creates the folder (a failure is left to the open), opens the file 0644,
  // close-on-exec, and tries the lock. A held lock's descriptor is closed.
  static SingletonLock acquire(const std::string& home);
};

}  // namespace vantorell::menu
