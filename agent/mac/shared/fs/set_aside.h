// Keeps a file that cannot be used under a name of its own, so that
// whatever replaces it never overwrites it and a person can still look at
// what it held.
#pragma once

#include <string>
#include <string_view>

namespace vantorell::fs {

// Renames `path` to "<path>.<tag>-<UTC time as YYYYMMDDTHHMMSSZ>" ("-2",
// "-3", ... added when that name is taken). The rename never replaces an
// entry already there and follows no link at either name (a link is moved
// as the link). The new name, or empty with errno set (ENOENT when nothing
// is at `path`) and, when given, `why` in words.
std::string SetAside(const std::string& path, std::string_view tag, std::string* why = nullptr);

// The same name, given to the file as a second hard link: `path` keeps it
// until something replaces it, so no moment passes without it there. Fails
// (EPERM) for a folder.
std::string LinkAside(const std::string& path, std::string_view tag, std::string* why = nullptr);

// LinkAside, unless the file is already kept under such a name (a second
// link to the same file made earlier, "<path>.<tag>-..."): then that name,
// so a file that stays where it is across restarts is kept once.
std::string LinkAsideOnce(const std::string& path, std::string_view tag, std::string* why = nullptr);

// Puts a file set aside back at `path`, unless something is there by now.
bool PutBack(const std::string& aside, const std::string& path);

}  // namespace vantorell::fs
