// Bounded, link-free file access for the scanner. Every directory is opened
// component by component from "/" with a descriptor held at each step,
// owners are checked by rule, files above 1 MiB and anything on a remote or
// automounted file system are refused, and everything is charged to the
// scan's budget.
//
// "/" is the file-system root of the stand-in (VANTORELL_ROOT, default the
// real root), so the scanner sees macOS paths ("/Users/ann/...") whatever
// folder it runs over.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/aitools/budget.h"
#include "daemon/aitools/remote_mounts.h"
#include "daemon/aitools/result_model.h"

namespace vantorell::aitools {

enum class OwnerKind : int32_t { root_files = 0, owner_leaf = 1, owner_path = 2, unchecked = 3 };

struct OwnerRule {
  OwnerKind kind = OwnerKind::unchecked;
  uint32_t uid = 0;
};
inline constexpr OwnerRule kMachine{OwnerKind::root_files, 0};
inline constexpr OwnerRule kRoot{OwnerKind::root_files, 0};

enum class AccessStatus : int32_t { ok = 0, absent = 1, failed = 2 };

inline constexpr uint64_t kMaxFileBytes = 1048576;
inline constexpr size_t kMaxPathBytes = 1024;
inline constexpr size_t kMaxPathComponents = 64;

class Dir;

struct DirResult {
  AccessStatus status = AccessStatus::absent;
  ErrCode code = ErrCode::unreadable;
  std::unique_ptr<Dir> dir;
};

struct ReadResult {
  AccessStatus status = AccessStatus::absent;
  ErrCode code = ErrCode::unreadable;
  std::string content;
};

struct ListResult {
  AccessStatus status = AccessStatus::absent;
  ErrCode code = ErrCode::unreadable;
  std::vector<std::string> names;
  bool truncated = false;
};

class Dir {
 public:
  virtual ~Dir() = default;
  virtual ReadResult Read(std::string_view relative_path) = 0;
  virtual ListResult List(std::string_view relative_path, std::string_view suffix) = 0;
  virtual std::optional<uint32_t> DirOwner(std::string_view name, bool* io_error) = 0;
};

bool SplitAbsolutePath(std::string_view path, std::vector<std::string>& out);
bool SplitRelativePath(std::string_view path, std::vector<std::string>& out);
bool PosixWalkablePath(std::string_view path);

class FileAccess {
 public:
  virtual ~FileAccess() = default;
  virtual DirResult OpenDir(std::string_view absolute_path, OwnerRule rule) = 0;
  virtual bool BudgetExhausted() = 0;
  virtual bool ChargeParsed(uint64_t bytes) = 0;
  virtual bool WalkablePath(std::string_view path) { return PosixWalkablePath(path); }
  virtual bool SamePath(std::string_view a, std::string_view b) { return a == b; }
  virtual std::string PathKey(std::string_view path) { return std::string(path); }
};

// Owns one descriptor; -1 when empty.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  int get() const { return fd_; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

ReadResult ReadToEnd(int fd, uint64_t expected_size, Budget& budget);

class PosixFileAccess : public FileAccess {
 public:
  // `root_folder` is the real folder that plays "/"; empty means
  // FileSystemRoot().
  PosixFileAccess(Budget& budget, RemoteMounts mounts, size_t list_limit, std::string root_folder = "");

  DirResult OpenDir(std::string_view absolute_path, OwnerRule rule) override;
  bool BudgetExhausted() override { return budget_.Exhausted(); }
  bool ChargeParsed(uint64_t bytes) override { return budget_.ChargeParsed(bytes); }

 private:
  Budget& budget_;
  RemoteMounts mounts_;
  size_t list_limit_;
  std::string root_folder_;
};

}  // namespace vantorell::aitools
