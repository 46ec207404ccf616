// One mounted file system as a mount lister reports it.
#pragma once

#include <cstdint>
#include <string>

namespace vantorell::mac {

struct MountRecord {
  std::string mount_point;
  std::string from_name;   // mounted device or source
  std::string fs_type;     // "apfs", "hfs", "ext4", ...
  uint32_t dev = 0;        // first word of the file-system id: st_dev of its files
  uint32_t fsid_hi = 0;    // second word of the file-system id
  uint32_t fs_subtype = 0;
  bool local = false;
  bool operator==(const MountRecord&) const = default;
};

}  // namespace vantorell::mac
