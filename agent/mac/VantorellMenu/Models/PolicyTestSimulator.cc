/*
 * Answers which rule would decide a file access, a command or a network destination typed by the
 * user, without performing any of them. Each simulation walks its rules in list order, skips
 * disabled ones and returns the first match with its index, id and action; no value means that no
 * rule was hit or the input could not be tested. File and process matching is handed to the
 * grammar the caller passes in, while network input is first split into host and port and then
 * compared here with each destination.
 */
#include "VantorellMenu/Models/PolicyTestSimulator.h"

#include <QChar>
#include <algorithm>
#include <charconv>

#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Utilities/UnicodeText.h"
#include "shared/json/utf8.h"

namespace vantorell::menu {
namespace {

// Spaces, tabs and the other space separators, but never line breaks.
bool IsTrimmedSpace(uint32_t cp) {
  // Tab needs its own test because Unicode classes it as a control character, not as a space
  // separator.
  if (cp == '\t') return true;
  return QChar::category(static_cast<char32_t>(cp)) == QChar::Separator_Space;
}

std::string_view TrimSpaces(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    uint32_t cp = 0;
    size_t len = json::DecodeUtf8(s, start, &cp);
    if (len == 0 || !IsTrimmedSpace(cp)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Steps back over continuation bytes to the start of the last character: a no-break space is
    // C2 A0, so the step goes from A0 to C2. The decoded length must then reach exactly to end, or
    // a malformed tail would be cut.
    size_t back = end - 1;
    while (back > start && (static_cast<uint8_t>(s[back]) & 0xC0) == 0x80) --back;
    uint32_t cp = 0;
    size_t len = json::DecodeUtf8(s, back, &cp);
    if (len == 0 || back + len != end || !IsTrimmedSpace(cp)) break;
    end = back;
  }
  return s.substr(start, end - start);
}

// Decimal with an optional sign, 0 to 65535 ("-0" reads as 0).
std::optional<int> PortNumber(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    // from_chars takes no plus sign, so it is removed here. The digit test that follows keeps
    // "+-0" from reading as 0.
    s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  }
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0 || v > 65535) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

bool PolicyTestSimulator::operationMatches(FileOperation rule, FileOperation requested) {
  // A request for any also meets rules limited to read or modify, so its hit may cover just one of
  // the two; only read against modify fails.
  return rule == FileOperation::any || requested == FileOperation::any || rule == requested;
}

bool PolicyTestSimulator::fileRuleMatches(const FileRule& rule, std::string_view path, const Grammar& grammar) {
  if (grammar.mode == Grammar::Mode::legacyRegex) return LegacyGlobMatch(rule.path, path);
  return PathGrammar::ruleMatches(rule.path, path, grammar.kindOf(path), rule.action == RuleAction::deny);
}

bool PolicyTestSimulator::processRuleMatches(const ProcessRule& rule, std::string_view token,
                                             const Grammar& grammar) {
  if (grammar.mode == Grammar::Mode::legacyRegex) return LegacyGlobMatch(rule.app, token);
  // An empty app matches every program, but only outside legacy mode, where the pattern has
  // already gone to the glob matcher.
  if (rule.app.empty()) return true;
  // Programs are matched on the root volume's kind whatever the token names.
  return PathGrammar::processRuleMatches(rule.app, token, grammar.kindOf("/"), rule.action == RuleAction::deny);
}

std::optional<PolicyTestSimulator::Hit> PolicyTestSimulator::simulateFile(const std::vector<FileRule>& rules,
                                                                          std::string_view path,
                                                                          FileOperation operation,
                                                                          const Grammar& grammar) {
  if (path.empty()) return std::nullopt;
  for (size_t i = 0; i < rules.size(); ++i) {
    const FileRule& r = rules[i];
    if (!r.enabled) continue;
    if (operationMatches(r.operation, operation) && fileRuleMatches(r, path, grammar)) {
      // The index counts disabled rules too, so it points into the caller's list: with rule 0
      // disabled and rule 1 matching, it is 1.
      return Hit{static_cast<int64_t>(i), r.id, r.action};
    }
  }
  return std::nullopt;
}

std::optional<PolicyTestSimulator::Hit> PolicyTestSimulator::simulateProcess(const std::vector<ProcessRule>& rules,
                                                                             std::string_view command,
                                                                             const Grammar& grammar) {
  if (command.empty()) return std::nullopt;
  // The first word: split once at " " (tabs do not separate), empty pieces
  // left out; a command of spaces only is tested whole.
  std::string_view token = command;
  // "  git status" gives first = 2 and the token "git"; a path such as /usr/bin/git stays whole.
  const size_t first = command.find_first_not_of(' ');
  if (first != std::string_view::npos) {
    std::string_view rest = command.substr(first);
    token = rest.substr(0, rest.find(' '));
  }
  for (size_t i = 0; i < rules.size(); ++i) {
    const ProcessRule& r = rules[i];
    if (r.enabled && processRuleMatches(r, token, grammar)) return Hit{static_cast<int64_t>(i), r.id, r.action};
  }
  return std::nullopt;
}

// Accepts "[::1]:443" as host ::1 with port 443, "example.com:443" as host and port, and a bare
// host without a port. Brackets must hold a colon, so "[localhost]:80" is refused, as is a port
// that is present but empty or out of range.
std::optional<PolicyTestSimulator::ParsedHostPort> PolicyTestSimulator::parseHostPort(std::string_view input) {
  const std::string_view s = TrimSpaces(input);
  if (s.empty()) return std::nullopt;
  if (s.front() == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view host = s.substr(1, close - 1);
    if (host.empty() || host.find(':') == std::string_view::npos) return std::nullopt;
    const std::string_view rest = s.substr(close + 1);
    if (rest.empty()) return ParsedHostPort{std::string(host), std::nullopt, true};
    if (rest.front() != ':') return std::nullopt;
    auto port = PortNumber(rest.substr(1));
    if (!port) return std::nullopt;
    return ParsedHostPort{std::string(host), port, true};
  }
  const size_t colons = static_cast<size_t>(std::count(s.begin(), s.end(), ':'));
  // Two or more colons without brackets leave no sure place for a port, so "::1:443" is kept whole
  // as an address.
  if (colons >= 2) return ParsedHostPort{std::string(s), std::nullopt, true};
  if (colons == 0) return ParsedHostPort{std::string(s), std::nullopt, false};
  const size_t colon = s.find(':');
  const std::string_view host = s.substr(0, colon);
  auto port = PortNumber(s.substr(colon + 1));
  if (host.empty() || !port) return std::nullopt;
  return ParsedHostPort{std::string(host), port, false};
}

bool PolicyTestSimulator::isLoopbackHost(std::string_view host) {
  const std::string lower = FullLowercase(host);
  return lower == "127.0.0.1" || lower == "::1" || lower == "localhost";
}

bool PolicyTestSimulator::destPortMatches(const Destination& d, std::optional<int> port) {
  // A range of 0 to 0 stands for every port. Any other range includes both ends and needs a port
  // in the input, so "example.com" alone cannot match 443 to 443.
  if (d.portLo == 0 && d.portHi == 0) return true;
  return port && d.portLo <= *port && *port <= d.portHi;
}

std::optional<DestKind> PolicyTestSimulator::destValueMatches(const Destination& d, std::string_view host) {
  switch (d.kind) {
    case DestKind::cidr:
      if (cidrV4Contains(d.value, host)) return DestKind::cidr;
      break;
    case DestKind::ip:
      if (d.value == host) return DestKind::ip;
      break;
    case DestKind::host:
      if (EqualIgnoringCase(d.value, host)) return DestKind::host;
      break;
  }
  return std::nullopt;
}

bool PolicyTestSimulator::cidrV4Contains(std::string_view cidr, std::string_view ip) {
  const size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view bits = cidr.substr(slash + 1);
  long long prefix = -1;
  {
    std::string_view b = bits;
    if (!b.empty() && b.front() == '+') b.remove_prefix(1);
    auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), prefix);
    if (b.empty() || ec != std::errc() || end != b.data() + b.size()) return false;
  }
  if (prefix < 0 || prefix > 32) return false;
  auto net = Ipv4ToUInt32(cidr.substr(0, slash));
  auto addr = Ipv4ToUInt32(ip);
  if (!net || !addr) return false;
  // Must come before the mask, since shifting a 32-bit value by 32 is undefined. It follows the
  // address checks, so even "/0" needs a host that reads as IPv4.
  if (prefix == 0) return true;
  const uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1u);
  return ((*net ^ *addr) & mask) == 0;
}

// Before a slash one colon is enough; without a slash two are needed, because "example.com:443"
// has one and is no IPv6 address.
bool PolicyTestSimulator::isV6String(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) return text.substr(0, slash).find(':') != std::string_view::npos;
  return std::count(text.begin(), text.end(), ':') >= 2;
}

std::optional<PolicyTestSimulator::NetHit> PolicyTestSimulator::simulateNetwork(
    const std::vector<NetworkRule>& rules, std::string_view hostPort) {
  const auto parsed = parseHostPort(hostPort);
  if (!parsed || parsed->isV6) return std::nullopt;
  const bool loopback = isLoopbackHost(parsed->host);
  for (size_t i = 0; i < rules.size(); ++i) {
    const NetworkRule& r = rules[i];
    // A loopback host is tested only against rules that set matchLoopback; the others are passed
    // over, and a later rule may still decide.
    if (!r.enabled || (!r.matchLoopback && loopback)) continue;
    for (const Destination& d : r.destinations) {
      if (isV6String(d.value) || !destPortMatches(d, parsed->port)) continue;
      if (auto kind = destValueMatches(d, parsed->host)) {
        // The last value tells the caller that the match was by host name, not by address or CIDR
        // range.
        return NetHit{static_cast<int64_t>(i), r.id, r.action, *kind == DestKind::host};
      }
    }
  }
  return std::nullopt;
}

}  // namespace vantorell::menu
