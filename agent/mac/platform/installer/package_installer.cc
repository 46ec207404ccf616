/*
 * Installs a package by unpacking it into a private staging folder, judging it, and then renaming
 * the whole folder into place. The verifier drives StagingWriter through the receiver interface
 * while it reads the package, so unpacked bytes are not yet approved when they reach the disk.
 * InstallPackage looks at the verdict only after the pass ends, and each failure before the swap
 * removes the staging folder and leaves the old bundle as it was. The receipt comes last.
 */
#include "platform/installer/package_installer.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/installer/package_receipts.h"
#include "platform/package_signature/package_archive.h"
#include "shared/fs/make_directories.h"

namespace vantorell::mac {

namespace {

// Unpacked entries keep at most these bits: nothing group- or
// world-writable, never set-id.
constexpr mode_t kModeMask = 0755;

// FTW_DP is a folder whose contents were already visited. A nonzero return stops the walk, so one
// entry that cannot be removed leaves the rest in place.
int RemoveOne(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// FTW_DEPTH visits contents before their folder, so rmdir finds it empty; FTW_PHYS removes a
// symlink itself and not what it points to. The result is ignored, so a missing path is no error.
void RemoveTree(const std::string& path) { ::nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

// Formats errno as it stands at the call, so no other failing call may come in between.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes the payload below one staging folder. Every parent is opened
// component by component without following links, so a name can only land
// inside folders this writer created itself.
class StagingWriter : public pkg::PayloadReceiver {
 public:
  // The descriptor is borrowed: InstallPackage opens it and closes it after the writer is gone.
  explicit StagingWriter(int root_fd) : root_fd_(root_fd) {}
  ~StagingWriter() override {
    // Covers a pass that stops between BeginFile and EndFile.
    if (file_fd_ >= 0) ::close(file_fd_);
  }

  bool AddFolder(const std::string& path, uint32_t mode, std::string* error) override {
    int parent = OpenParent(path, error);
    if (parent < 0) return false;
    bool ok = true;
    // The umask narrows mkdirat's mode but not fchmodat's, so the final bits are set separately:
    // 04775 becomes 0755. A folder listed twice fails here with EEXIST.
    if (::mkdirat(parent, BaseName(path), 0700) != 0) {
      *error = Errno("mkdir " + path);
      ok = false;
    } else if (::fchmodat(parent, BaseName(path), mode & kModeMask, 0) != 0) {
      *error = Errno("chmod " + path);
      ok = false;
    }
    CloseParent(parent);
    return ok;
  }

  bool BeginFile(const std::string& path, uint32_t mode, std::string* error) override {
    int parent = OpenParent(path, error);
    if (parent < 0) return false;
    // O_EXCL makes a repeated name fail instead of overwriting the earlier entry. The file stays
    // 0600 until EndFile sets its mode.
    file_fd_ = ::openat(parent, BaseName(path), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    CloseParent(parent);
    if (file_fd_ < 0) {
      *error = Errno("create " + path);
      return false;
    }
    file_mode_ = mode & kModeMask;
    file_path_ = path;
    return true;
  }

  bool FileBytes(const char* data, size_t n, std::string* error) override {
    while (n > 0) {
      ssize_t w = ::write(file_fd_, data, n);
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as failure, since retrying it could loop forever.
      if (w <= 0) {
        *error = Errno("write " + file_path_);
        return false;
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  bool EndFile(bool digest_matches, std::string* error) override {
    // A digest mismatch is not an error here: the file is left with mode 0 and the verdict is up
    // to the verifier's result.
    bool ok = ::fchmod(file_fd_, digest_matches ? file_mode_ : 0) == 0;
    if (::close(file_fd_) != 0) ok = false;
    // Reset even when close failed, so the destructor does not close the same number again.
    file_fd_ = -1;
    if (!ok) *error = Errno("finish " + file_path_);
    return ok;
  }

  bool AddSymlink(const std::string& path, const std::string& target, std::string* error) override {
    int parent = OpenParent(path, error);
    if (parent < 0) return false;
    // The target text is stored as given. Later entries cannot be written through the link,
    // because OpenParent refuses a link as a folder.
    bool ok = ::symlinkat(target.c_str(), parent, BaseName(path)) == 0;
    if (!ok) *error = Errno("symlink " + path);
    CloseParent(parent);
    return ok;
  }

  bool AddHardlink(const std::string& path, const std::string& existing, std::string* error) override {
    int from = OpenParent(existing, error);
    if (from < 0) return false;
    int to = OpenParent(path, error);
    bool ok = to >= 0 && ::linkat(from, BaseName(existing), to, BaseName(path), 0) == 0;
    // When the second OpenParent failed, it has already set the error, so only a failed linkat is
    // reported here.
    if (to >= 0 && !ok) *error = Errno("link " + path);
    CloseParent(from);
    if (to >= 0) CloseParent(to);
    return ok;
  }

 private:
  static const char* BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    // Points into `path` itself, so it is valid only as long as that string.
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  }

  // Returns root_fd_ itself for a top-level name, so the result has to go to CloseParent and not
  // to close. For the parent "Contents/MacOS" it opens "Contents" (0 to 8), then "MacOS" (9 to
  // 14), and stops at start 15. Folders are not created here, so a folder's entry has to come
  // before its contents.
  int OpenParent(const std::string& path, std::string* error) {
    std::string_view parent = pkg::ParentOf(path);
    int fd = root_fd_;
    size_t start = 0;
    while (!parent.empty() && start <= parent.size()) {
      size_t slash = parent.find('/', start);
      if (slash == std::string_view::npos) slash = parent.size();
      std::string part(parent.substr(start, slash - start));
      int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd != root_fd_) ::close(fd);
      if (next < 0) {
        *error = Errno("open folder of " + path);
        return -1;
      }
      fd = next;
      start = slash + 1;
    }
    return fd;
  }

  void CloseParent(int fd) {
    if (fd != root_fd_) ::close(fd);
  }

  int root_fd_;
  int file_fd_ = -1;
  mode_t file_mode_ = 0;
  std::string file_path_;
};

}  // namespace

InstallOutcome InstallPackage(const InstallRequest& request) {
  InstallOutcome outcome;
  std::string pid = std::to_string(::getpid());
  // Staging sits beside the bundle so that the final rename stays in one folder, and the process
  // id keeps parallel runs apart.
  std::string staging = request.bundle_root + ".installing." + pid;
  // A fresh system may have no applications folder yet; the platform's
  // installer makes it, and so does this one.
  const size_t slash = request.bundle_root.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = request.bundle_root.substr(0, slash);
    struct stat parent_st {};
    if (::lstat(parent.c_str(), &parent_st) != 0) {
      std::string failed;
      if (!vantorell::fs::MakeDirectories(parent, 0755, &failed)) {
        outcome.error = Errno("mkdir " + failed);
        return outcome;
      }
      // Readable by all whatever the caller's umask (the helper's is 077).
      ::chmod(parent.c_str(), 0755);
    }
  }
  // A run that died earlier under the same process id may have left this folder, and mkdir would
  // then fail.
  RemoveTree(staging);
  if (::mkdir(staging.c_str(), 0700) != 0) {
    outcome.error = Errno("mkdir " + staging);
    return outcome;
  }
  int staging_fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (staging_fd < 0) {
    outcome.error = Errno("open " + staging);
    RemoveTree(staging);
    return outcome;
  }
  {
    // The inner scope destroys the writer before staging_fd, which it borrows, is closed.
    StagingWriter writer(staging_fd);
    pkg::VerifyOptions options;
    options.keys_dir = request.keys_dir;
    options.expected_team = request.expected_team;
    options.receiver = &writer;
    outcome.package = pkg::VerifyPackage(request.package_path, options);
  }
  // Opens up the top folder from 0700; the result is judged after the verdict, so a rejected
  // package is reported as such.
  bool ok = ::fchmod(staging_fd, 0755) == 0;
  ::close(staging_fd);
  if (!outcome.package.valid || !outcome.package.team_matches) {
    outcome.error = "package rejected: " + outcome.package.error;
    RemoveTree(staging);
    return outcome;
  }
  if (!ok) {
    outcome.error = "cannot finish " + staging;
    RemoveTree(staging);
    return outcome;
  }
  // Swap the new bundle in whole: a reader sees the old tree or the new one.
  struct stat st {};
  // RENAME_EXCHANGE needs both names to exist, so a first install takes the plain rename instead.
  if (::lstat(request.bundle_root.c_str(), &st) == 0) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, request.bundle_root.c_str(), RENAME_EXCHANGE) != 0) {
      outcome.error = Errno("swap " + request.bundle_root);
      RemoveTree(staging);
      return outcome;
    }
  } else if (::rename(staging.c_str(), request.bundle_root.c_str()) != 0) {
    outcome.error = Errno("move " + staging);
    RemoveTree(staging);
    return outcome;
  }
  RemoveTree(staging);  // now the previous bundle
  PackageReceipt receipt{outcome.package.identifier, outcome.package.version, static_cast<int64_t>(std::time(nullptr))};
  // The new bundle is already in place here, so a failed receipt returns with `installed` false
  // but the bundle replaced.
  if (!WriteReceipt(request.receipts_dir, receipt, &outcome.error)) return outcome;
  outcome.installed = true;
  return outcome;
}

}  // namespace vantorell::mac
