#include "netfilter/cidr_v4.h"

#include "shared/net/destination_text.h"

namespace vantorell::netfilter {

std::optional<uint32_t> ParseIPv4(std::string_view text) { return orvane::net::ParseIpv4(text); }

std::optional<CidrV4> CidrV4::Parse(std::string_view text) {
  const auto prefix = orvane::net::ParseIpv4Prefix(text);
  if (!prefix) return std::nullopt;
  CidrV4 out;
  out.network = prefix->network;
  out.prefix_len = prefix->prefix_len;
  return out;
}

bool CidrV4::Contains(std::string_view address) const {
  const auto value = ParseIPv4(address);
  return value && (*value & PrefixMask(prefix_len)) == network;
}

}  // namespace vantorell::netfilter
