// The system's host-name lookup, and the daemon's own binary as a lookup
// helper: `PROGRAM --lookup-host NAME` looks NAME up and writes its addresses
// to standard output, one a line ("inet 192.0.2.1", "inet6 2001:db8::1"), so
// that a lookup that never returns can be killed with its process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::mac {

struct HostAddress {
  int family = 0;  // AF_INET or AF_INET6
  std::string address;
  bool operator==(const HostAddress&) const = default;
};

// getaddrinfo on the calling thread: every address of the answer, in its
// order (a name listed twice is listed twice). Blocks for as long as the
// system's resolver does; nothing when the name does not resolve.
std::vector<HostAddress> LookUpHostHere(const std::string& name);

// The hidden first argument of the lookup mode.
inline constexpr char kLookupHostArgument[] = "--lookup-host";

// The longest output of the lookup mode read: a line for each of sixteen
// times the addresses the network state carries for all host names
// together, so the count of what a name's answer brings past the state is
// still right, and far more than a name server's answer holds (a DNS
// message of 64 KiB carries about 4,000); only a hosts file could pass it.
size_t MaxHostLookupOutput();

// When `argv` is `PROGRAM --lookup-host NAME`: looks NAME up as above, writes
// its distinct addresses and returns the exit status: 0 with addresses, 1
// without, 2 for a command line that is not `--lookup-host NAME`. Nothing
// else is read or set up. nullopt when the first argument is not
// --lookup-host.
std::optional<int> RunHostLookupIfAsked(int argc, char** argv);

// The addresses of the lookup mode's output; a line that is not one of them
// (or cut short) is left out.
std::vector<HostAddress> ParseHostLookupOutput(std::string_view output);

// The path this program can be started again from, even once its file was
// replaced or removed (an upgrade): the kernel keeps the running image's file.
const char* OwnExecutablePath();

}  // namespace vantorell::mac
