// A disk that fills up under the code being tested: a small tmpfs mounted at
// a folder in a private mount namespace of the calling thread, which the
// processes it starts afterwards (a daemon, a filter) share. The real file
// system calls then fail as on a full disk (ENOSPC), with no seam in the
// code under test. The test's thread returns to its own namespace when the
// object goes, taking the mount with it. Needs root and a kernel that lets
// it unshare its mount namespace; Mount says why not otherwise (skip then).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace testsupport {

class SmallTmpfs {
 public:
  // Mounts a tmpfs of `bytes` at `dir` (which must exist; what it held is
  // hidden while the mount lasts). Null, with `why`, when it cannot.
  static std::unique_ptr<SmallTmpfs> Mount(const std::string& dir, size_t bytes, std::string* why);
  // Mount, with what `dir` held copied onto the small disk (a state folder
  // moved onto a disk of its own).
  static std::unique_ptr<SmallTmpfs> MountKeeping(const std::string& dir, size_t bytes, std::string* why);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  // Takes every free byte with a filler file: true once a one-byte write is
  // refused for want of space.
  bool Fill();
  // Gives the filler's space back.
  void Free();

 private:
  SmallTmpfs(std::string dir, int home_namespace) : dir_(std::move(dir)), home_namespace_(home_namespace) {}
  std::string dir_;
  int home_namespace_ = -1;
};

}  // namespace testsupport
