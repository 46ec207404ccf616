// Which rule a path, program or host hits, and which deny rules never apply.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/PolicyTestSimulator.h"
#include "VantorellMenu/Models/RuleShadowing.h"
#include "support/PatternCoverReference.h"

namespace vantorell::menu {
namespace {

using Sim = PolicyTestSimulator;
using M = MatchGrammar::Mode;

// The operation has no default, because which of reading and changing a rule covers decides most
// of the cases below.
FileRule File(std::string id, std::string path, FileOperation op, RuleAction action, bool enabled = true) {
  FileRule r;
  r.id = std::move(id);
  r.path = std::move(path);
  r.operation = op;
  r.action = action;
  r.enabled = enabled;
  return r;
}

// The rule is for any agent, and without a fourth argument it has no argument pattern, so it
// applies to the program however it is called.
ProcessRule Process(std::string id, std::string app, RuleAction action, std::optional<std::string> argv = {}) {
  ProcessRule r;
  r.id = std::move(id);
  r.agent = "*";
  r.app = std::move(app);
  r.action = action;
  r.argvPattern = std::move(argv);
  return r;
}

// Loopback is left out unless asked for, which is why the "localhost" destination further down
// finds nothing.
NetworkRule Net(std::string id, RuleAction action, std::vector<Destination> destinations, bool loopback = false) {
  NetworkRule r;
  r.id = std::move(id);
  r.action = action;
  r.destinations = std::move(destinations);
  r.matchLoopback = loopback;
  return r;
}

// By default the destination stands for any port and any protocol; tests narrow it only where this
// is the point.
Destination Dest(DestKind kind, std::string value, int lo = 0, int hi = 0, NetProto proto = NetProto::any) {
  return Destination::make(kind, std::move(value), lo, hi, proto);
}

// No volume is listed here, so the matching rests on an assumption. The simulator accepts that;
// the shadow check for file rules does not.
const MatchGrammar kAssumed{M::assumedCiApfs, {}};
// Lists each volume with its kind, which the shadow check for file rules needs before it reports a
// rule.
const MatchGrammar kKnownMounts{M::perVolume,
                                {{"/", VolumeKind::caseSensitive}, {"/System/Volumes/Data", VolumeKind::caseInsensitiveAPFS}}};

TEST(PolicySimulator, FilesFirstEnabledMatchWithOperations) {
  const std::vector<FileRule> rules{File("off", "/a/**", FileOperation::any, RuleAction::deny, false),
                                    File("mod", "/a/**", FileOperation::modify, RuleAction::deny),
                                    File("any", "/A/**", FileOperation::any, RuleAction::allow)};
  // A read passes over the disabled rule and the one for changes and lands on the third, whose
  // capital "A" does not matter here. The index counts the disabled rule too, so it is the place
  // in the full list.
  EXPECT_EQ(Sim::simulateFile(rules, "/a/x", FileOperation::read, kAssumed), (Sim::Hit{2, "any", RuleAction::allow}));
  // Asking for any operation already meets a rule that covers changes alone, so the second rule
  // decides.
  EXPECT_EQ(Sim::simulateFile(rules, "/a/x", FileOperation::any, kAssumed), (Sim::Hit{1, "mod", RuleAction::deny}));
  EXPECT_FALSE(Sim::simulateFile(rules, "", FileOperation::any, kAssumed));
  // Case-sensitive data volume would miss "/A/**"; the legacy grammar ignores case and crosses "/".
  const MatchGrammar csData{M::perVolume, {{"/", VolumeKind::caseSensitive}}};
  EXPECT_FALSE(Sim::simulateFile(rules, "/a/x", FileOperation::read, csData));
  EXPECT_TRUE(Sim::simulateFile({File("l", "/A*", FileOperation::any, RuleAction::deny)}, "/a/b/c",
                                FileOperation::read, MatchGrammar{M::legacyRegex, {}}));
}

TEST(PolicySimulator, ProgramsByFirstWordAndFileName) {
  const std::vector<ProcessRule> rules{Process("curl", "curl", RuleAction::deny), Process("all", "", RuleAction::allow)};
  // Leading spaces are skipped, the text up to the next space is the program, and its file name
  // "curl" is compared with the rule.
  EXPECT_EQ(Sim::simulateProcess(rules, "  /usr/bin/curl -s x", kAssumed)->ruleId, "curl");
  // The word is therefore "curl", a tab and "-s" in one piece, which the first rule does not
  // match.
  EXPECT_EQ(Sim::simulateProcess(rules, "curl\t-s", kAssumed)->ruleId, "all");  // tabs do not separate
  EXPECT_EQ(Sim::simulateProcess(rules, "wget", kAssumed)->ruleId, "all");      // an empty app matches all
  // An empty command is no program, so not even the rule that matches all of them is hit.
  EXPECT_FALSE(Sim::simulateProcess(rules, "", kAssumed));
  // Under per-volume matching, programs use the root volume's kind whatever they name.
  const MatchGrammar rootCs{M::perVolume, {{"/", VolumeKind::caseSensitive}, {"/Volumes/X", VolumeKind::caseInsensitiveAPFS}}};
  // The program lies on a volume that ignores case, but the root volume does not, so "CURL" fails
  // to match "curl".
  EXPECT_EQ(Sim::simulateProcess({Process("c", "CURL", RuleAction::allow)}, "/Volumes/X/curl", rootCs), std::nullopt);
}

TEST(PolicySimulator, HostsPortsAndLoopback) {
  const std::vector<NetworkRule> rules{
      Net("v6", RuleAction::deny, {Dest(DestKind::cidr, "fe80::/10")}),
      Net("web", RuleAction::deny, {Dest(DestKind::host, "Example.COM", 443, 443)}),
      Net("any", RuleAction::allow, {Dest(DestKind::host, "example.com"), Dest(DestKind::host, "localhost")}),
      Net("lan", RuleAction::deny, {Dest(DestKind::cidr, "10.0.0.0/8")}),
      Net("ip", RuleAction::deny, {Dest(DestKind::ip, "10.0.0.1"), Dest(DestKind::cidr, "10.0.0.1/33")}),
  };
  // Without a port in the query, the rule for port 443 cannot match, and the next one naming the
  // host decides.
  EXPECT_EQ(Sim::simulateNetwork(rules, "example.com"), (Sim::NetHit{2, "any", RuleAction::allow, true}));
  // The spaces around are trimmed, the port now fits, and "Example.COM" matches whatever the case,
  // so the earlier deny wins.
  EXPECT_EQ(Sim::simulateNetwork(rules, " example.com:443 ")->ruleId, "web");
  EXPECT_EQ(Sim::simulateNetwork(rules, "10.1.2.3"), (Sim::NetHit{3, "lan", RuleAction::deny, false}));
  // The third rule does name "localhost", but it was made without loopback matching and is passed
  // over.
  EXPECT_EQ(Sim::simulateNetwork(rules, "localhost:80"), std::nullopt);  // no rule matches loopback
  for (const char* none : {"[::1]:8080", "fe80::1", "10.0.0.5:99999", "example.com:", "", "[::1", "[]"}) {
    EXPECT_EQ(Sim::simulateNetwork(rules, none), std::nullopt) << none;
  }
  // The brackets are taken off the address, and "-0" reads as the number 0 and so as a port within
  // range.
  EXPECT_EQ(Sim::parseHostPort("[::1]:-0"), (Sim::ParsedHostPort{"::1", 0, true}));
  // The range is written with host bits set. With 24 bits compared, only 10.0.0 counts on both
  // sides, and the 7 is ignored.
  EXPECT_TRUE(Sim::cidrV4Contains("10.0.0.7/24", "10.0.0.200"));
  // As the filter reads a flow's address: leading zeros are no address.
  EXPECT_FALSE(Sim::cidrV4Contains("10.0.0.1/32", "010.0.0.1"));
  EXPECT_FALSE(Sim::cidrV4Contains("10.0.0.0/x", "10.0.0.1"));
  // With a prefix of 0 no bit is compared, so even the address furthest away belongs to the range.
  EXPECT_TRUE(Sim::cidrV4Contains("0.0.0.0/0", "255.255.255.255"));
  EXPECT_TRUE(Sim::isV6String("::1"));
  // The colon before a port must not make a host name look like an IPv6 address.
  EXPECT_FALSE(Sim::isV6String("example.com:443"));
}

// The whole note for a deny that is covered for all its operations. The escaped bytes are curly
// quotation marks in UTF-8.
const std::string kNote =
    "Never applies. The allow rule \xE2\x80\x9C/Users/x/**\xE2\x80\x9D above it covers every file this rule covers, and "
    "the first matching rule decides. To make this rule block, drag it above that rule, or narrow or turn off that "
    "allow.";

TEST(RuleShadowing, FileRulesCoveredByAnEarlierAllow) {
  // Every path of the second pattern also fits the first, and the allow for any operation includes
  // reading, so the deny is never reached.
  const std::vector<FileRule> rules{File("home", "/Users/x/**", FileOperation::any, RuleAction::allow),
                                    File("secret", "/Users/x/secret/*", FileOperation::read, RuleAction::deny)};
  const RuleShadowMap found = RuleShadowing::file(rules, kKnownMounts, Edition::personal);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(RuleShadowText::note("secret", found, RuleShadowText::Subject::file), kNote);
  // The same two rules give no finding in the other editions, or when the kinds of the volumes are
  // merely assumed. An empty result thus does not prove that a deny applies.
  EXPECT_TRUE(RuleShadowing::file(rules, kKnownMounts, Edition::team).empty());
  EXPECT_TRUE(RuleShadowing::file(rules, kKnownMounts, Edition::unknown).empty());
  EXPECT_TRUE(RuleShadowing::file(rules, kAssumed, Edition::personal).empty());

  // Reads and changes are decided apart: an allow of one operation takes
  // that part of a deny of any first, an allow of each takes all of it, and
  // a deny between them keeps its part.
  const struct {
    std::vector<FileRule> rules;
    std::optional<std::string> onlyFor;  // nothing: no finding; "": all of it
  } parts[] = {
      {{File("h", "/Users/x/**", FileOperation::read, RuleAction::allow),
        File("s", "/Users/x/secret/*", FileOperation::any, RuleAction::deny)}, "reads"},
      {{File("h", "/Users/x/**", FileOperation::modify, RuleAction::allow),
        File("s", "/Users/x/secret/*", FileOperation::any, RuleAction::deny)}, "changes"},
      {{File("h", "/Users/x/**", FileOperation::read, RuleAction::allow),
        File("w", "/Users/**", FileOperation::modify, RuleAction::allow),
        File("s", "/Users/x/secret/*", FileOperation::any, RuleAction::deny)}, ""},
      {{File("d", "/Users/x/secret/**", FileOperation::read, RuleAction::deny),
        File("h", "/Users/x/**", FileOperation::any, RuleAction::allow),
        File("s", "/Users/x/secret/*", FileOperation::any, RuleAction::deny)}, "changes"},
      {{File("h", "/Users/x/**", FileOperation::modify, RuleAction::allow),
        File("s", "/Users/x/secret/*", FileOperation::read, RuleAction::deny)}, std::nullopt},
  };
  for (const auto& row : parts) {
    const RuleShadowMap found = RuleShadowing::file(row.rules, kKnownMounts, Edition::personal);
    SCOPED_TRACE(row.rules.size());
    if (!row.onlyFor) {
      // No finding is different from a finding with an empty text, which means that the whole rule
      // is covered.
      EXPECT_FALSE(found.contains("s"));
      continue;
    }
    ASSERT_TRUE(found.contains("s"));
    EXPECT_EQ(found.at("s").onlyFor, *row.onlyFor);
  }
  EXPECT_EQ(RuleShadowText::note("s", RuleShadowing::file(parts[0].rules, kKnownMounts, Edition::personal),
                                 RuleShadowText::Subject::file),
            "Decides nothing for reads. The allow rule \xE2\x80\x9C/Users/x/**\xE2\x80\x9D above it covers every file "
            "this rule covers for reads, and the first matching rule decides. To make this rule block reads too, drag "
            "it above that rule, or narrow or turn off that allow.");
  // "?" is never analysed.
  EXPECT_TRUE(RuleShadowing::file({File("h", "/Users/?/**", FileOperation::any, RuleAction::allow),
                                   File("s", "/Users/x/secret/*", FileOperation::any, RuleAction::deny)},
                                  kKnownMounts, Edition::personal)
                  .empty());
  // A volume of unknown kind under the deny rule's folder leaves it open.
  const MatchGrammar unknownBelow{M::perVolume,
                                  {{"/", VolumeKind::caseInsensitiveAPFS}, {"/Users/x/secret/mnt", VolumeKind::unknown}}};
  EXPECT_TRUE(RuleShadowing::file(rules, unknownBelow, Edition::personal).empty());
}

TEST(RuleShadowing, FirstCoveringRuleDecides) {
  const std::vector<FileRule> denyFirst{File("d1", "/a/**", FileOperation::any, RuleAction::deny),
                                        File("a", "/a/**", FileOperation::any, RuleAction::allow),
                                        File("d2", "/a/b", FileOperation::any, RuleAction::deny)};
  // The first rule already denies all that "d2" covers, so the allow between them takes nothing
  // from it and a warning would be false.
  EXPECT_TRUE(RuleShadowing::file(denyFirst, kKnownMounts, Edition::personal).empty());
  const std::vector<FileRule> allowFirst{File("a", "/a/**", FileOperation::any, RuleAction::allow),
                                         File("off", "/a/**", FileOperation::any, RuleAction::allow, false),
                                         File("d1", "/a/**", FileOperation::any, RuleAction::deny),
                                         File("d2", "/a/b", FileOperation::any, RuleAction::deny)};
  const RuleShadowMap found = RuleShadowing::file(allowFirst, kKnownMounts, Edition::personal);
  EXPECT_EQ(found.size(), 2u);
  // The disabled allow is ignored, and the rule blamed is the first one that covers "d2", not the
  // deny standing closer above it.
  EXPECT_EQ(found.at("d2").coveringRuleID, "a");
}

TEST(RuleShadowing, PatternCoverCases) {
  // Answers whether each path that fits the second pattern also fits the first, so swapping the
  // arguments can change the answer.
  auto covers = [](const char* a, const char* b) {
    return PatternCover::covers(PatternCover::prepare(a), PatternCover::prepare(b));
  };
  EXPECT_TRUE(covers("/a/**", "/a/b/*/c"));
  EXPECT_TRUE(covers("/a/**/c", "/a/c"));
  EXPECT_TRUE(covers("/a/**/c", "/a/x/**/c"));
  EXPECT_TRUE(covers("/a/*", "/a/b*"));
  EXPECT_FALSE(covers("/A/*", "/a/b"));  // must also hold on a case-sensitive volume
  EXPECT_FALSE(covers("/a/*", "/a/b/c"));
  // A single "*" stays within one folder, so it cannot cover a pattern that reaches into folders
  // below.
  EXPECT_FALSE(covers("/a/*", "/a/**"));
  EXPECT_FALSE(covers("/a/b", "/a/*"));
  EXPECT_FALSE(covers("/a/**/c", "/a/xc"));
  EXPECT_TRUE(covers("**", "/a/**/b"));
}

// Every pattern of up to three pieces against every other, and long random
// ones (more than 64 positions, so several words) against each other and
// against themselves with one piece changed.
TEST(RuleShadowing, AutomatonAgreesWithTheReferenceOnManyPatterns) {
  const std::vector<std::string> pieces{"a", "b", "/", "*", "**", "/**/", "ab/"};
  std::vector<std::string> patterns{""};
  // Each round extends only the patterns added by the round before: 1 + 7 + 49 + 343 = 400
  // patterns, the empty one included. The end is noted before the inner loop because the list
  // grows while it runs.
  for (size_t from = 0, len = 0; len < 3; ++len) {
    const size_t to = patterns.size();
    for (size_t i = from; i < to; ++i) {
      for (const std::string& p : pieces) patterns.push_back(patterns[i] + p);
    }
    from = to;
  }
  // A fixed start value gives the same random patterns on each run, so a disagreement can be
  // repeated. It must not be zero, since shifting and combining zero yields zero forever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int n = 0; n < 100; ++n) {
    std::string p;
    // Between 20 and 49 pieces.
    const size_t len = 20 + next() % 30;
    for (size_t i = 0; i < len; ++i) p += pieces[next() % pieces.size()];
    patterns.push_back(p);
    std::string q = p;
    // One character gives way to a whole piece, so the variant may be longer than its source, or
    // equal to it by chance.
    q.replace(next() % q.size(), 1, pieces[next() % pieces.size()]);
    patterns.push_back(q);
  }
  size_t agreed = 0, covered = 0;
  for (size_t i = 0; i < patterns.size(); ++i) {
    const auto a = PatternCover::tokens(patterns[i]);
    ASSERT_TRUE(a);
    for (size_t j = 0; j < patterns.size(); ++j) {
      // Long patterns: only their neighbours (a pattern and its variant).
      if (i >= 400 && j >= 400 && i / 2 != j / 2 && (i + j) % 5 != 0) continue;
      const auto b = PatternCover::tokens(patterns[j]);
      // The expected answer comes from the separate reference, so a mistake in the automaton is
      // not repeated in what it is compared with.
      const bool want = testing::ReferenceCovers(*a, *b);
      ASSERT_EQ(PatternCover::coversTokens(*a, *b), want) << "\"" << patterns[i] << "\" over \"" << patterns[j] << "\"";
      ++agreed;
      covered += want ? 1 : 0;
    }
  }
  // The table is worth something only if both answers occur often.
  EXPECT_GT(covered, 1000u);
  // Covered pairs are counted among the agreed ones, so this subtraction cannot go below zero.
  EXPECT_GT(agreed - covered, 1000u);
}

TEST(RuleShadowing, CatchAllProgramsAndNetworkCover) {
  const std::vector<ProcessRule> procs{Process("all", "*", RuleAction::allow), Process("rm", "rm", RuleAction::deny)};
  // Programs can be judged with assumed volumes, unlike files, because "*" covers each name
  // whatever its case.
  EXPECT_EQ(RuleShadowing::process(procs, kAssumed, Edition::personal).at("rm").coveringText, "*");
  EXPECT_TRUE(RuleShadowing::process(procs, MatchGrammar{M::legacyRegex, {}}, Edition::personal).empty());
  // An allow limited to certain arguments leaves other calls of "rm" to the deny below. A pattern
  // of nothing but white space, as in the next check, sets no such limit.
  EXPECT_TRUE(RuleShadowing::process({Process("all", "*", RuleAction::allow, "-rf *"), procs[1]}, kAssumed,
                                     Edition::personal)
                  .empty());
  EXPECT_FALSE(RuleShadowing::process({Process("all", "*", RuleAction::allow, " \t"), procs[1]}, kAssumed,
                                      Edition::personal)
                   .empty());
  // An allow for one named program does not cover the deny for another.
  EXPECT_TRUE(RuleShadowing::process({Process("c", "curl", RuleAction::allow), procs[1]}, kAssumed, Edition::personal)
                  .empty());

  NetworkRule lan = Net("lan", RuleAction::allow, {Dest(DestKind::cidr, "10.0.0.0/8")});
  lan.vendorGroup = "pack";
  lan.vendorGroupLabel = "Browsers";
  const NetworkRule deny = Net("d", RuleAction::deny, {Dest(DestKind::ip, "10.1.2.3", 443, 443, NetProto::tcp)});
  const RuleShadowMap found = RuleShadowing::network({lan, deny}, Edition::personal);
  ASSERT_EQ(found.size(), 1u);
  // The finding carries the id of the allow, its text with the first destination and port, and the
  // label of its group. The last field is empty because the deny is covered as a whole.
  EXPECT_EQ(found.at("d"), (RuleShadow{"lan", "lan (10.0.0.0/8:any)", "Browsers", {}}));
  // The literal is split before "Browsers" because "B" is a hex digit and would be taken into the
  // escape.
  EXPECT_NE(RuleShadowText::note(found.at("d"), RuleShadowText::Subject::network)
                .find("\xE2\x80\x9Clan (10.0.0.0/8:any)\xE2\x80\x9D in \xE2\x80\x9C" "Browsers\xE2\x80\x9D above it "
                      "covers every destination"),
            std::string::npos);
  const NetworkRule denyAllPorts = Net("d", RuleAction::deny, {Dest(DestKind::ip, "10.1.2.3")});
  EXPECT_EQ(RuleShadowing::network({lan, denyAllPorts}, Edition::personal).size(), 1u);
  const NetworkRule allow443 = Net("a", RuleAction::allow, {Dest(DestKind::cidr, "10.0.0.0/8", 443, 443)});
  // An allow for port 443 leaves the other ports to the deny, so it is not covered, although the
  // address lies in the range.
  EXPECT_TRUE(RuleShadowing::network({allow443, denyAllPorts}, Edition::personal).empty());
  const NetworkRule leadingZero = Net("z", RuleAction::allow, {Dest(DestKind::cidr, "010.0.0.0/8")});
  // With its leading zero the range is no valid address, so this allow matches nothing and can
  // cover nothing.
  EXPECT_TRUE(RuleShadowing::network({leadingZero, deny}, Edition::personal).empty());
  const NetworkRule loopbackDeny = Net("l", RuleAction::deny, {Dest(DestKind::ip, "10.1.2.3")}, true);
  // This deny also applies to loopback, which the allow does not, so a part of it still decides.
  EXPECT_TRUE(RuleShadowing::network({lan, loopbackDeny}, Edition::personal).empty());

  // Only the first destination is written out and the others are counted. The protocol is added
  // when it is a certain one, so the texts with ":any" above show none.
  EXPECT_EQ(RuleShadowing::coveringText(Net("m", RuleAction::allow,
                                            {Dest(DestKind::host, "example.com", 443, 443, NetProto::tcp),
                                             Dest(DestKind::ip, "1.2.3.4"), Dest(DestKind::ip, "1.2.3.5", 1, 9)})),
            "m (example.com:443/tcp and 2 more)");
  EXPECT_EQ(RuleShadowText::groupNote(2),
            "2 rules in this group never apply: allow rules above them cover them. Expand the group to see which.");
  // Counts the rules of the group that have a finding: "d" has one and the allow has none, so the
  // text is the one for a single rule.
  EXPECT_EQ(RuleShadowText::groupNote(std::vector<NetworkRule>{lan, deny}, found),
            RuleShadowText::groupNote(1));
  // Without a finding the help text of the row comes back unchanged.
  EXPECT_EQ(RuleShadowText::rowHelp("help", std::nullopt), "help");
}

}  // namespace
}  // namespace vantorell::menu
