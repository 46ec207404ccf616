/*
 * Lists mount points that are remote or automounted and answers whether a path lies under one.
 * LoadRemoteMounts returns no value when the budget is spent or the list can't be trusted to be
 * complete, which callers must keep apart from an empty list.
 */
#include "daemon/aitools/remote_mounts.h"

namespace vantorell::aitools {
namespace {
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool RemoteMounts::Covers(std::string_view path) const {
  for (const auto& m : points_) {
    // The root needs its own case: for "/Users" the character after the one-byte prefix is "U", so
    // the boundary test below would miss it.
    if (m == "/") return true;
    if (m.size() > path.size()) continue;
    bool eq = true;
    for (size_t i = 0; i < m.size() && eq; ++i) eq = Fold(m[i]) == Fold(path[i]);
    // The boundary keeps "/Volumes/Share" from covering "/Volumes/Share2", while
    // "/volumes/share/a" is covered.
    if (eq && (path.size() == m.size() || path[m.size()] == '/')) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> RemoteMountPoints(const mac::FsStatRecord* records, int count,
                                                          int capacity) {
  // A completely filled buffer may have cut the list short, so it is refused.
  if (count < 0 || count >= capacity) return std::nullopt;
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    if (!records[i].local || records[i].type_name == "autofs") out.push_back(records[i].mount_on);
  }
  return out;
}

std::optional<RemoteMounts> LoadRemoteMounts(Budget& budget) {
  if (budget.Exhausted()) return std::nullopt;
  int n = mac::GetFsStat(nullptr, 0);
  if (n < 0 || n > kMaxMountedFileSystems) return std::nullopt;
  // Eight spare slots allow for mounts added between the two calls. With n = 20 the capacity is
  // 28, so 27 records pass and 28 do not.
  int capacity = n + 8;
  std::vector<mac::FsStatRecord> buf(static_cast<size_t>(capacity));
  int got = mac::GetFsStat(buf.data(), capacity);
  auto points = RemoteMountPoints(buf.data(), got, capacity);
  if (!points) return std::nullopt;
  if (budget.Exhausted()) return std::nullopt;
  if (points->size() > kMaxRemoteMountPoints) return std::nullopt;
  return RemoteMounts(std::move(*points));
}

bool FdOnRemoteFs(int fd) {
  mac::FsStatRecord rec;
  if (!mac::FdFsStat(fd, &rec)) return true;
  if (!rec.local) return true;
  return rec.type_name == "autofs";
}

}  // namespace vantorell::aitools
