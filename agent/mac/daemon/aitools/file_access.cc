/*
 * Opens directories one component at a time, and reads or lists what lies below them without
 * following links under the root folder. PosixFileAccess::OpenDir walks from the root folder and
 * hands back a PosixDir holding the last descriptor, the owner rule and the path; later reads and
 * listings start from that descriptor. Paths are checked against the mount table before the walk,
 * and opened descriptors are checked again. Failures travel as a status with an ErrCode, which has
 * meaning only when the status is failed. Budget and mount table are held by reference, so a
 * PosixDir must not outlive them.
 */
#include "daemon/aitools/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fsroot/root_path.h"

namespace vantorell::aitools {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

struct Step {
  AccessStatus status = AccessStatus::ok;
  ErrCode code = ErrCode::unreadable;
};
constexpr Step kOk{};
Step Fail(ErrCode c) { return {AccessStatus::failed, c}; }
constexpr Step kAbsent{AccessStatus::absent, ErrCode::unreadable};

// Splits on '/' and refuses empty parts, so "a//b" and "a/" both fail, as does an empty string.
// Refusing "." and ".." keeps a walk from leaving its starting directory. On false, `out` may hold
// the parts found so far.
bool SplitComponents(std::string_view s, std::vector<std::string>& out) {
  out.clear();
  size_t i = 0;
  while (true) {
    size_t j = s.find('/', i);
    std::string_view c = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos) return false;
    if (out.size() >= kMaxPathComponents) return false;
    out.emplace_back(c);
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

// Owner test for a directory on the way or at the end of a walk.
bool DirOwnerPasses(OwnerRule rule, uid_t owner, bool last) {
  switch (rule.kind) {
    case OwnerKind::root_files:
    case OwnerKind::unchecked:
      return true;
    case OwnerKind::owner_leaf:
    case OwnerKind::owner_path:
      // With uid 501, a directory owned by root passes on the way but not as the last step, so
      // "/Users" may belong to root while "/Users/ann" must belong to 501.
      return owner == rule.uid || (!last && owner == 0);
    default:
      return false;
  }
}

bool FileOwnerPasses(OwnerRule rule, uid_t owner) {
  switch (rule.kind) {
    case OwnerKind::root_files: return owner == 0;
    case OwnerKind::owner_leaf:
    // Stricter than the directory rule: a file owned by root fails under an account's rule, even
    // in a directory that passed.
    case OwnerKind::owner_path: return owner == rule.uid;
    case OwnerKind::unchecked: return true;
    default: return false;
  }
}

// Turns a failed open into absent or an error. The open's errno alone is not enough, since opening
// a link with O_DIRECTORY and O_NOFOLLOW may report ENOTDIR, so the entry itself is looked at
// without following it. The errno is passed by value because fstatat may overwrite it.
Step Classify(int parent, const std::string& name, int open_errno) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode) || open_errno == ELOOP) return Fail(ErrCode::symlink);
    // A plain file where a directory was expected gives ENOTDIR and so counts as absent, not as an
    // error.
    if (open_errno == ENOENT || open_errno == ENOTDIR) return kAbsent;
    return Fail(ErrCode::unreadable);
  }
  int e = errno;
  if (e == ENOENT || e == ENOTDIR) return kAbsent;
  if (e == ELOOP) return Fail(ErrCode::symlink);
  return Fail(ErrCode::unreadable);
}

Step OpenChildDir(Budget& budget, int parent, const std::string& name, OwnerRule rule, bool check, bool last,
                  UniqueFd& out) {
  // Charged before the open, so a component that turns out to be missing still costs one
  // directory.
  if (!budget.ChargeDir()) return Fail(ErrCode::budget);
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Classify(parent, name, errno);
  UniqueFd child(fd);
  struct stat st;
  // Owner and file system are tested on the open descriptor, not the name, so a rename after the
  // open cannot change what was checked. `out` is set only when all tests pass.
  if (::fstat(fd, &st) != 0) return Fail(ErrCode::unreadable);
  if (check && !DirOwnerPasses(rule, st.st_uid, last)) return Fail(ErrCode::not_owned);
  if (FdOnRemoteFs(fd)) return Fail(ErrCode::remote_fs);
  out = std::move(child);
  return kOk;
}

std::string Join(const std::string& dir_path, std::string_view rel) {
  std::string p = dir_path;
  p += '/';
  p.append(rel);
  return p;
}

class PosixDir : public Dir {
 public:
  PosixDir(Budget& budget, const RemoteMounts& mounts, size_t limit, UniqueFd fd, OwnerRule rule,
           std::string path)
      : budget_(budget), mounts_(mounts), limit_(limit), fd_(std::move(fd)), rule_(rule), path_(std::move(path)) {}

  ReadResult Read(std::string_view rel) override;
  ListResult List(std::string_view rel, std::string_view suffix) override;
  std::optional<uint32_t> DirOwner(std::string_view name, bool* io_error) override;

 private:
  // Walks `parts[0..n)` below this directory, owner-checked, never as the
  // last step; `out` is left holding the reached directory.
  Step Walk(const std::vector<std::string>& parts, size_t n, UniqueFd& out) {
    UniqueFd cur;
    for (size_t i = 0; i < n; ++i) {
      UniqueFd next;
      // The first step starts at this object's own descriptor, which must stay open for later
      // calls, so it is borrowed and not moved into `cur`. Passing last as false lets directories
      // owned by root pass.
      Step s = OpenChildDir(budget_, i == 0 ? fd_.get() : cur.get(), parts[i], rule_, true, false, next);
      if (s.status != AccessStatus::ok) return s;
      cur = std::move(next);
    }
    out = std::move(cur);
    return kOk;
  }

  Budget& budget_;
  const RemoteMounts& mounts_;
  size_t limit_;
  UniqueFd fd_;
  OwnerRule rule_;
  std::string path_;
};

ReadResult FromStep(Step s) {
  ReadResult r;
  r.status = s.status;
  r.code = s.code;
  return r;
}

ReadResult PosixDir::Read(std::string_view rel) {
  std::vector<std::string> parts;
  // Both the length and component limits apply to `rel` alone, not to the joined path.
  if (rel.empty() || rel.size() > kMaxPathBytes || rel[0] == '/' || !SplitComponents(rel, parts))
    return FromStep(Fail(ErrCode::unreadable));
  // Tested on the path first, so a covered location is refused before any directory below this one
  // is opened.
  if (mounts_.Covers(Join(path_, rel))) return FromStep(Fail(ErrCode::remote_fs));
  UniqueFd walked;
  Step s = Walk(parts, parts.size() - 1, walked);
  if (s.status != AccessStatus::ok) return FromStep(s);
  // With a single component Walk opens nothing and leaves `walked` empty, so the file is looked up
  // in this directory itself.
  int parent = parts.size() > 1 ? walked.get() : fd_.get();
  const std::string& name = parts.back();
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FromStep((errno == ENOENT || errno == ENOTDIR) ? kAbsent : Fail(ErrCode::unreadable));
  }
  // Looking before opening keeps devices, pipes and links from being opened, and a missing or
  // unsuitable entry from being charged as a file.
  if (!S_ISREG(st.st_mode)) return FromStep(Fail(S_ISLNK(st.st_mode) ? ErrCode::symlink : ErrCode::unreadable));
  if (!budget_.ChargeFile()) return FromStep(Fail(ErrCode::budget));
  // O_NONBLOCK keeps the open from hanging if the name has become a pipe since the look above.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FromStep(Classify(parent, name, errno));
  UniqueFd file(fd);
  // The name may have been replaced between the look and the open, so type, owner and size are
  // taken from the descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return FromStep(Fail(ErrCode::unreadable));
  if (!FileOwnerPasses(rule_, st.st_uid)) return FromStep(Fail(ErrCode::not_owned));
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return FromStep(Fail(ErrCode::too_large));
  if (FdOnRemoteFs(fd)) return FromStep(Fail(ErrCode::remote_fs));
  return ReadToEnd(fd, static_cast<uint64_t>(st.st_size), budget_);
}

ListResult PosixDir::List(std::string_view rel, std::string_view suffix) {
  ListResult r;
  auto fail = [&r](AccessStatus st, ErrCode c) {
    r.status = st;
    r.code = c;
    r.truncated = (st == AccessStatus::failed && c == ErrCode::budget);
    r.names.clear();
    return r;
  };
  UniqueFd walked;
  if (!rel.empty()) {
    std::vector<std::string> parts;
    if (rel.size() > kMaxPathBytes || rel[0] == '/' || !SplitComponents(rel, parts))
      return fail(AccessStatus::failed, ErrCode::unreadable);
    if (mounts_.Covers(Join(path_, rel))) return fail(AccessStatus::failed, ErrCode::remote_fs);
    Step s = Walk(parts, parts.size(), walked);
    if (s.status != AccessStatus::ok) return fail(s.status, s.code);
  }
  int src = rel.empty() ? fd_.get() : walked.get();
  // closedir closes the descriptor it was given, so a duplicate is used and the held one survives.
  // Duplicates share a read position, which is why the stream is rewound: without it a second List
  // would start where the first ended.
  int copy = ::fcntl(src, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(AccessStatus::failed, ErrCode::unreadable);
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return fail(AccessStatus::failed, ErrCode::unreadable);
  }
  ::rewinddir(d);
  if (budget_.Exhausted()) {
    ::closedir(d);
    return fail(AccessStatus::failed, ErrCode::budget);
  }
  size_t examined = 0;
  for (;;) {
    // readdir returns null both at the end and on error; only a changed errno tells them apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        ::closedir(d);
        return fail(AccessStatus::failed, ErrCode::unreadable);
      }
      break;
    }
    // The limit counts entries looked at, including "." and ".." and names without the suffix.
    // `truncated` is set only if one more entry exists, so a directory of exactly limit_ entries
    // is complete.
    if (examined >= limit_) {
      r.truncated = true;
      break;
    }
    ++examined;
    std::string_view name(e->d_name);
    // The name must be longer than the suffix, so a file called just ".json" does not match
    // ".json".
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      r.names.emplace_back(name);
    else if (suffix.empty())
      r.names.emplace_back(name);
    if (budget_.Exhausted()) {
      ::closedir(d);
      return fail(AccessStatus::failed, ErrCode::budget);
    }
  }
  ::closedir(d);
  // Directory order is arbitrary; sorting gives callers the same order on each scan.
  std::sort(r.names.begin(), r.names.end());
  r.status = AccessStatus::ok;
  r.code = ErrCode::unreadable;
  return r;
}

// Gives the owner of one direct child directory without opening it. A link, a plain file and a
// missing name give no owner. `io_error` is set only for other stat failures and is never cleared
// here, so the caller must initialise it.
std::optional<uint32_t> PosixDir::DirOwner(std::string_view name, bool* io_error) {
  std::vector<std::string> parts;
  if (name.empty() || name.size() > kMaxPathBytes || name[0] == '/' || !SplitComponents(name, parts) ||
      parts.size() != 1)
    return std::nullopt;
  if (mounts_.Covers(Join(path_, name))) return std::nullopt;
  if (budget_.Exhausted()) return std::nullopt;
  struct stat st;
  if (::fstatat(fd_.get(), parts[0].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT && errno != ENOTDIR && io_error) *io_error = true;
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<uint32_t>(st.st_uid);
}

}  // namespace

bool SplitAbsolutePath(std::string_view path, std::vector<std::string>& out) {
  if (path.empty() || path[0] != '/' || path.size() > kMaxPathBytes) return false;
  // The root has no components and would fail SplitComponents, so it is accepted here with an
  // empty list.
  if (path == "/") {
    out.clear();
    return true;
  }
  return SplitComponents(path.substr(1), out);
}

bool SplitRelativePath(std::string_view path, std::vector<std::string>& out) {
  if (path.empty() || path.size() > kMaxPathBytes || path[0] == '/') return false;
  return SplitComponents(path, out);
}

bool PosixWalkablePath(std::string_view path) {
  // The minimum of two bytes leaves out "/", which SplitAbsolutePath accepts.
  if (path.size() < 2 || path.size() > kMaxPathBytes || path[0] != '/') return false;
  std::vector<std::string> parts;
  return SplitAbsolutePath(path, parts) && !parts.empty();
}

ReadResult ReadToEnd(int fd, uint64_t expected, Budget& budget) {
  UniqueFd owned(fd);
  ReadResult r;
  r.status = AccessStatus::failed;
  std::string content;
  uint64_t total = 0;
  char buf[65536];
  for (;;) {
    if (budget.Exhausted()) {
      r.code = ErrCode::budget;
      return r;
    }
    // Allowing one byte beyond kMaxFileBytes exposes a file that grew after its size was taken:
    // after 1048576 bytes the next chunk is 1, and if that byte arrives the result is too_large.
    uint64_t chunk = std::min<uint64_t>({budget.BytesLeft(), (kMaxFileBytes + 1) - total, sizeof buf});
    // Here `total` is at most kMaxFileBytes, so a zero chunk means the byte budget is used up. A
    // file already read to its expected size still succeeds.
    if (chunk == 0) {
      if (total >= expected) break;
      budget.Spend();
      r.code = ErrCode::budget;
      return r;
    }
    ssize_t n = ::read(fd, buf, static_cast<size_t>(chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      r.code = ErrCode::unreadable;
      return r;
    }
    if (n == 0) {
      // Ending before the expected size means the file shrank during the read, so the partial
      // content is dropped.
      if (total < expected) {
        r.code = ErrCode::unreadable;
        return r;
      }
      break;
    }
    if (!budget.ChargeBytes(static_cast<uint64_t>(n))) {
      r.code = ErrCode::budget;
      return r;
    }
    total += static_cast<uint64_t>(n);
    if (total > kMaxFileBytes) {
      r.code = ErrCode::too_large;
      return r;
    }
    content.append(buf, static_cast<size_t>(n));
  }
  r.status = AccessStatus::ok;
  r.code = ErrCode::unreadable;
  r.content = std::move(content);
  return r;
}

PosixFileAccess::PosixFileAccess(Budget& budget, RemoteMounts mounts, size_t list_limit, std::string root_folder)
    : budget_(budget),
      mounts_(std::move(mounts)),
      list_limit_(list_limit),
      root_folder_(root_folder.empty() ? mac::FileSystemRoot() : std::move(root_folder)) {}

DirResult PosixFileAccess::OpenDir(std::string_view path, OwnerRule rule) {
  DirResult r;
  auto fail = [&r](Step s) {
    r.status = s.status;
    r.code = s.code;
    r.dir.reset();
    return std::move(r);
  };
  std::vector<std::string> parts;
  if (!SplitAbsolutePath(path, parts)) return fail(Fail(ErrCode::unreadable));
  if (mounts_.Covers(path)) return fail(Fail(ErrCode::remote_fs));
  if (!budget_.ChargeDir()) return fail(Fail(ErrCode::budget));
  int rfd = ::open(root_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rfd < 0) return fail(Fail(ErrCode::unreadable));
  UniqueFd cur(rfd);
  if (rule.kind == OwnerKind::owner_path || (rule.kind == OwnerKind::owner_leaf && parts.empty())) {
    struct stat st;
    if (::fstat(rfd, &st) != 0) return fail(Fail(ErrCode::unreadable));
    // The root folder gets the same test as the directories below it: root may own it unless it is
    // itself the directory asked for.
    if (!(st.st_uid == rule.uid || (st.st_uid == 0 && !parts.empty()))) return fail(Fail(ErrCode::not_owned));
  }
  if (FdOnRemoteFs(rfd)) return fail(Fail(ErrCode::remote_fs));
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    // owner_leaf checks only the final directory, owner_path every one.
    bool check = rule.kind == OwnerKind::owner_path || (rule.kind == OwnerKind::owner_leaf && last);
    UniqueFd next;
    Step s = OpenChildDir(budget_, cur.get(), parts[i], rule, check, last, next);
    if (s.status != AccessStatus::ok) return fail(s);
    cur = std::move(next);
  }
  r.status = AccessStatus::ok;
  r.code = ErrCode::unreadable;
  // For "/" the stored path is empty, because Join adds the slash: "" and "etc" give "/etc", not
  // "//etc".
  r.dir = std::make_unique<PosixDir>(budget_, mounts_, list_limit_, std::move(cur), rule,
                                     parts.empty() ? std::string() : std::string(path));
  return r;
}

}  // namespace vantorell::aitools
