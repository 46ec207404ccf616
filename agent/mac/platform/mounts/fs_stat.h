// Mounted file systems and file-system status of an open descriptor.
//
// Stands in for the BSD mount-list call (getfsstat with MNT_NOWAIT) and
// fstatfs with its MNT_LOCAL flag and type name. The mount list is the
// system mount lister's (mount_lister.h, /proc/self/mountinfo); mount
// points are reported as seen under FileSystemRoot(), so a scan over a
// fixture root sees "/" for the file system holding that root and "/Users/x"
// for a share mounted inside it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorell::mac {

struct FsStatRecord {
  std::string mount_on;  // mount point, under FileSystemRoot()
  std::string type_name; // file-system type name ("nfs", "autofs", "ext4", ...)
  bool local = true;     // the MNT_LOCAL flag
};

// True for the type names of network file systems (nfs, cifs, smb, afs, 9p,
// ceph, FUSE network mounts such as fuse.sshfs, ...). "autofs" is local here,
// as it is for the platform; callers treat it specially.
bool IsNetworkFsType(std::string_view type_name);

// Maps mounts (mount point, type name) in list order under `root` (a
// normalised absolute folder, "/" for none). Mounts outside the root are left
// out, except the deepest one holding the root itself, which is reported as
// "/". `local` is false for network file-system types.
std::vector<FsStatRecord> MapMountsUnderRoot(const std::vector<std::pair<std::string, std::string>>& mounts,
                                             std::string_view root);

// getfsstat stand-in: with `buf` null gives the number of mounted file
// systems; otherwise fills at most `capacity` records and gives how many it
// filled. -1 when the mount table cannot be read.
int GetFsStat(FsStatRecord* buf, int capacity);

// fstatfs stand-in: false when the query fails.
bool FdFsStat(int fd, FsStatRecord* out);

}  // namespace vantorell::mac
