/*
 * Finds enabled deny rules that an earlier allow rule keeps from deciding, and words the finding
 * for the user. File patterns are split into tokens and compared by PatternCover's automaton,
 * network destinations by protocol, port range and address, and programs by a plain test for a
 * match-all rule. Rules are read in list order, as the first match decides, and results are keyed
 * by the deny rule's id for RuleShadowText to look up. A doubtful case counts as not covered, so
 * it gets no mark. An empty map can also mean that the edition or grammar isn't analysed.
 */
#include "VantorellMenu/Models/RuleShadowing.h"

#include <functional>

#include "VantorellMenu/Models/PolicyTestSimulator.h"

namespace vantorell::menu {
namespace {

using TK = PatternCover::Token::Kind;

// The common scan: each enabled deny rule against the first enabled earlier
// rule that covers it; a finding only when that rule allows.
template <class Rule>
RuleShadowMap Scan(const std::vector<Rule>& rules, const std::function<std::string(const Rule&)>& text,
                   const std::function<bool(size_t j, size_t i)>& covers, const std::atomic<bool>* stop = nullptr) {
  RuleShadowMap out;
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& r = rules[i];
    if (!r.enabled || r.action != RuleAction::deny) continue;
    for (size_t j = 0; j < i; ++j) {
      // A stopped scan returns what it has found so far, so the caller must not take that map as
      // complete.
      if (stop && stop->load(std::memory_order_relaxed)) return out;
      const Rule& c = rules[j];
      if (!c.enabled || !covers(j, i)) continue;
      if (c.action == RuleAction::allow) {
        std::optional<std::string> label;
        if (c.groupKey()) label = c.vendorGroupLabel;
        // Keyed by id: of two marked rules with the same id, the later one's finding stays.
        out.insert_or_assign(r.id, RuleShadow{c.id, text(c), label, {}});
      }
      // Stops at the first covering rule whatever its action. In the order deny A, allow B, deny
      // C, where A and B both cover C, A decides first and blocks, so C gets no mark.
      break;
    }
  }
  return out;
}

// "/Volumes/ab" does not lie on "/Volumes/a", though it begins with it; "/Volumes/a/b" does. An
// empty `outer` matches everything.
bool LiesOn(std::string_view inner, std::string_view outer) {
  // `outer` lies on `inner`'s path: inner begins with outer at a "/" boundary.
  return inner.starts_with(outer) &&
         (outer.empty() || outer.ends_with('/') || inner.size() == outer.size() || inner[outer.size()] == '/');
}

}  // namespace

std::optional<std::vector<PatternCover::Token>> PatternCover::tokens(std::string_view p) {
  if (p.find('?') != std::string_view::npos) return std::nullopt;
  std::vector<Token> out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size();) {
    if (p[i] != '*') {
      out.push_back({TK::lit, static_cast<uint8_t>(p[i])});
      ++i;
      continue;
    }
    // A run of stars is taken as a whole. One star stays within a name; two or more between
    // slashes are folders; any other longer run is anyRun.
    size_t end = i;
    while (end < p.size() && p[end] == '*') ++end;
    if (end - i == 1) {
      out.push_back({TK::star, 0});
    } else if (i > 0 && p[i - 1] == '/' && end < p.size() && p[end] == '/') {
      out.push_back({TK::folders, 0});
      ++end;
    } else {
      out.push_back({TK::anyRun, 0});
    }
    i = end;
  }
  return out;
}

// Turns the covering pattern into bit sets. Position x means that the first x tokens are matched,
// so there is one position more than tokens: 64 tokens need 65 bits and so two words. Bit x in a
// set describes the token that leaves position x.
PatternCover::Automaton::Automaton(const std::vector<Token>& a)
    : size_(a.size()), words_(a.size() / 64 + 1) {
  starLoop_.assign(words_, 0);
  anyLoop_.assign(words_, 0);
  folders_.assign(words_, 0);
  wildcard_.assign(words_, 0);
  // -1 marks a byte the pattern doesn't use. Only bytes that do occur get a bit set in `literal_`.
  literalIndex_.fill(-1);
  for (size_t x = 0; x < a.size(); ++x) {
    const uint64_t bit = uint64_t{1} << (x % 64);
    const size_t w = x / 64;
    switch (a[x].kind) {
      case TK::lit: {
        int16_t& index = literalIndex_[a[x].byte];
        if (index < 0) {
          index = static_cast<int16_t>(literal_.size());
          literal_.emplace_back(words_, 0);
        }
        literal_[static_cast<size_t>(index)][w] |= bit;
        break;
      }
      case TK::star: starLoop_[w] |= bit; break;
      case TK::anyRun: anyLoop_[w] |= bit; break;
      case TK::folders: folders_[w] |= bit; break;
    }
    if (a[x].kind != TK::lit) wildcard_[w] |= bit;
  }
}

// Moves every position on by one, carrying across words: bit 63 of one word becomes bit 0 of the
// next. The result is added to what `into` holds. The two must be different objects, as the carry
// is read from `from` after `into` is written.
void PatternCover::Automaton::shiftInto(const Bits& from, Bits& into) const {
  uint64_t carry = 0;
  for (size_t w = 0; w < words_; ++w) {
    into[w] |= (from[w] << 1) | carry;
    carry = from[w] >> 63;
  }
}

void PatternCover::Automaton::closeOverWildcards(Bits& d, Bits& scratch) const {
  // A wildcard may match nothing, so its position also stands for the next
  // one; wildcards can follow each other ("/**/*"), hence the repeat.
  for (;;) {
    for (size_t w = 0; w < words_; ++w) scratch[w] = d[w] & wildcard_[w];
    uint64_t carry = 0;
    bool grew = false;
    for (size_t w = 0; w < words_; ++w) {
      const uint64_t add = (scratch[w] << 1) | carry;
      carry = scratch[w] >> 63;
      if ((add & ~d[w]) != 0) grew = true;
      d[w] |= add;
    }
    if (!grew) return;
  }
}

bool PatternCover::Automaton::covers(const std::vector<Token>& b) const {
  // d: positions reached; inside: "/**/" positions that have taken tokens
  // and end only on a "/" (or a "/**/") of b: no longer free to match
  // nothing.
  Bits d(words_, 0), inside(words_, 0), next(words_, 0), nextInside(words_, 0), moved(words_, 0), scratch(words_, 0);
  d[0] = 1;
  closeOverWildcards(d, scratch);
  for (const Token& t : b) {
    const bool slash = (t.kind == TK::lit && t.byte == '/') || t.kind == TK::folders;
    const bool withinName = (t.kind == TK::lit && t.byte != '/') || t.kind == TK::star;
    const Bits* literal = nullptr;
    if (t.kind == TK::lit && literalIndex_[t.byte] >= 0) literal = &literal_[static_cast<size_t>(literalIndex_[t.byte])];
    bool alive = false;
    for (size_t w = 0; w < words_; ++w) {
      const uint64_t folders = (d[w] & folders_[w]) | inside[w];
      // Positions that take the token and move on ...
      moved[w] = (literal ? d[w] & (*literal)[w] : 0) | (slash ? folders : 0);
      // ... and those that take it and stay.
      next[w] = (d[w] & anyLoop_[w]) | (withinName ? d[w] & starLoop_[w] : 0);
      nextInside[w] = folders;
    }
    shiftInto(moved, next);
    // Must follow the shift, so that positions just reached can also skip the wildcards after
    // them.
    closeOverWildcards(next, scratch);
    for (size_t w = 0; w < words_; ++w) alive = alive || next[w] != 0 || nextInside[w] != 0;
    if (!alive) return false;
    d.swap(next);
    inside.swap(nextInside);
  }
  // All of b is used up, so it is covered only if the position after the last token was reached.
  return (d[size_ / 64] >> (size_ % 64)) & 1;
}

// Folds the pattern both ways and builds each automaton once, as a scan compares one pattern with
// many others. A folding that has no tokens gets no automaton.
PatternCover::Prepared PatternCover::prepare(std::string_view pattern) {
  Prepared p{tokens(PathGrammar::fold(pattern, FoldVariant::caseInsensitive)),
             tokens(PathGrammar::fold(pattern, FoldVariant::caseSensitive)), std::nullopt, std::nullopt};
  if (p.ci) p.ciAutomaton.emplace(*p.ci);
  if (p.cs) p.csAutomaton.emplace(*p.cs);
  return p;
}

namespace {

// Literal heads and tails must agree token for token: a cheap refusal
// before the automaton runs.
bool EndsAgree(const std::vector<PatternCover::Token>& a, const std::vector<PatternCover::Token>& b) {
  size_t head = 0;
  for (; head < a.size() && a[head].kind == TK::lit; ++head) {
    if (head >= b.size() || b[head] != a[head]) return false;
  }
  // A pattern of literals alone covers only itself. The loop has compared each of its tokens, so
  // equal length settles it.
  if (head == a.size()) return a.size() == b.size();
  // Here `a` holds a wildcard, which stops this loop before it runs into the head.
  for (size_t tail = 0; tail < a.size() && a[a.size() - 1 - tail].kind == TK::lit; ++tail) {
    if (tail >= b.size() || b[b.size() - 1 - tail] != a[a.size() - 1 - tail]) return false;
  }
  return true;
}

}  // namespace

bool PatternCover::coversTokens(const std::vector<Token>& a, const std::vector<Token>& b) {
  return EndsAgree(a, b) && Automaton(a).covers(b);
}

// Both foldings must agree, so the answer holds on volumes of either kind. The tests for tokens
// come first because the automata exist only where tokens do, and the cheap end checks run before
// the costly ones.
bool PatternCover::covers(const Prepared& a, const Prepared& b) {
  if (!a.ci || !a.cs || !b.ci || !b.cs) return false;
  return EndsAgree(*a.ci, *b.ci) && EndsAgree(*a.cs, *b.cs) && a.ciAutomaton->covers(*b.ci) &&
         a.csAutomaton->covers(*b.cs);
}

// Tells whether every mounted volume the pattern may reach has a known kind. With no mounts listed
// there is nothing to go by, so the answer is false.
bool VolumeReach::allKnown(std::string_view pattern, const std::vector<VolumeMount>& mounts) {
  if (mounts.empty()) return false;
  std::string_view base = pattern;
  if (size_t star = pattern.find('*'); star != std::string_view::npos) {
    size_t slash = pattern.substr(0, star).rfind('/');
    base = slash == std::string_view::npos ? std::string_view() : pattern.substr(0, slash + 1);
  }
  const std::string foldedBase = PathGrammar::fold(base, FoldVariant::caseInsensitive);
  for (const VolumeMount& m : mounts) {
    const std::string mp = PathGrammar::fold(m.mountPoint, FoldVariant::caseInsensitive);
    // A mount matters when it holds the base or lies beneath it. Both sides are folded without
    // regard to case, so a mount spelt in another case still counts.
    if (!LiesOn(foldedBase, mp) && !LiesOn(mp, foldedBase)) continue;
    // The root's kind comes from the lookup, not from its own record.
    const VolumeKind kind = m.mountPoint == "/" ? VolumeLookup::kind("/", mounts) : m.kind;
    if (kind == VolumeKind::unknown) return false;
  }
  return true;
}

std::optional<uint32_t> RuleShadowing::strictIPv4(std::string_view text) {
  uint32_t value = 0;
  int parts = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // At most three digits pass, so `n` stays below 1000 and can't overflow.
    if (part.empty() || part.size() > 3 || ++parts > 4) return std::nullopt;
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    unsigned n = 0;
    for (char ch : part) {
      if (ch < '0' || ch > '9') return std::nullopt;
      n = n * 10 + unsigned(ch - '0');
    }
    if (n > 255) return std::nullopt;
    value = (value << 8) | n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return value;
}

std::optional<RuleShadowing::CidrV4> RuleShadowing::strictCidrV4(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view bits = text.substr(slash + 1);
  if (bits.find('/') != std::string_view::npos || bits.empty() || bits.size() > 2) return std::nullopt;
  int prefix = 0;
  for (char ch : bits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    prefix = prefix * 10 + (ch - '0');
  }
  if (prefix > 32) return std::nullopt;
  auto net = strictIPv4(text.substr(0, slash));
  if (!net) return std::nullopt;
  return CidrV4{*net, prefix};
}

// Prefix 24 gives (1 << 8) - 1 = 255, inverted to 0xFFFFFF00. Prefix 0 is answered first because
// shifting a 32-bit value by 32 is undefined.
uint32_t RuleShadowing::mask(int prefix) {
  if (prefix <= 0) return 0;
  if (prefix >= 32) return 0xFFFFFFFFu;
  return ~((1u << (32 - prefix)) - 1u);
}

namespace {

// A destination with its address read once: a scan compares every
// destination of a deny rule with every one of each rule above it.
struct ParsedDestination {
  // Borrowed: the rule's destination must outlive this object and stay where it is.
  const Destination* d = nullptr;
  std::optional<RuleShadowing::CidrV4> cidr;  // kind cidr, strictly formed
  std::optional<uint32_t> ip;                 // kind ip, strictly formed
  bool v6Host = false;                        // kind host, an IPv6 literal

  explicit ParsedDestination(const Destination& dest) : d(&dest) {
    if (dest.kind == DestKind::cidr) cidr = RuleShadowing::strictCidrV4(dest.value);
    if (dest.kind == DestKind::ip) ip = RuleShadowing::strictIPv4(dest.value);
    if (dest.kind == DestKind::host) v6Host = PolicyTestSimulator::isV6String(dest.value);
  }
};

// True when `pd` takes everything `pe` takes. Protocol and ports are checked first, then the
// address by the pair of kinds.
bool Covers(const ParsedDestination& pd, const ParsedDestination& pe) {
  const Destination &d = *pd.d, &e = *pe.d;
  if (d.proto != NetProto::any && d.proto != e.proto) return false;
  // Ports 0 to 0 stand for all ports. A range of 80-443 covers 443-443 but not all ports.
  const bool dAll = d.portLo == 0 && d.portHi == 0, eAll = e.portLo == 0 && e.portHi == 0;
  if (!dAll) {
    if (eAll) return false;
    if (!(d.portLo <= e.portLo && e.portHi <= d.portHi)) return false;
  }
  if (d.kind == DestKind::cidr && e.kind == DestKind::cidr) {
    if (!pd.cidr || !pe.cidr || pe.cidr->prefix < pd.cidr->prefix) return false;
    const uint32_t m = RuleShadowing::mask(pd.cidr->prefix);
    return (pd.cidr->network & m) == (pe.cidr->network & m);
  }
  if (d.kind == DestKind::cidr && e.kind == DestKind::ip) {
    if (!pd.cidr || !pe.ip) return false;
    const uint32_t m = RuleShadowing::mask(pd.cidr->prefix);
    return (pd.cidr->network & m) == (*pe.ip & m);
  }
  // Comparing text is enough because the strict form has one spelling per address. An address that
  // isn't strictly formed covers nothing, not even its equal.
  if (d.kind == DestKind::ip && e.kind == DestKind::ip) return d.value == e.value && pd.ip.has_value();
  // Host names must be the same text, case included, and an IPv6 literal is left undecided.
  if (d.kind == DestKind::host && e.kind == DestKind::host) return d.value == e.value && !pd.v6Host;
  // Other pairs, such as a host name against an address, count as not covered.
  return false;
}

}  // namespace

bool RuleShadowing::destination(const Destination& d, const Destination& e) {
  return Covers(ParsedDestination(d), ParsedDestination(e));
}

std::string RuleShadowing::destinationText(const Destination& d) {
  std::string out = d.value + ":";
  if (d.portLo == 0 && d.portHi == 0) {
    out += "any";
  } else if (d.portLo == d.portHi) {
    out += std::to_string(d.portLo);
  } else {
    out += std::to_string(d.portLo) + "-" + std::to_string(d.portHi);
  }
  if (d.proto == NetProto::tcp) out += "/tcp";
  if (d.proto == NetProto::udp) out += "/udp";
  return out;
}

std::string RuleShadowing::coveringText(const NetworkRule& r) {
  if (r.destinations.empty()) return r.id;
  std::string out = r.id + " (" + destinationText(r.destinations.front());
  if (r.destinations.size() > 1) out += " and " + std::to_string(r.destinations.size() - 1) + " more";
  return out + ")";
}

// A pattern of spaces and tabs alone counts as none.
bool RuleShadowing::argvPatternIsEmpty(const std::optional<std::string>& argv) {
  return !argv || argv->find_first_not_of(" \t") == std::string::npos;
}

bool RuleShadowing::fileAnalysed(const MatchGrammar& grammar, Edition edition) {
  return edition == Edition::personal && grammar.mode == MatchGrammar::Mode::perVolume && !grammar.mounts.empty();
}

// Returns an empty map if stopped while preparing, and a partial one if stopped during the scan.
RuleShadowMap RuleShadowing::file(const std::vector<FileRule>& rules, const MatchGrammar& grammar, Edition edition,
                                  const std::atomic<bool>* stop) {
  if (!fileAnalysed(grammar, edition)) return {};
  std::vector<PatternCover::Prepared> prepared;
  prepared.reserve(rules.size());
  for (const FileRule& r : rules) {
    if (stop && stop->load(std::memory_order_relaxed)) return {};
    // Disabled rules are prepared too, so an index into `prepared` matches the same index into
    // `rules`.
    prepared.push_back(PatternCover::prepare(r.path));
  }
  // Reads and changes are decided apart: for each the deny covers, the
  // first enabled earlier rule that covers its pattern and that operation
  // decides it. An allow that takes reads first (a read allow of a wider
  // folder) leaves a deny of any operation deciding changes only, and the
  // mark says so.
  RuleShadowMap out;
  std::vector<int8_t> covered;  // per earlier rule of the one scanned: -1 not asked yet
  for (size_t i = 0; i < rules.size(); ++i) {
    const FileRule& b = rules[i];
    if (!b.enabled || b.action != RuleAction::deny) continue;
    // The same pair can be asked about for reads and again for changes; the remembered answer
    // saves a second run of the automata.
    covered.assign(i, -1);
    std::optional<bool> reach;
    auto covers = [&](size_t j) {
      if (covered[j] < 0) {
        bool c = PatternCover::covers(prepared[j], prepared[i]);
        // The volumes depend on the deny rule alone, so they are looked up at most once for it,
        // and only after a pattern covers it. The next line reads `reach` only when `c` is true,
        // when it is sure to be set.
        if (c && !reach) reach = VolumeReach::allKnown(b.path, grammar.mounts);
        covered[j] = c && *reach ? 1 : 0;
      }
      return covered[j] == 1;
    };
    std::vector<FileOperation> ops;
    if (b.operation == FileOperation::any) ops = {FileOperation::read, FileOperation::modify};
    else ops = {b.operation};
    std::optional<size_t> first;
    std::vector<FileOperation> taken;
    for (FileOperation op : ops) {
      for (size_t j = 0; j < i; ++j) {
        if (stop && stop->load(std::memory_order_relaxed)) return out;
        const FileRule& a = rules[j];
        // The pattern test stands last because it costs the most.
        if (!a.enabled || (a.operation != FileOperation::any && a.operation != op) || !covers(j)) continue;
        if (a.action == RuleAction::allow) {
          taken.push_back(op);
          if (!first) first = j;
        }
        break;
      }
    }
    if (!first) continue;
    const FileRule& c = rules[*first];
    std::optional<std::string> label;
    if (c.groupKey()) label = c.vendorGroupLabel;
    std::string onlyFor;
    // Set only when a deny of any operation loses one of the two. A deny of reads alone that loses
    // its reads has lost everything and keeps this empty.
    if (taken.size() < ops.size()) onlyFor = taken.front() == FileOperation::read ? "reads" : "changes";
    out.insert_or_assign(b.id, RuleShadow{c.id, c.path, label, std::move(onlyFor)});
  }
  return out;
}

// An earlier rule counts as covering when its app pattern has no character other than "*" and its
// argument pattern is blank. The deny rule's own patterns don't matter then. Narrower patterns
// aren't compared, so a deny below one gets no mark.
RuleShadowMap RuleShadowing::process(const std::vector<ProcessRule>& rules, const MatchGrammar& grammar,
                                     Edition edition) {
  if (edition != Edition::personal || grammar.mode == MatchGrammar::Mode::legacyRegex) return {};
  return Scan<ProcessRule>(
      rules, [](const ProcessRule& r) { return r.app; },
      [&](size_t j, size_t) {
        const ProcessRule& a = rules[j];
        return argvPatternIsEmpty(a.argvPattern) && a.app.find_first_not_of('*') == std::string::npos;
      });
}

bool RuleShadowing::networkAnalysed(Edition edition) { return edition == Edition::personal; }

RuleShadowMap RuleShadowing::network(const std::vector<NetworkRule>& rules, Edition edition,
                                     const std::atomic<bool>* stop) {
  if (!networkAnalysed(edition)) return {};
  // Parsed once for all pairs. The entries point into `rules`, which stays unchanged during the
  // scan.
  std::vector<std::vector<ParsedDestination>> parsed(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    parsed[i].reserve(rules[i].destinations.size());
    for (const Destination& d : rules[i].destinations) parsed[i].emplace_back(d);
  }
  return Scan<NetworkRule>(
      rules, [](const NetworkRule& r) { return coveringText(r); },
      [&](size_t j, size_t i) {
        const NetworkRule &a = rules[j], &b = rules[i];
        // A deny without destinations is never marked, and one that also matches loopback needs an
        // allow that does too.
        if (b.destinations.empty() || (b.matchLoopback && !a.matchLoopback)) return false;
        for (const ParsedDestination& e : parsed[i]) {
          bool covered = false;
          // One destination above must cover the whole of `e`; parts aren't added up. Ports 80-100
          // and 101-200 together don't count as covering 80-200.
          for (const ParsedDestination& d : parsed[j]) {
            if (Covers(d, e)) {
              covered = true;
              break;
            }
          }
          if (!covered) return false;
        }
        return true;
      },
      stop);
}

std::string_view RuleShadowText::noun(Subject s) {
  switch (s) {
    case Subject::file: return "file";
    case Subject::process: return "program";
    case Subject::network: break;
  }
  return "destination";
}

// A non-empty `onlyFor` means the deny still decides the other operation, so the text must not say
// that it never applies.
std::string RuleShadowText::note(const RuleShadow& shadow, Subject subject) {
  if (!shadow.onlyFor.empty()) {
    std::string out = "Decides nothing for " + shadow.onlyFor + ". The allow rule \xE2\x80\x9C" + shadow.coveringText +
                      "\xE2\x80\x9D";
    if (shadow.coveringGroupLabel) out += " in \xE2\x80\x9C" + *shadow.coveringGroupLabel + "\xE2\x80\x9D";
    out += " above it covers every " + std::string(noun(subject)) + " this rule covers for " + shadow.onlyFor +
           ", and the first matching rule decides. To make this rule block " + shadow.onlyFor +
           " too, drag it above that rule, or narrow or turn off that allow.";
    return out;
  }
  std::string out = "Never applies. The allow rule \xE2\x80\x9C" + shadow.coveringText + "\xE2\x80\x9D";
  if (shadow.coveringGroupLabel) out += " in \xE2\x80\x9C" + *shadow.coveringGroupLabel + "\xE2\x80\x9D";
  out += " above it covers every ";
  out += noun(subject);
  out +=
      " this rule covers, and the first matching rule decides. To make this rule block, drag it above that rule, or "
      "narrow or turn off that allow.";
  return out;
}

// None when the rule has no finding, which rowHelp then turns into the plain help text.
std::optional<std::string> RuleShadowText::note(const std::string& ruleId, const RuleShadowMap& map,
                                                Subject subject) {
  auto it = map.find(ruleId);
  if (it == map.end()) return std::nullopt;
  return note(it->second, subject);
}

std::string RuleShadowText::rowHelp(const std::string& help, const std::optional<std::string>& n) {
  return n ? help + "\n\n" + *n : help;
}

// `inPart` picks the wording and isn't shown as a number. With count 3 and inPart 1, the text
// speaks of "all or part" for all three, which holds for the fully covered ones as well.
std::string RuleShadowText::groupNote(size_t count, size_t inPart) {
  if (inPart > 0) {
    return count == 1 ? "1 rule in this group decides nothing for all or part of what it covers: an allow rule above "
                        "it takes that first. Expand the group to see which."
                      : std::to_string(count) +
                            " rules in this group decide nothing for all or part of what they cover: allow rules "
                            "above them take that first. Expand the group to see which.";
  }
  if (count == 1) {
    return "1 rule in this group never applies: an allow rule above it covers it. Expand the group to see which.";
  }
  return std::to_string(count) +
         " rules in this group never apply: allow rules above them cover them. Expand the group to see which.";
}

}  // namespace vantorell::menu
