// App-group container stand-in.
//
// The filter and the daemon share one container folder named after the
// application group. On the Mac the platform hands its location to holders of
// the group entitlement; here it is root's group-containers folder resolved
// under VANTORELL_ROOT. Both sides resolve it through this one function.
#pragma once

#include <string>
#include <string_view>
#include <optional>
#include <sys/types.h>

namespace vantorell::mac {

inline constexpr char kNetfilterAppGroup[] = "group.Q8MD4T7HXN.orvane.netfilter";

// "/var/root/Library/Group Containers/<group>" under VANTORELL_ROOT; nothing
// for an empty group or one holding "/" (never a path outside the folder).
std::optional<std::string> ContainerPathForSecurityApplicationGroup(std::string_view group_id);

// The owner a private container folder ("events", "status") must have: root
// when this process is root (as the filter and the daemon are in production),
// otherwise this process's own effective uid (unprivileged test runs).
uid_t RequiredPrivateFolderOwner();

// Makes `path` a folder that only its owner may change: creates it (and
// missing parents, 0755) with `mode` when absent; refuses a symbolic link or
// a non-folder. A folder already there is used only when it is owned by
// RequiredPrivateFolderOwner() and is neither sticky nor writable by others;
// it then gets `mode` (and, as root, the group root). Any other folder is
// left as it is and refused. Returns true when the folder is ready;
// otherwise fills `error`.
bool EnsurePrivateFolder(const std::string& path, std::string* error, mode_t mode = 0700);

// Creates `path` and its missing parents with mode 0755; true when it exists
// as a folder afterwards.
bool MakeFolders(const std::string& path);

}  // namespace vantorell::mac
