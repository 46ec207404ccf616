// Deny rules that can never apply because an enabled allow rule above them
// covers everything they cover (the first matching rule decides), or a file
// deny whose reads or changes an allow above takes first, and the warning
// shown on them. Conservative: a "?" wildcard, a grammar without a
// volume table or a volume of unknown kind leaves a rule unreported.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/Edition.h"
#include "VantorellMenu/Models/NetworkRule.h"
#include "VantorellMenu/Models/PathGrammar.h"
#include "VantorellMenu/Models/PolicyRules.h"

namespace vantorell::menu {

struct RuleShadow {
  std::string coveringRuleID;
  std::string coveringText;
  std::optional<std::string> coveringGroupLabel;
  // What the allow takes first when it is only part of what the rule covers
  // ("reads", "changes"); empty when it takes all of it.
  std::string onlyFor;
  friend bool operator==(const RuleShadow&, const RuleShadow&) = default;
};

// Findings by the shadowed rule's id.
using RuleShadowMap = std::map<std::string, RuleShadow>;

// Whether one file pattern matches every path another matches.
struct PatternCover {
  struct Token {
    enum class Kind : uint8_t { lit, star, anyRun, folders };
    Kind kind = Kind::lit;
    uint8_t byte = 0;
    friend bool operator==(const Token&, const Token&) = default;
  };
  // One pattern as a set of positions run over another pattern's tokens, a
  // bit per position, so one token of the other pattern costs a few word
  // operations per 64 positions: inclusion is decided in O(|a|·|b|/64)
  // steps and stops as soon as no position is left.
  class Automaton {
   public:
    explicit Automaton(const std::vector<Token>& pattern);
    // Whether every path `other` matches is matched by the pattern.
    bool covers(const std::vector<Token>& other) const;

   private:
    using Bits = std::vector<uint64_t>;
    void shiftInto(const Bits& from, Bits& into) const;  // into |= from << 1
    void closeOverWildcards(Bits& d, Bits& scratch) const;

    size_t size_ = 0;  // positions before the accepting one
    size_t words_ = 0;
    Bits starLoop_;   // "*": stays on a byte other than "/" or on a "*"
    Bits anyLoop_;    // "**": stays on any token
    Bits folders_;    // "/**/": takes any tokens up to a "/" or a "/**/" of the other, or none
    Bits wildcard_;   // may match nothing
    std::vector<Bits> literal_;
    std::array<int16_t, 256> literalIndex_{};
  };
  struct Prepared {
    std::optional<std::vector<Token>> ci;
    std::optional<std::vector<Token>> cs;
    std::optional<Automaton> ciAutomaton;
    std::optional<Automaton> csAutomaton;
  };

  // Nothing for a pattern holding "?": such patterns are never analysed.
  static std::optional<std::vector<Token>> tokens(std::string_view foldedPattern);
  static Prepared prepare(std::string_view pattern);
  static bool coversTokens(const std::vector<Token>& a, const std::vector<Token>& b);
  static bool covers(const Prepared& a, const Prepared& b);
};

struct VolumeReach {
  // Every volume the pattern can reach is of known kind.
  static bool allKnown(std::string_view pattern, const std::vector<VolumeMount>& mounts);
};

struct RuleShadowing {
  // Whether file rules are analysed at all under this grammar and edition.
  static bool fileAnalysed(const MatchGrammar& grammar, Edition edition);
  static bool networkAnalysed(Edition edition);
  // A set `stop` ends the file and network scans between two pairs of rules,
  // with part of the findings.
  static RuleShadowMap file(const std::vector<FileRule>& rules, const MatchGrammar& grammar, Edition edition,
                            const std::atomic<bool>* stop = nullptr);
  static RuleShadowMap process(const std::vector<ProcessRule>& rules, const MatchGrammar& grammar, Edition edition);
  static RuleShadowMap network(const std::vector<NetworkRule>& rules, Edition edition,
                               const std::atomic<bool>* stop = nullptr);

  static bool destination(const Destination& d, const Destination& e);  // d covers e
  static std::optional<uint32_t> strictIPv4(std::string_view text);
  struct CidrV4 {
    uint32_t network = 0;
    int prefix = 0;
  };
  static std::optional<CidrV4> strictCidrV4(std::string_view text);
  static uint32_t mask(int prefix);
  static std::string destinationText(const Destination& d);
  static std::string coveringText(const NetworkRule& rule);
  static bool argvPatternIsEmpty(const std::optional<std::string>& argvPattern);
};

struct RuleShadowText {
  enum class Subject { file, process, network };
  static std::string_view noun(Subject s);

  static std::string note(const RuleShadow& shadow, Subject subject);
  static std::optional<std::string> note(const std::string& ruleId, const RuleShadowMap& map, Subject subject);
  static std::string rowHelp(const std::string& help, const std::optional<std::string>& note);
  // `inPart` of the `count` are taken first only for part of what they cover.
  static std::string groupNote(size_t count, size_t inPart = 0);
  template <class Rule>
  static std::optional<std::string> groupNote(const std::vector<Rule>& members, const RuleShadowMap& map) {
    size_t n = 0, inPart = 0;
    for (const Rule& r : members) {
      auto it = map.find(r.id);
      if (it == map.end()) continue;
      ++n;
      inPart += it->second.onlyFor.empty() ? 0 : 1;
    }
    if (n == 0) return std::nullopt;
    return groupNote(n, inPart);
  }
};

}  // namespace vantorell::menu
