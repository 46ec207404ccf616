/*
 * Decides whether a rule's destination is written in a form that can be matched, and brings a
 * flow's remote address into that same form. IPv4 text is parsed by hand to a strict dotted quad,
 * while IPv6 goes through inet_pton and back through inet_ntop, so that equal addresses end up as
 * equal strings. DestinationFault picks the checks for a kind and words the refusal;
 * FlowAddressView does the flow side in a buffer the caller owns. No state is kept between calls.
 */
#include "shared/net/destination_text.h"

#include <arpa/inet.h>

namespace orvane::net {

std::optional<uint32_t> ParseIpv4(std::string_view text) {
  uint32_t value = 0;
  size_t start = 0;
  for (int piece = 0; piece < 4; ++piece) {
    size_t end = text.find('.', start);
    if (piece == 3) {
      // The last piece takes all that is left, so a fifth number or trailing text fails the digit
      // test: "1.2.3.4.5" leaves "4.5".
      end = text.size();
    } else if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view part = text.substr(start, end - start);
    // Three digits at most keep n within 999, so it cannot overflow before the range test.
    if (part.empty() || part.size() > 3) return std::nullopt;
    unsigned n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    // A lone "0" is fine, but "010" is refused because other readers take a leading zero as octal.
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    if (n > 255) return std::nullopt;
    value = value << 8 | n;
    start = end + 1;
  }
  return value;
}

std::optional<Ipv4Prefix> ParseIpv4Prefix(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto address = ParseIpv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  std::string_view len = text.substr(slash + 1);
  if (len.empty()) return std::nullopt;
  bool negative = false;
  // "+8" reads as 8 and "-0" as 0; any other negative length is refused after the digits are read.
  if (len[0] == '+' || len[0] == '-') {
    negative = len[0] == '-';
    len.remove_prefix(1);
    if (len.empty()) return std::nullopt;
  }
  unsigned n = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    // Testing inside the loop stops a long run of digits from wrapping round to a small length,
    // while leading zeros of any number still pass.
    if (n > 255) return std::nullopt;
  }
  if (negative && n != 0) return std::nullopt;
  if (n > 32) return std::nullopt;
  Ipv4Prefix out;
  out.prefix_len = static_cast<uint8_t>(n);
  const uint32_t mask = n == 0 ? 0u : (n >= 32 ? 0xFFFFFFFFu : ~0u << (32 - n));
  out.network = *address & mask;
  return out;
}

namespace {

// An IPv6 address exactly as inet_ntop writes it, the form a flow's remote
// address takes; any other spelling of it would never be equal to one.
bool IsFlowIpv6(std::string_view text) {
  // INET6_ADDRSTRLEN counts the closing NUL, so text of that length or more cannot be an address.
  // The copy below is needed because inet_pton wants a NUL-terminated string.
  if (text.size() >= INET6_ADDRSTRLEN) return false;
  const std::string copy(text);
  unsigned char bytes[16];
  if (::inet_pton(AF_INET6, copy.c_str(), bytes) != 1) return false;
  char written[INET6_ADDRSTRLEN];
  // "2001:DB8::1" parses but is written back as "2001:db8::1", so it is refused. Comparing the
  // whole view also refuses text with a NUL inside, which inet_pton would have read only up to
  // there.
  return ::inet_ntop(AF_INET6, bytes, written, sizeof(written)) != nullptr && text == written;
}

// The address the resolver reads a host name as, when the name is an IPv4
// address in a number form other than the dotted quad ParseIpv4 takes
// ("010.9.0.1" octal, "167837697" one number, "0x0a.1", "10.1"): written as
// the dotted quad it stands for. Such a name denies another address than
// the one a reader sees.
std::optional<std::string> NumberFormIpv4(std::string_view text) {
  if (ParseIpv4(text) || text.size() >= 64) return std::nullopt;
  const std::string copy(text);
  struct in_addr address{};
  if (::inet_aton(copy.c_str(), &address) == 0) return std::nullopt;
  char written[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &address, written, sizeof(written)) == nullptr) return std::nullopt;
  return std::string(written);
}

// The refusal of an IPv4 address written as IPv6 ("::ffff:10.1.2.3",
// "0:0:0:0:0:ffff:a01:203", "::10.1.2.3"), naming the address: a flow to it
// names it as IPv4, so such a rule would never match it.
std::optional<std::string> Ipv4WrittenAsIpv6Fault(std::string_view text) {
  if (text.find(':') == std::string_view::npos || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  struct in6_addr address{};
  if (::inet_pton(AF_INET6, copy.c_str(), &address) != 1) return std::nullopt;
  // The V4COMPAT test leaves out "::" and "::1", so those two stay ordinary IPv6 addresses.
  if (!IN6_IS_ADDR_V4MAPPED(&address) && !IN6_IS_ADDR_V4COMPAT(&address)) return std::nullopt;
  char written[INET_ADDRSTRLEN];
  // The last four of the sixteen bytes hold the IPv4 address, already in the network order
  // inet_ntop expects.
  if (::inet_ntop(AF_INET, &address.s6_addr[12], written, sizeof(written)) == nullptr) return std::nullopt;
  const std::string ipv4(written);
  return "is the IPv4 address " + ipv4 + " written as IPv6, which no connection is matched by; name it as " + ipv4;
}

bool HasSpaceOrControl(std::string_view text) {
  for (char ch : text) {
    // The cast keeps bytes from 0x80 up from counting as negative, so non-ASCII names are not
    // taken for control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

// Each failure returns `remote` untouched, interface suffix included, so the caller gets text to
// match in every case. `remote` must not point into `buffer`, which is overwritten.
std::string_view FlowAddressView(std::string_view remote, FlowAddressBuffer& buffer) {
  // Ties the number written out in the header to the platform's own constant.
  static_assert(sizeof(buffer.text) == INET6_ADDRSTRLEN);
  if (remote.find(':') == std::string_view::npos) return remote;
  // A link-local address with its interface ("fe80::1%en0") reaches the
  // address it names: matched without the interface.
  const std::string_view address = remote.substr(0, remote.find('%'));
  if (address.size() >= sizeof(buffer.text)) return remote;
  address.copy(buffer.text, address.size());
  buffer.text[address.size()] = '\0';
  struct in6_addr bytes{};
  // Once the address is in `bytes`, the buffer is free to take the rewritten text.
  if (::inet_pton(AF_INET6, buffer.text, &bytes) != 1) return remote;
  if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
    if (::inet_ntop(AF_INET, &bytes.s6_addr[12], buffer.text, sizeof(buffer.text)) == nullptr) return remote;
  } else if (::inet_ntop(AF_INET6, &bytes, buffer.text, sizeof(buffer.text)) == nullptr) {
    return remote;
  }
  return std::string_view(buffer.text);
}

std::string FlowAddressText(std::string_view remote) {
  FlowAddressBuffer buffer;
  // The view may point into the local buffer, so it is copied before that goes out of scope.
  return std::string(FlowAddressView(remote, buffer));
}

std::optional<std::string> DestinationFault(DestinationKind kind, std::string_view value) {
  if (value.empty()) return std::string("is empty");
  switch (kind) {
    case DestinationKind::kHost:
      // Comes first so that the number check, which reads a C string, gets no embedded NUL or
      // trailing space. A plain dotted quad passes as a host, since NumberFormIpv4 lets it
      // through.
      if (HasSpaceOrControl(value)) return std::string("is no host name: it holds white space or a control character");
      if (value.find('*') != std::string_view::npos) return std::string("is no host name: wildcards are not matched");
      if (const std::optional<std::string> read_as = NumberFormIpv4(value)) {
        return "is no host name: the resolver reads it as the IPv4 address " + *read_as +
               "; to name an address, use an ip destination (four numbers 0-255 without leading zeros)";
      }
      if (std::optional<std::string> fault = Ipv4WrittenAsIpv6Fault(value)) return fault;
      return std::nullopt;
    case DestinationKind::kIp:
      if (std::optional<std::string> fault = Ipv4WrittenAsIpv6Fault(value)) return fault;
      if (ParseIpv4(value) || IsFlowIpv6(value)) return std::nullopt;
      if (value.find('/') != std::string_view::npos) return std::string("is a range, not one address; write it as a cidr");
      return std::string(
          "is no IP address: an IPv4 address is four numbers 0-255 without leading zeros or spaces (10.9.0.1), "
          "an IPv6 address is written in its shortest lower-case form (2001:db8::1)");
    case DestinationKind::kCidr: {
      if (ParseIpv4Prefix(value)) return std::nullopt;
      const size_t slash = value.find('/');
      if (slash == std::string_view::npos) return std::string("is no range: a cidr is address/bits (10.0.0.0/8)");
      if (value.substr(0, slash).find(':') != std::string_view::npos)
        return std::string("is an IPv6 range, which is not matched; name its addresses as ip");
      if (!ParseIpv4(value.substr(0, slash)))
        return std::string("is no range: its address is not four numbers 0-255 without leading zeros or spaces");
      return std::string("is no range: the prefix length after the / must be a number 0-32");
    }
  }
  // Reached only when `kind` holds a value outside the enumerators above.
  return std::string("is of no known kind");
}

}  // namespace orvane::net
