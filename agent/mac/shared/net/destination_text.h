// How a network rule's destination is written, the one reading of it that
// the daemon (on every save and load), the network filter (on intake) and
// the application (in its editor and its import) share. A value the filter
// could not match a flow against is refused where it is written, so that a
// deny never stands saved while it matches nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::net {

// Exactly four decimal numbers 0..255, without leading zeros or anything
// around them.
std::optional<uint32_t> ParseIpv4(std::string_view text);

struct Ipv4Prefix {
  uint32_t network = 0;  // host bits cleared
  uint8_t prefix_len = 0;
};
// "a.b.c.d/len" with the address as ParseIpv4 reads it and len 0..32
// (a sign or leading zeros on len are read as the filter always has).
std::optional<Ipv4Prefix> ParseIpv4Prefix(std::string_view text);

// Room for the longest address FlowAddressView writes, its end included.
struct FlowAddressBuffer {
  char text[46];  // INET6_ADDRSTRLEN
};

// The text a flow's remote address is matched in: an IPv4 address the
// system reports as IPv6 ("::ffff:10.1.2.3", "::ffff:a01:203": a dual-stack
// socket reaching it over IPv4) as its dotted quad, any other IPv6 address as
// inet_ntop writes it, anything else as given. Builds nothing on the heap:
// the view is into `buffer` or into `remote`, and lives as long as both.
std::string_view FlowAddressView(std::string_view remote, FlowAddressBuffer& buffer);

// FlowAddressView as a string of its own, for callers off the per-flow path.
std::string FlowAddressText(std::string_view remote);

enum class DestinationKind { kHost, kCidr, kIp };

// Why `value` is no destination of `kind`, as the end of a sentence ("is no
// IPv4 address ..."); nullopt when it reads. An `ip` is an IPv4 address as
// ParseIpv4 reads it or an IPv6 address in the form flows report it (lower
// case, shortest); a `cidr` is an IPv4 prefix; a `host` is a name without
// white space, control characters or wildcards.
std::optional<std::string> DestinationFault(DestinationKind kind, std::string_view value);

}  // namespace orvane::net
