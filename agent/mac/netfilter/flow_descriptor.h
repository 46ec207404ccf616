// One socket flow as the filter decides it, and the conversion of the
// platform's remote host name into the name that is shown and recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "netfilter/compiled_rule_model.h"
#include "platform/network_extension/flow_uuid.h"
#include "shared/net/destination_text.h"

namespace vantorell::netfilter {

using FlowId = mac::FlowUuid;

// A flow's remote address text, held in place: every address a socket
// reports (IPv6 included) fits, so reading and deciding a flow builds
// nothing on the heap. A longer text is no address, but it is kept whole
// all the same, as rules and events see it.
class FlowAddress {
 public:
  FlowAddress() = default;
  FlowAddress(std::string_view text) { *this = text; }  // NOLINT(google-explicit-constructor)
  FlowAddress& operator=(std::string_view text);

  std::string_view view() const { return overlong_.empty() ? std::string_view(held_.text, size_) : overlong_; }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const FlowAddress& a, const FlowAddress& b) { return a.view() == b.view(); }
  friend bool operator==(const FlowAddress& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const FlowAddress& a) { return out << a.view(); }

 private:
  orvane::net::FlowAddressBuffer held_{};
  uint8_t size_ = 0;
  std::string overlong_;
};

struct FlowDescriptor {
  FlowAddress remote_ip;
  uint16_t remote_port = 0;
  NetProto proto = NetProto::kAny;
  bool is_loopback = false;
  FlowId flow_id;
  std::optional<std::string> remote_hostname;
  friend bool operator==(const FlowDescriptor&, const FlowDescriptor&) = default;
};

// True for "127.0.0.1", "::1" and every text beginning with "127.".
bool IsLoopbackAddressText(std::string_view remote_ip);

// The name's IDNA ASCII form, the name itself when it is plain ASCII, or
// nothing: over 1020 bytes, non-ASCII mixed with characters a host name
// cannot hold, one of the five deviation characters (sharp s in either
// case, final sigma, zero-width joiner and non-joiner), no conversion, or a
// system without the conversion (`idna_available` false, as before macOS 13).
std::optional<std::string> IdnaAsciiHostname(std::string_view name, bool idna_available = true);

// The name unchanged when the remote address is not a loopback text and the
// name is 1..255 bytes of letters, digits, '.', '-' and '_' with at least
// one letter, '-' or '_'; otherwise nothing.
std::optional<std::string> AcceptedRemoteHostname(const std::optional<std::string>& name,
                                                  std::string_view remote_ip);

// AcceptedRemoteHostname of the converted name.
std::optional<std::string> DisplayRemoteHostname(const std::optional<std::string>& name,
                                                 std::string_view remote_ip, bool idna_available = true);

}  // namespace vantorell::netfilter
