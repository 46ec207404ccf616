// Which local rule a path, a command or a host would hit, predicted without
// the daemon: the first enabled matching rule in list order, as the daemon
// evaluates. Host names are compared literally (the daemon resolves them),
// so a hit through a host name is approximate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/NetworkRule.h"
#include "VantorellMenu/Models/PathGrammar.h"
#include "VantorellMenu/Models/PolicyRules.h"

namespace vantorell::menu {

struct PolicyTestSimulator {
  using Grammar = MatchGrammar;

  struct Hit {
    int64_t index = 0;
    std::string ruleId;
    RuleAction action = RuleAction::allow;
    friend bool operator==(const Hit&, const Hit&) = default;
  };
  struct NetHit {
    int64_t index = 0;
    std::string ruleId;
    RuleAction action = RuleAction::allow;
    bool approximate = false;  // matched through a host name
    friend bool operator==(const NetHit&, const NetHit&) = default;
  };
  struct ParsedHostPort {
    std::string host;
    std::optional<int> port;
    bool isV6 = false;
    friend bool operator==(const ParsedHostPort&, const ParsedHostPort&) = default;
  };

  static std::optional<Hit> simulateFile(const std::vector<FileRule>& rules, std::string_view path,
                                         FileOperation operation, const Grammar& grammar);
  static std::optional<Hit> simulateProcess(const std::vector<ProcessRule>& rules, std::string_view command,
                                            const Grammar& grammar);
  static std::optional<NetHit> simulateNetwork(const std::vector<NetworkRule>& rules, std::string_view hostPort);

  static bool operationMatches(FileOperation rule, FileOperation requested);
  static bool fileRuleMatches(const FileRule& rule, std::string_view path, const Grammar& grammar);
  static bool processRuleMatches(const ProcessRule& rule, std::string_view token, const Grammar& grammar);
  static std::optional<ParsedHostPort> parseHostPort(std::string_view input);
  static bool isLoopbackHost(std::string_view host);
  static bool destPortMatches(const Destination& d, std::optional<int> port);
  static std::optional<DestKind> destValueMatches(const Destination& d, std::string_view host);
  static bool cidrV4Contains(std::string_view cidr, std::string_view ip);
  static bool isV6String(std::string_view text);
};

}  // namespace vantorell::menu
