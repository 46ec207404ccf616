#include "netfilter/cidr_v4.h"

namespace vantorell::netfilter {

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  uint32_t value = 0;
  size_t start = 0;
  for (int piece = 0; piece < 4; ++piece) {
    size_t end = text.find('.', start);
    if (piece == 3) {
      end = text.size();
    } else if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view part = text.substr(start, end - start);
    if (part.empty() || part.size() > 3) return std::nullopt;
    unsigned n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    if (n > 255) return std::nullopt;
    value = value << 8 | n;
    start = end + 1;
  }
  return value;
}

std::optional<CidrV4> CidrV4::Parse(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto address = ParseIPv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  std::string_view len = text.substr(slash + 1);
  if (len.empty()) return std::nullopt;
  bool negative = false;
  if (len[0] == '+' || len[0] == '-') {
    negative = len[0] == '-';
    len.remove_prefix(1);
    if (len.empty()) return std::nullopt;
  }
  unsigned n = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 255) return std::nullopt;
  }
  if (negative && n != 0) return std::nullopt;
  if (n > 32) return std::nullopt;
  CidrV4 out;
  out.prefix_len = static_cast<uint8_t>(n);
  out.network = *address & PrefixMask(out.prefix_len);
  return out;
}

bool CidrV4::Contains(std::string_view address) const {
  const auto value = ParseIPv4(address);
  return value && (*value & PrefixMask(prefix_len)) == network;
}

}  // namespace vantorell::netfilter
