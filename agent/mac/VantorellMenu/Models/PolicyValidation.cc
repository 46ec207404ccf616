/*
 * Checks one rule or destination and returns the first problem as a sentence, or nothing when it
 * passes. The rule overloads of validationError test the id, then presence, then content; the
 * network one hands each destination to the Destination overload, which runs the check for its
 * kind, then storedFormError, then portError. saveError walks a network rule the same way but
 * takes another route for IPv6 addresses. Nothing is stored between calls, and a later check may
 * rely on what an earlier one has refused.
 */
#include "VantorellMenu/Models/PolicyValidation.h"

#include <charconv>

#include "VantorellMenu/Utilities/UnicodeText.h"
#include "VantorellMenu/Utilities/DecimalText.h"
#include "VantorellMenu/Utilities/VisibleText.h"
#include "shared/net/destination_text.h"

namespace vantorell::menu {
namespace {

constexpr std::string_view kIpv6Message =
    "IPv6 is not editable in this version. To add IPv6 rules, export your rules with Export\u2026 in the sidebar, add the IPv6 destinations to the file, bring it back with Import\u2026 and Save & Apply.";

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

bool Contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}


std::optional<std::string> CheckHost(std::string_view v) {
  if (Contains(v, "*")) return "Wildcard hostnames are not supported in v1";
  if (v.find_first_of(" \t") != std::string_view::npos) return "Hostname may not contain whitespace";
  // The limit counts grapheme clusters, not bytes, so a letter of several UTF-8 bytes counts once.
  if (GraphemeCount(v) > 253) return "Hostname too long (max 253 characters)";
  return std::nullopt;
}

std::optional<std::string> CheckCidr(std::string_view v) {
  const size_t slash = v.find('/');
  if (slash == std::string_view::npos) return "CIDR must be addr/bits (e.g. 10.0.0.0/8)";
  const std::string_view addr = v.substr(0, slash);
  // The prefix is judged before the address, so it decides the message: "fe80::/64" is refused for
  // its 64, while "fe80::/10" passes here and gets the IPv6 sentence below.
  auto prefix = SignedDecimal(v.substr(slash + 1));
  // A prefix too long to read is certainly outside 0-32.
  if (!prefix || *prefix < 0 || *prefix > 32) return "CIDR prefix must be 0-32 (IPv4 only in v1)";
  if (!Ipv4ToUInt32(addr)) {
    if (Contains(addr, ":")) return std::string(kIpv6Message);
    return "CIDR address must be a valid IPv4 dotted-quad (e.g. 10.0.0.0)";
  }
  return std::nullopt;
}

// What every file rule's path is refused for.
std::optional<std::string> PathPartError(std::string_view p) {
  // Only a whole component counts: "/a/../b" and "/a/.." are refused, "/a/..b" is not. A leading
  // "../" has no slash before it and passes, so callers need an absolute path.
  if (p == "/.." || Contains(p, "/../") || p.ends_with("/..")) return "Path may not contain '..' component";
  if (Contains(p, "//")) return "Path may not contain '//' (double slash)";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PolicyValidation::proposedPathError(std::string_view path) {
  if (auto e = PathPartError(path)) return e;
  if (path == "/." || Contains(path, "/./") || path.ends_with("/.")) return "Path may not contain '.' component";
  return std::nullopt;
}

std::optional<std::string> PolicyValidation::idError(std::string_view id) {
  for (char c : id) {
    // Without the cast, a signed char would make the bytes of a non-ASCII UTF-8 letter negative,
    // hence below 0x20, and refuse it as a control character.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) continue;
    return "Rule id holds an invisible control character (shown here as \u201c" +
           VisibleText(std::string(1, c)).toStdString() + "\u201d)";
  }
  return std::nullopt;
}

std::optional<uint32_t> Ipv4ToUInt32(std::string_view text) { return orvane::net::ParseIpv4(text); }

bool PolicyValidation::isAllowedAppChar(std::string_view ch) {
  if (ch.size() != 1) return false;  // several scalars, or one at U+0080 or above
  const char c = ch[0];
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '.' || c == '_' || c == '-' || c == '*' || c == '?' || c == '/';
}

std::optional<std::string> PolicyValidation::validationError(const FileRule& r) {
  const std::string_view p = r.path;
  if (r.id.empty()) return "Rule id required";
  if (auto e = idError(r.id)) return e;
  if (p.empty()) return "Path required";
  if (p.front() != '/') return "Path must be absolute (starts with /)";
  if (HasNul(p)) return "Path may not contain a NUL byte";
  if (auto e = PathPartError(p)) return e;
  const size_t glob = p.find_first_of("?[]{}");
  if (glob != std::string_view::npos) {
    return std::string("Only '*' is supported as a glob character (no '") + p[glob] + "')";
  }
  return std::nullopt;
}

std::optional<std::string> PolicyValidation::validationError(const ProcessRule& r) {
  if (r.id.empty()) return "Rule id required";
  if (auto e = idError(r.id)) return e;
  if (r.app.empty()) return "App path or glob required";
  if (HasNul(r.app)) return "App may not contain a NUL byte";
  // Whole clusters are tested, so an 'e' followed by a combining accent is refused and shown as
  // one character; byte by byte the 'e' would pass and the accent be reported alone.
  for (const std::string& ch : GraphemeClusters(r.app)) {
    // One character alone: a backslash can read as nothing but itself.
    if (!isAllowedAppChar(ch)) {
      return "App contains unsupported character: '" + (ch == "\\" ? ch : VisibleText(ch).toStdString()) + "'";
    }
  }
  return std::nullopt;
}

std::optional<std::string> PolicyValidation::validationError(const NetworkRule& r) {
  if (r.id.empty()) return "Rule id required";
  if (auto e = idError(r.id)) return e;
  if (r.destinations.empty()) return "At least one destination required";
  for (const Destination& d : r.destinations) {
    if (auto e = validationError(d)) return e;
  }
  return std::nullopt;
}

std::optional<std::string> PolicyValidation::saveError(const NetworkRule& r) {
  if (r.id.empty()) return "Rule id required";
  if (auto e = idError(r.id)) return e;
  if (r.destinations.empty()) return "At least one destination required";
  for (const Destination& d : r.destinations) {
    // A colon marks an IPv6 literal here. It skips the Destination overload, whose IPv4 test would
    // refuse it, so the shared form check and the port check are made directly.
    if (d.kind == DestKind::ip && Contains(d.value, ":")) {
      if (auto e = storedFormError(d)) return e;
      if (auto e = portError(d)) return e;
      continue;
    }
    if (auto e = validationError(d)) return e;
  }
  return std::nullopt;
}

std::optional<std::string> PolicyValidation::validationError(const Destination& d) {
  if (d.value.empty()) return "Destination value required";
  if (HasNul(d.value)) return "Destination value may not contain a NUL byte";
  std::optional<std::string> kindError;
  switch (d.kind) {
    case DestKind::host: kindError = CheckHost(d.value); break;
    case DestKind::cidr: kindError = CheckCidr(d.value); break;
    case DestKind::ip:
      if (!Ipv4ToUInt32(d.value)) {
        kindError = Contains(d.value, ":") ? std::string(kIpv6Message)
                                           : std::string("IP must be a valid IPv4 dotted-quad (e.g. 1.2.3.4)");
      }
      break;
  }
  // The kind's own sentence wins over the general one of storedFormError, and a bad port is
  // reported only once the value has passed.
  if (kindError) return kindError;
  if (auto e = storedFormError(d)) return e;
  return portError(d);
}

std::optional<std::string> PolicyValidation::portError(const Destination& d) {
  if (d.portLo < 0 || d.portLo > 65535 || d.portHi < 0 || d.portHi > 65535) return "Port must be in [0, 65535]";
  // Zero means any port only as a pair, so 0/443 is refused. This test comes before the inverted
  // one: 443/0 is reported as mixed, 443/80 as inverted, and 0/0 passes both.
  if ((d.portLo == 0) != (d.portHi == 0)) return "Mixed-zero port range — use 0/0 for any port or a real range";
  if (d.portHi < d.portLo) return "Port range is inverted (lo > hi)";
  return std::nullopt;
}

std::optional<std::string> PolicyValidation::storedFormError(const Destination& d) {
  orvane::net::DestinationKind kind = orvane::net::DestinationKind::kHost;
  if (d.kind == DestKind::cidr) kind = orvane::net::DestinationKind::kCidr;
  if (d.kind == DestKind::ip) kind = orvane::net::DestinationKind::kIp;
  std::optional<std::string> fault = orvane::net::DestinationFault(kind, d.value);
  if (!fault) return std::nullopt;
  // The fault is spliced in after the quoted value, so it has to read as the rest of a sentence
  // without its final full stop.
  return "The " + std::string(DestKindText(d.kind)) + " \"" + VisibleText(d.value).toStdString() + "\" " + *fault +
         ".";
}

}  // namespace vantorell::menu
