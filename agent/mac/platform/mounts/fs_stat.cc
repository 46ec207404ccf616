/*
 * Answers which file systems are mounted and whether they are local, for the whole mount table or
 * for one open descriptor. The table path lists the system's mounts, rewrites their mount points
 * relative to the file-system root and classifies them by type name. The descriptor path asks the
 * kernel directly and classifies by the numeric type, so the two share no lookup table.
 */
#include "platform/mounts/fs_stat.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>

#include "platform/fsroot/root_path.h"
#include "platform/mounts/mount_lister.h"

namespace vantorell::mac {
namespace {

constexpr std::string_view kNetworkTypes[] = {
    "nfs",    "nfs4",  "cifs",      "smb",       "smb3",   "smbfs",  "afs",    "9p",
    "ceph",   "coda",  "ncpfs",     "glusterfs", "lustre", "gfs2",   "ocfs2",  "davfs",
    "orangefs", "beegfs", "gpfs",   "sshfs",     "webdav",
};
constexpr std::string_view kFuseNetworkSubtypes[] = {
    "sshfs", "s3fs", "rclone", "davfs2", "glusterfs", "cephfs", "gcsfuse", "goofys", "smbnetfs", "curlftpfs",
};

// Where `path` lies relative to `root`: 1 inside (or equal), 2 an ancestor of root, 0 unrelated.
int Relation(std::string_view path, std::string_view root) {
  // The order matters: with root "/" every mount is inside, and a path of "/" needs its own case
  // because the prefix tests below look for a slash just after the shorter path.
  if (root == "/") return 1;
  if (path == "/") return 2;
  // The slash test stops partial names from matching: with root "/mnt/root", "/mnt/root/a" is
  // inside but "/mnt/rootfs" is not.
  if (path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
      (path.size() == root.size() || path[root.size()] == '/'))
    return 1;
  if (root.size() > path.size() && root.compare(0, path.size(), path) == 0 && root[path.size()] == '/') return 2;
  return 0;
}

}  // namespace

bool IsNetworkFsType(std::string_view t) {
  for (auto n : kNetworkTypes)
    if (t == n) return true;
  // The part after the prefix is looked up in the FUSE list alone: "fuse.sshfs" is a network type,
  // while plain "fuse" is not.
  if (t.substr(0, 5) == "fuse.") {
    auto sub = t.substr(5);
    for (auto n : kFuseNetworkSubtypes)
      if (sub == n) return true;
  }
  return false;
}

// With root "/srv/fx" and mounts "/", "/srv" and "/srv/fx/Users/x", the holder is first "/"
// (length 1), then "/srv" (length 4), and the result is "/" with the type of "/srv", followed by
// "/Users/x".
std::vector<FsStatRecord> MapMountsUnderRoot(const std::vector<std::pair<std::string, std::string>>& mounts,
                                             std::string_view root) {
  std::vector<FsStatRecord> out;
  FsStatRecord holder;  // deepest mount holding the root
  size_t holder_depth = 0;
  bool have_holder = false;
  for (const auto& [mount_point, type_name] : mounts) {
    FsStatRecord rec;
    rec.type_name = type_name;
    rec.local = !IsNetworkFsType(rec.type_name);
    int rel = Relation(mount_point, root);
    if (rel == 1) {
      if (root == "/")
        rec.mount_on = mount_point;
      else if (mount_point.size() == root.size())
        rec.mount_on.assign(1, '/');
      else
        rec.mount_on.assign(mount_point, root.size(), std::string::npos);
      // A mount exactly at the root beats every ancestor, so the depth is set to the maximum. If
      // several are stacked there, the last one listed wins.
      if (rec.mount_on == "/" && root != "/") {
        holder = rec;
        have_holder = true;
        holder_depth = SIZE_MAX;
        continue;
      }
      out.push_back(std::move(rec));
    } else if (rel == 2 && (!have_holder || mount_point.size() >= holder_depth)) {
      rec.mount_on.assign(1, '/');
      holder = std::move(rec);
      holder_depth = mount_point.size();
      have_holder = true;
    }
  }
  if (have_holder) out.insert(out.begin(), std::move(holder));
  return out;
}

int GetFsStat(FsStatRecord* buf, int capacity) {
  std::vector<MountRecord> listed;
  if (!MakeSystemMountLister()->ListMounts(listed)) return -1;
  std::vector<std::pair<std::string, std::string>> mounts;
  mounts.reserve(listed.size());
  for (auto& m : listed) mounts.emplace_back(std::move(m.mount_point), std::move(m.fs_type));
  auto recs = MapMountsUnderRoot(mounts, FileSystemRoot());
  // Each call reads the table again, so a count obtained here may no longer match when the caller
  // comes back with a buffer.
  if (!buf) return static_cast<int>(recs.size());
  int n = 0;
  for (auto& r : recs) {
    if (n >= capacity) break;
    buf[n++] = std::move(r);
  }
  return n;
}

bool FdFsStat(int fd, FsStatRecord* out) {
  struct statfs sfs;
  if (::fstatfs(fd, &sfs) != 0) return false;
  // Magic numbers of the network file systems the kernel reports by fstatfs.
  switch (static_cast<unsigned long>(sfs.f_type)) {
    case 0x6969UL: out->type_name = "nfs"; out->local = false; break;
    case 0x517BUL: out->type_name = "smb"; out->local = false; break;
    case 0xFF534D42UL: out->type_name = "cifs"; out->local = false; break;
    case 0xFE534D42UL: out->type_name = "smb3"; out->local = false; break;
    case 0x5346414FUL: out->type_name = "afs"; out->local = false; break;
    case 0x73757245UL: out->type_name = "coda"; out->local = false; break;
    case 0x01021997UL: out->type_name = "9p"; out->local = false; break;
    case 0x00C36400UL: out->type_name = "ceph"; out->local = false; break;
    case 0x564CUL: out->type_name = "ncpfs"; out->local = false; break;
    case 0x0187UL: out->type_name = "autofs"; out->local = true; break;
    // Types not listed get the fixed name "local" instead of their real one; mount_on is not set
    // in any case.
    default: out->type_name = "local"; out->local = true; break;
  }
  return true;
}

}  // namespace vantorell::mac
