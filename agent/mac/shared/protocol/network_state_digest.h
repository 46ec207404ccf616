// What a compiled network state holds, apart from its version, in 16
// lower-case hexadecimal digits: the daemon digests each state it
// publishes and the network filter the one it applies, so the daemon can
// tell whether the filter enforces the rules in force. The daemon raises
// the version for every state it builds, and the application writes a state
// into the filter's configuration only when more than its version changed,
// so the version alone cannot say it (nor across a restart of the daemon,
// whose versions start over).
//
// FNV-1a (64 bits) over the state's bytes with the leading `{"version":N`
// left out and any trailing line end or blank dropped: states that differ
// only in their version have the same digest. A state that does not begin
// with its version is digested whole.
//
// Header-only; it includes nothing of ours.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::protocol {

inline std::string NetworkStateDigest(std::string_view state) {
  constexpr std::string_view kVersionLead = "{\"version\":";
  if (state.substr(0, kVersionLead.size()) == kVersionLead) {
    size_t end = kVersionLead.size();
    while (end < state.size() && state[end] >= '0' && state[end] <= '9') ++end;
    state.remove_prefix(end);
  }
  while (!state.empty() && (state.back() == '\n' || state.back() == '\r' || state.back() == ' ')) {
    state.remove_suffix(1);
  }
  uint64_t hash = 14695981039346656037ull;
  for (const char c : state) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<size_t>(i)] = "0123456789abcdef"[hash & 0xf];
  return out;
}

}  // namespace orvane::protocol
