// The application's mirror of the daemon's path grammar: the shared case
// table, compiled tokens, the volume lookup, the choice of grammar, and the
// legacy whole-string grammar.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/PathGrammar.h"
#include "tests/support/path_grammar_cases.h"

namespace vantorell::menu {
namespace {

// A word other than the two known ones becomes unknown instead of failing, so a mistyped kind in
// the table runs as a row for an unknown volume.
VolumeKind KindNamed(const std::string& wire) {
  if (wire == "ci_apfs") return VolumeKind::caseInsensitiveAPFS;
  if (wire == "cs") return VolumeKind::caseSensitive;
  return VolumeKind::unknown;
}

TEST(PathGrammar, SharedCaseTable) {
  const testsupport::GrammarCases cases =
      testsupport::LoadGrammarCases(std::string(ORVANE_TEST_DATA) + "/path_grammar_cases.tsv");
  // The two matchers take the same arguments, and the row's process flag picks between them. The
  // deny flag is passed on, so the table can expect different answers for an allow and a deny on
  // the same pattern and subject.
  for (const testsupport::GrammarMatchCase& c : cases.matches) {
    const VolumeKind kind = KindNamed(c.kind);
    const bool got = c.process ? PathGrammar::processRuleMatches(c.pattern, c.subject, kind, c.deny)
                               : PathGrammar::ruleMatches(c.pattern, c.subject, kind, c.deny);
    // EXPECT rather than ASSERT lets the loop go on after a bad row, so one run reports the
    // failing rows together, with their line in the table.
    EXPECT_EQ(got, c.expected) << "line " << c.line << ": " << c.pattern << " on " << c.subject;
  }
  for (const testsupport::GrammarFoldCase& c : cases.folds) {
    EXPECT_EQ(PathGrammar::fold(c.input, FoldVariant::caseInsensitive), c.caseInsensitive) << "line " << c.line;
    EXPECT_EQ(PathGrammar::fold(c.input, FoldVariant::caseSensitive), c.caseSensitive) << "line " << c.line;
    EXPECT_EQ(PathGrammar::fold(c.input, FoldVariant::broad), c.broad) << "line " << c.line;
  }
}

TEST(PathGrammar, CompiledTokens) {
  using T = PathGrammar::Token;
  using K = T::Kind;
  // The slash after "**" gives no literal of its own: segStart stands in its place, between dstar
  // and the "b".
  EXPECT_EQ(PathGrammar::compile("/a/**/b"),
            (std::vector<T>{{K::lit, '/'}, {K::lit, 'a'}, {K::lit, '/'}, {K::dstar, 0}, {K::segStart, 0}, {K::lit, 'b'}}));
  // At the very start of a pattern "**" is compiled differently: the slash after it stays a
  // literal and there is no segStart.
  EXPECT_EQ(PathGrammar::compile("**/b"), (std::vector<T>{{K::dstar, 0}, {K::lit, '/'}, {K::lit, 'b'}}));
  // The C++ literal holds three characters, "?", "*" and one backslash. The backslash comes out as
  // a plain literal, so it does not escape anything in this grammar.
  EXPECT_EQ(PathGrammar::compile("?*\\"), (std::vector<T>{{K::any1, 0}, {K::star, 0}, {K::lit, '\\'}}));
  // Three-byte rows need three bytes left.
  EXPECT_FALSE(PathGrammar::foldSequence("\xE2\x84", 0, FoldVariant::caseInsensitive));
  // Many stars over a long subject: one pass with two back-up points.
  const std::string subject = "/" + std::string(20000, 'a') + "b";
  // The subject holds no "c", so the match must fail. A matcher that tried each way of sharing
  // 20000 letters among the stars would not finish in reasonable time.
  EXPECT_FALSE(PathGrammar::segGlobMatch("/*a*a*a*a*a*a*a*a*c", subject));
  EXPECT_TRUE(PathGrammar::segGlobMatch("/**a**a**b", subject));
}

TEST(VolumeLookup, LongestCoveringMountAndTheDataVolume) {
  // The root and the data volume have different kinds on purpose, so the expected value shows
  // which of the two mounts decided.
  const std::vector<VolumeMount> mounts{{"/", VolumeKind::caseSensitive},
                                        {"/System/Volumes/Data", VolumeKind::caseInsensitiveAPFS},
                                        {"/Volumes/Ext", VolumeKind::caseSensitive}};
  EXPECT_EQ(VolumeLookup::kind("/Volumes/Ext/f", mounts), VolumeKind::caseSensitive);
  EXPECT_EQ(VolumeLookup::kind("/Volumes/Ext", mounts), VolumeKind::caseSensitive);
  // "/Volumes/Ext" is a prefix of this text but does not cover it, because a mount ends at a slash
  // or at the end of the path. That leaves "/" as the covering mount, and the answer is then the
  // data volume's kind, not the root's caseSensitive.
  EXPECT_EQ(VolumeLookup::kind("/Volumes/ExtX/f", mounts), VolumeKind::caseInsensitiveAPFS);
  EXPECT_EQ(VolumeLookup::kind("/Users/x", mounts), VolumeKind::caseInsensitiveAPFS);
  EXPECT_EQ(VolumeLookup::kind("relative/path", mounts), VolumeKind::unknown);
  EXPECT_EQ(VolumeLookup::kind("/x", {}), VolumeKind::unknown);
  // Equal lengths: the earlier mount stays.
  EXPECT_EQ(VolumeLookup::kind("/a/f", {{"/a", VolumeKind::caseSensitive}, {"/a", VolumeKind::unknown}}),
            VolumeKind::caseSensitive);
}

TEST(MatchGrammar, ChosenFromWhatTheDaemonAnnounces) {
  using M = MatchGrammar::Mode;
  const VolumesResponse table{1, 7, {{"/", VolumeKind::caseInsensitiveAPFS}}, "ok"};
  // Copies the good table and changes just the two fields under test, so the rows below differ in
  // nothing else.
  auto with = [&](std::optional<std::string> subtype, uint64_t generation) {
    VolumesResponse t = table;
    t.subtypeCheck = std::move(subtype);
    t.generation = generation;
    return VolumeTableReply::fromTable(t);
  };
  EXPECT_EQ(MatchGrammar::forDaemon(1, with("ok", 7)).mode, M::legacyRegex);
  // A reply that says the table is unavailable and a reply that was never filled in, on the next
  // line, lead to different modes.
  EXPECT_EQ(MatchGrammar::forDaemon(2, VolumeTableReply::unavailableReply()).mode, M::unknownKinds);
  EXPECT_EQ(MatchGrammar::forDaemon(2, VolumeTableReply{}).mode, M::assumedCiApfs);
  EXPECT_EQ(MatchGrammar::forDaemon(2, with("failed", 7)).mode, M::unknownKinds);
  EXPECT_EQ(MatchGrammar::forDaemon(2, with("pending", 7)).mode, M::assumedCiApfs);
  // Generation 0 keeps the table from being used even though the check says "ok".
  EXPECT_EQ(MatchGrammar::forDaemon(2, with("ok", 0)).mode, M::assumedCiApfs);
  // A missing subtype check does not block the table, unlike "failed" or "pending". With
  // generation 7 the mounts are carried into the grammar.
  const MatchGrammar perVolume = MatchGrammar::forDaemon(2, with(std::nullopt, 7));
  EXPECT_EQ(perVolume.mode, M::perVolume);
  EXPECT_EQ(perVolume.mounts, table.mounts);
  EXPECT_FALSE(perVolume.isApproximate());
  EXPECT_TRUE(MatchGrammar::forDaemon(2, VolumeTableReply{}).isApproximate());
}

TEST(LegacyGrammar, WholeStringCaseIgnoredAcrossSlashes) {
  EXPECT_TRUE(LegacyGlobMatch("/tmp/*", "/TMP/a/b"));
  EXPECT_TRUE(LegacyGlobMatch("a+b", "A+B"));
  // Read as a regular expression "a+b" would match "aab", so this row shows that the plus sign is
  // taken literally.
  EXPECT_FALSE(LegacyGlobMatch("a+b", "aab"));
  EXPECT_TRUE(LegacyGlobMatch("(x)|[y]^$.\\", "(X)|[Y]^$.\\"));
  EXPECT_FALSE(LegacyGlobMatch("a.c", "abc"));
  EXPECT_TRUE(LegacyGlobMatch("caf?", "caf\xC3\xA9"));  // one character, two bytes
  EXPECT_FALSE(LegacyGlobMatch("a*b", "a\nb"));         // no wildcard crosses a line break
  EXPECT_TRUE(LegacyGlobMatch("a*", "abc\n"));          // "$" before a final line break
  EXPECT_TRUE(LegacyGlobMatch("", ""));
  EXPECT_FALSE(LegacyGlobMatch("", "x"));
  // A long subject: a backtracking regular expression recurses per character
  // and overflows the stack here; the table match does not.
  const std::string longPath = "/tmp/" + std::string(100000, 'a');
  EXPECT_TRUE(LegacyGlobMatch("/tmp/*", longPath));
  // The star has to leave two characters over: it takes 99998 of the 100000 letters, then "a" and
  // "?" take one each.
  EXPECT_TRUE(LegacyGlobMatch("/tmp/*a?", longPath));
  EXPECT_FALSE(LegacyGlobMatch("/tmp/*b", longPath));
}

}  // namespace
}  // namespace vantorell::menu
