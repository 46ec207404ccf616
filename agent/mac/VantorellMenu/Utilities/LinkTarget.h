// Where a path leads once every link on it is followed, as an open through
// it would find it, even when its last part is not there yet.
#pragma once

#include <optional>
#include <string>

namespace vantorell::menu {

// The absolute place `path` names: each link on the way (the last part
// included) followed, a relative link read against the link's own folder,
// ".." taken after the folder before it is resolved; the parts past the
// deepest one that exists are appended as they stand. None for a relative
// `path` or a chain of more than 40 links (the system's own limit).
std::optional<std::string> ResolveLinks(const std::string& path);

}  // namespace vantorell::menu
