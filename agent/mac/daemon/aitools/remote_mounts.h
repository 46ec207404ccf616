// Snapshot of the mount points of non-local and automounted file systems,
// taken once per scan; nothing under them is ever opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/aitools/budget.h"
#include "platform/mounts/fs_stat.h"

namespace vantorell::aitools {

class RemoteMounts {
 public:
  RemoteMounts() = default;
  explicit RemoteMounts(std::vector<std::string> points) : points_(std::move(points)) {}

  // True when a mount point is "/" or an ASCII-case-insensitive prefix of
  // `path` ending at a "/" or at the end of the path.
  bool Covers(std::string_view path) const;
  const std::vector<std::string>& points() const { return points_; }

 private:
  std::vector<std::string> points_;
};

inline constexpr int kMaxMountedFileSystems = 65536;
inline constexpr size_t kMaxRemoteMountPoints = 10000;

std::optional<RemoteMounts> LoadRemoteMounts(Budget& budget);
std::optional<std::vector<std::string>> RemoteMountPoints(const mac::FsStatRecord* records, int count,
                                                          int capacity);
// A failed query counts as remote.
bool FdOnRemoteFs(int fd);

}  // namespace vantorell::aitools
