// Whether a line of the network-state stream is a state at all: the daemon
// writes each state as an object with its version and rules, never with
// "ok" or "error", which only its replies carry. The filter decides the rest;
// this keeps a reply or a stray line out of the filter's configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorell::menu {

// Why `line` is not a network state, or none when it is one.
std::optional<std::string> NetworkStateLineFault(std::string_view line);

}  // namespace vantorell::menu
