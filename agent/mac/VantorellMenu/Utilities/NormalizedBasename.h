// The name under which a managed program is looked up: lower-cased, with a
// trailing ".exe" dropped, so "Claude.EXE" and "claude" are one program.
#pragma once

#include <string>
#include <string_view>

namespace vantorell::menu {

std::string R7NormalizedBasename(std::string_view name);

}  // namespace vantorell::menu
