// The readable form of a host name that arrived in its ASCII ("xn--") form.
// Strict: an answer only for a plainly formed host whose encoded labels all
// decode to visible, permitted characters and whose re-encoding gives back
// exactly the host given. Otherwise none, and callers show the ASCII host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::menu::IDNDisplay {

// The host's labels, "xn--" labels decoded and the rest lower-cased; a host
// ending in a dot gives a last, empty label.
std::optional<std::vector<std::string>> unicodeLabels(std::string_view host);

}  // namespace vantorell::menu::IDNDisplay
