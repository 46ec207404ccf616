// Smart optimise: the daemon's noise suggestions become silent allow rules
// (allow, no event) in the fixed "agent-self-noise" pack, appended at the
// end of their list.
#include <charconv>

#include "VantorellMenu/Models/LiteralRuleText.h"
#include "VantorellMenu/Models/NameNotText.h"
#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Utilities/UnicodeText.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"

namespace vantorell::menu {
namespace {

// A decimal integer with an optional leading sign and nothing else.
std::optional<long> ReadInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PolicyViewModel::NetworkNoiseKey> PolicyViewModel::parseNetworkNoiseKey(std::string_view key) {
  size_t slash = key.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string protoText(key.substr(slash + 1));
  for (char& c : protoText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  NetProto proto;
  if (protoText == "tcp") {
    proto = NetProto::tcp;
  } else if (protoText == "udp") {
    proto = NetProto::udp;
  } else {
    return std::nullopt;
  }
  std::string_view hostPort = key.substr(0, slash);
  size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<long> port = ReadInteger(hostPort.substr(colon + 1));
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  std::string_view host = hostPort.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6
  if (!Ipv4ToUInt32(host)) return std::nullopt;
  return NetworkNoiseKey{std::string(host), static_cast<int>(*port), proto};
}

std::optional<std::string> PolicyViewModel::parseProcessNoiseKey(std::string_view key) {
  // The program's whole path, as the events name it: a suggestion never
  // covers more programs than the ones it was counted from, so a bare name
  // (which would match a program of that name anywhere) or a path no rule
  // can name literally gives none.
  if (!key.starts_with('/') || key.ends_with('/') || LiteralRuleText::wildcardIn(key) ||
      PolicyValidation::proposedPathError(key)) {
    return std::nullopt;
  }
  for (const std::string& ch : GraphemeClusters(key)) {
    if (!PolicyValidation::isAllowedAppChar(ch)) return std::nullopt;
  }
  return std::string(key);
}

bool PolicyViewModel::addSmartOptimizeRule(const std::string& globPath) {
  // Only the folder's own name before the trailing "/**" may be taken: a
  // wildcard in it would quiet other folders too.
  const std::string_view folder = std::string_view(globPath).substr(0, globPath.ends_with("/**") ? globPath.size() - 3 : globPath.size());
  if (LiteralRuleText::wildcardIn(folder) || LiteralRuleText::unnameableIn(folder, LiteralRuleText::RuleKind::file) ||
      NameNotText::holdsReplaced(folder) || PolicyValidation::proposedPathError(folder)) {
    return false;
  }
  FileRule r;
  r.id = LocalPolicy::newUserRuleId();
  r.path = globPath;
  r.operation = FileOperation::any;
  r.action = RuleAction::allow;
  r.noEvent = true;
  r.enabled = true;
  r.vendorGroup = kSelfNoiseGroup;
  r.vendorGroupLabel = "Suppress AI agent self-maintenance";
  return addDenyFile(r);  // the plain append, whatever the action
}

bool PolicyViewModel::addSmartOptimizeNetworkRule(const std::string& ipPortProto) {
  std::optional<NetworkNoiseKey> parsed = parseNetworkNoiseKey(ipPortProto);
  if (!parsed) return false;
  NetworkRule r;
  r.id = LocalPolicy::newUserRuleId();
  r.action = RuleAction::allow;
  r.noEvent = true;
  r.enabled = true;
  r.destinations = {Destination::make(DestKind::ip, parsed->host, parsed->port, parsed->port, parsed->proto)};
  r.matchLoopback = true;
  r.vendorGroup = kSelfNoiseGroup;
  r.vendorGroupLabel = "Suppress AI agent self-traffic";
  return addAllowNetwork(r, std::nullopt, false);
}

bool PolicyViewModel::addSmartOptimizeProcessRule(const std::string& binaryPath) {
  std::optional<std::string> name = parseProcessNoiseKey(binaryPath);
  if (!name) return false;
  ProcessRule r;
  r.id = LocalPolicy::newUserRuleId();
  r.agent = "*";
  r.app = *name;
  r.action = RuleAction::allow;
  r.noEvent = true;
  r.enabled = true;
  r.vendorGroup = kSelfNoiseGroup;
  r.vendorGroupLabel = "Suppress AI agent self-launch";
  if (PolicyValidation::validationError(r)) return false;
  return addAllowProcess(r, std::nullopt, false);
}

}  // namespace vantorell::menu
