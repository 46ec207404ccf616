/*
 * Holds a flow's address text and decides which remote host names may be shown. A name is first
 * converted to ASCII and then checked against the address and the host name alphabet; a refusal at
 * either step leaves the flow without a name.
 */
#include "netfilter/flow_descriptor.h"

#include <idn2.h>

#include <cstdlib>

#include "shared/json/utf8.h"

namespace vantorell::netfilter {
namespace {

bool IsHostNameAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Decodes UTF-8 and reports whether any code point is one that the
// conversion must never map silently; malformed UTF-8 counts as refused.
bool HoldsDeviationOrMalformed(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t len = json::DecodeUtf8(s, i, &cp);
    // A length of 0 marks a malformed sequence; returning here also keeps the loop from standing
    // still.
    if (len == 0) return true;
    if (cp == 0x00DF || cp == 0x1E9E || cp == 0x03C2 || cp == 0x200C || cp == 0x200D) return true;
    i += len;
  }
  return false;
}

}  // namespace

FlowAddress& FlowAddress::operator=(std::string_view text) {
  if (text.size() < sizeof(held_.text)) {
    text.copy(held_.text, text.size());
    size_ = static_cast<uint8_t>(text.size());
    // view() prefers the long text whenever it is not empty, so it must be cleared for the short
    // one to be seen.
    overlong_.clear();
  } else {
    size_ = 0;
    overlong_.assign(text);
  }
  return *this;
}

bool IsLoopbackAddressText(std::string_view remote_ip) {
  return remote_ip == "127.0.0.1" || remote_ip == "::1" || remote_ip.substr(0, 4) == "127.";
}

std::optional<std::string> IdnaAsciiHostname(std::string_view name, bool idna_available) {
  // An empty name converts to an empty text, not to a refusal; AcceptedRemoteHostname is what
  // turns it away.
  if (name.empty()) return std::string();
  bool non_ascii = false;
  bool invalid_ascii = false;
  size_t count = 0;
  for (unsigned char c : name) {
    if (++count > 1020) return std::nullopt;
    if (c >= 0x80) {
      non_ascii = true;
    } else if (!IsHostNameAscii(c)) {
      invalid_ascii = true;
    }
  }
  // Plain ASCII passes even with a space or another character outside the alphabet, since
  // AcceptedRemoteHostname checks that afterwards.
  if (!non_ascii) return std::string(name);
  if (invalid_ascii) return std::nullopt;
  if (HoldsDeviationOrMalformed(name)) return std::nullopt;
  if (!idna_available) return std::nullopt;
  // The library needs a zero-terminated text, which a view does not promise. A zero byte inside
  // the name was already refused above as invalid ASCII.
  const std::string input(name);
  char* output = nullptr;
  // For example "bücher.de" becomes "xn--bcher-kva.de". The output belongs to the library and is
  // freed with idn2_free on both paths.
  const int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || output == nullptr) {
    if (output) idn2_free(output);
    return std::nullopt;
  }
  std::string out(output);
  idn2_free(output);
  return out;
}

std::optional<std::string> AcceptedRemoteHostname(const std::optional<std::string>& name,
                                                  std::string_view remote_ip) {
  if (!name) return std::nullopt;
  if (remote_ip == "::1" || remote_ip.substr(0, 4) == "127.") return std::nullopt;
  if (name->empty() || name->size() > 255) return std::nullopt;
  bool has_non_numeric = false;
  for (unsigned char c : *name) {
    if (!IsHostNameAscii(c)) return std::nullopt;
    if (!(c >= '0' && c <= '9') && c != '.') has_non_numeric = true;
  }
  if (!has_non_numeric) return std::nullopt;
  return name;
}

std::optional<std::string> DisplayRemoteHostname(const std::optional<std::string>& name,
                                                 std::string_view remote_ip, bool idna_available) {
  if (!name) return std::nullopt;
  // Conversion comes first because the check refuses non-ASCII bytes, and so that the 255-byte
  // limit applies to the converted name.
  return AcceptedRemoteHostname(IdnaAsciiHostname(*name, idna_available), remote_ip);
}

}  // namespace vantorell::netfilter
