#include "shared/fs/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/random.h>

#include <cerrno>
#include <ctime>

namespace vantorell::fs {
namespace {

// The folder is held by a descriptor that only names it, so the temporary
// file and the rename stay in one folder and no read right on it is needed.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

constexpr size_t kTempHexDigits = 16;

// "<name>.tmp." and 16 random hex characters: a name nobody can have
// prepared in advance.
bool UniqueTempName(const std::string& name, std::string& out) {
  unsigned char random[8];
  size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  static_assert(sizeof random * 2 == kTempHexDigits);
  static const char kHex[] = "0123456789abcdef";
  out = name + ".tmp.";
  for (unsigned char b : random) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return true;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Exactly the names UniqueTempName makes for `name`.
bool IsOwnTempName(std::string_view entry, std::string_view name) {
  constexpr std::string_view kInfix = ".tmp.";
  if (entry.size() != name.size() + kInfix.size() + kTempHexDigits) return false;
  if (entry.substr(0, name.size()) != name || entry.substr(name.size(), kInfix.size()) != kInfix) return false;
  for (const char c : entry.substr(name.size() + kInfix.size())) {
    if (!IsLowerHex(c)) return false;
  }
  return true;
}

// A name UniqueTempName makes for some non-empty name.
bool IsAnyOwnTempName(std::string_view entry) {
  constexpr std::string_view kInfix = ".tmp.";
  if (entry.size() <= kInfix.size() + kTempHexDigits) return false;
  return IsOwnTempName(entry, entry.substr(0, entry.size() - kInfix.size() - kTempHexDigits));
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "<prefix><digits>.<digits>": the names a writer made before it used ours.
bool IsFormerTempName(std::string_view entry, std::string_view prefix) {
  if (prefix.empty() || entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return false;
  const std::string_view rest = entry.substr(prefix.size());
  const size_t dot = rest.find('.');
  return dot != std::string_view::npos && AllDigits(rest.substr(0, dot)) && AllDigits(rest.substr(dot + 1));
}

// "<prefix>" and six letters or digits: the names mkstemp(3) makes.
bool IsMkstempName(std::string_view entry, std::string_view prefix) {
  constexpr size_t kRandom = 6;
  if (prefix.empty() || entry.size() != prefix.size() + kRandom || entry.substr(0, prefix.size()) != prefix) {
    return false;
  }
  for (const char c : entry.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// A write killed between creating its temporary file and the rename leaves
// that file behind under a name no later write reuses. The next write of
// the same target takes away such leftovers (and those of the caller's
// former names, `former_prefix`, and of a writer using mkstemp,
// `mkstemp_prefix`): only regular files of this
// process's user (never a link, never someone else's file) that nobody has
// touched for kStaleTempAge, so a write running beside this one keeps its
// own (the daemon's own folders are cleared of every leftover at its start,
// RemoveCutWriteTemporaries). Everything goes through the folder's
// descriptor and unlinkat, which never follows a link. A folder that cannot
// be listed is left as it is.
void RemoveStaleTemporaries(int folder, const std::string& name, const std::string& former_prefix,
                            const std::string& mkstemp_prefix) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  const uid_t self = ::geteuid();
  const time_t cutoff = ::time(nullptr) - kStaleTempAge.count();
  const int saved = errno;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsOwnTempName(entry->d_name, name) && !IsFormerTempName(entry->d_name, former_prefix) &&
        !IsMkstempName(entry->d_name, mkstemp_prefix)) {
      continue;
    }
    struct stat st{};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != self) continue;
    if (st.st_mtime > cutoff) continue;
    ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
  errno = saved;
}

void SyncFolder(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool AtomicWrite(const std::string& path, std::string_view contents, const AtomicWriteOptions& options,
                 AtomicWriteFailure* failure) {
  using Step = AtomicWriteFailure::Step;
  int folder = -1;
  int fd = -1;
  bool temp_created = false;
  std::string temp;
  auto fail = [&](Step step) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    if (temp_created) ::unlinkat(folder, temp.c_str(), 0);
    if (folder >= 0) ::close(folder);
    if (failure) *failure = AtomicWriteFailure{step, saved};
    errno = saved;
    return false;
  };

  const size_t slash = path.rfind('/');
  const std::string folder_path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  folder = ::open(folder_path.c_str(), kFolderFlags);
  if (folder < 0) return fail(Step::open_folder);
  if (name.empty()) {
    errno = EISDIR;
    return fail(Step::create_temp);
  }
  if (!options.temp_name.empty()) {
    temp = options.temp_name;
  } else if (!UniqueTempName(name, temp)) {
    return fail(Step::create_temp);
  } else {
    RemoveStaleTemporaries(folder, name, options.former_temp_prefix, options.mkstemp_temp_prefix);
  }

  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  fd = ::openat(folder, temp.c_str(), flags, options.mode);
  if (fd < 0) return fail(Step::create_temp);
  temp_created = true;
  if (options.exact_mode && ::fchmod(fd, options.mode) != 0) return fail(Step::set_mode);
  if (!WriteAll(fd, contents)) return fail(Step::write);
  if (options.sync_file && ::fsync(fd) != 0 && !options.tolerate_flush_failure) return fail(Step::flush);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && !options.tolerate_flush_failure) return fail(Step::flush);
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return fail(Step::rename);
  if (options.sync_folder) SyncFolder(folder);
  ::close(folder);
  return true;
}

size_t RemoveCutWriteTemporaries(const std::string& folder) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return 0;
  }
  const uid_t self = ::geteuid();
  const int saved = errno;
  size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsAnyOwnTempName(entry->d_name)) continue;
    struct stat st{};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != self) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  errno = saved;
  return removed;
}

bool TempNameFor(const std::string& name, std::string& out) { return UniqueTempName(name, out); }

}  // namespace vantorell::fs
