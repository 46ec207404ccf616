// Path folding per volume kind, the literal-piece prefilter, and rule
// matching on every kind of volume.
#include <gtest/gtest.h>

#include <thread>

#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/rule_match_forms.h"
#include "alloc_counter.h"
#include "tests/support/path_grammar_cases.h"

namespace vantorell::applist {
namespace {

// Checks how paths are folded, how a glob yields literal pieces for a quick reject, and how
// compiled rules match on each kind of volume. CompileRuleForms turns a pattern into its forms
// once; FoldPath then spells the path under the variant that FoldVariantFor picks, and a
// MatchSubject carries kind, raw path and folded path to RuleMatches or ProcessRuleMatches. The
// folded text has to be made for the same kind the subject names. Later tests hold the matching
// path to zero allocations and check that a copied policy does not use forms published for the
// original.
constexpr FoldVariant kCi = FoldVariant::kCaseInsensitive;
constexpr FoldVariant kCs = FoldVariant::kCaseSensitive;
constexpr FoldVariant kUnk = FoldVariant::kUnknown;

// The case-sensitive column is not a plain copy of the input: the Kelvin sign still becomes "K"
// and the Greek question mark ";". The case-insensitive column adds ASCII lowercasing and
// expansions such as sharp s to "ss", and the unknown column goes further, with dotless i to "i"
// and some invisible characters dropped.
TEST(Fold, TableRowsPerVariant) {
  struct Case {
    std::string in;
    std::string ci, cs, unknown;
  };
  // Literals are split after a hex escape where a hex digit follows, because an escape takes every
  // hex digit it can: "\xBE" "b" joined into one literal would read as the single escape \xBEb.
  const Case cases[] = {
      {"/Users/Bob/A", "/users/bob/a", "/Users/Bob/A", "/users/bob/a"},
      {"a\xCD\xBE" "b", "a;b", "a;b", "a;b"},                          // Greek question mark
      {"Stra\xC3\x9F" "e", "strasse", "Stra\xC3\x9F" "e", "strasse"},  // sharp s
      {"\xC5\xBF", "s", "\xC5\xBF", "s"},                              // long s
      {"\xC4\xB1", "\xC4\xB1", "\xC4\xB1", "i"},                       // dotless i
      {"\xE1\xBF\xAF", "`", "`", "`"},                                 // Greek varia
      {"\xE2\x84\xAA", "k", "K", "k"},                                 // Kelvin sign
      {"\xE1\xBA\x9E", "ss", "\xE1\xBA\x9E", "ss"},                    // capital sharp S
      {"\xEF\xAC\x80\xEF\xAC\x83\xEF\xAC\x86", "ffffist", "\xEF\xAC\x80\xEF\xAC\x83\xEF\xAC\x86", "ffffist"},
      {"a\xE2\x80\x8C" "b", "a\xE2\x80\x8C" "b", "a\xE2\x80\x8C" "b", "ab"},  // U+200C only removed by Unknown
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},  // U+200B untouched
      {"\xEF\xBB\xBFx\xE2\x81\xAF", "\xEF\xBB\xBFx\xE2\x81\xAF", "\xEF\xBB\xBFx\xE2\x81\xAF", "x"},
      {"\xC3\xA9\xC3\x89", "\xC3\xA9\xC3\x89", "\xC3\xA9\xC3\x89", "\xC3\xA9\xC3\x89"},  // no Unicode case folding
      {"\xFF" "A\xC3", "\xFF" "a\xC3", "\xFF" "A\xC3", "\xFF" "a\xC3"},  // stray and truncated bytes copied
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldPath(c.in, kCi), c.ci) << c.in;
    EXPECT_EQ(FoldPath(c.in, kCs), c.cs) << c.in;
    EXPECT_EQ(FoldPath(c.in, kUnk), c.unknown) << c.in;
  }
}

TEST(Pieces, LongestFirstWithoutContainedPieces) {
  // Keeps the order LiteralPieces returns, so the comparisons below check the sorting as well as
  // the contents.
  auto texts = [](std::string_view pattern) {
    std::vector<std::string> out;
    for (const auto& p : LiteralPieces(pattern)) out.push_back(p.text);
    return out;
  };
  EXPECT_EQ(texts("/**/x/y"), (std::vector<std::string>{"/x/y"}));
  // The wildcards leave "/ab", "cd/" and "/abcd". The first is contained in the last and adds no
  // further test, so two remain, the longer one in front.
  EXPECT_EQ(texts("/ab*cd/**/abcd"), (std::vector<std::string>{"/abcd", "cd/"}));
  EXPECT_EQ(texts("/Users/*/.ssh/**"), (std::vector<std::string>{"/Users/", "/.ssh/"}));
  // The anchor is the rarest character by the fixed order; ties take the last.
  EXPECT_EQ(LiteralPieces("**/.ssh/**")[0].anchor, 4u);  // the h is rarest in "/.ssh/"
  // The anchor is an offset into the piece, not into the pattern: in "/Ab/" the slash is 0 and the
  // A is 1.
  EXPECT_EQ(LiteralPieces("**/Ab/**")[0].anchor, 1u);    // capitals rank after every listed character

  // Only globs with an inner "**" get pieces.
  EXPECT_TRUE(CompileRuleForms("/a/**", true, true).raw_pieces.empty());
  EXPECT_TRUE(CompileRuleForms("/a/*/b", true, true).raw_pieces.empty());
  // The lone "/" before the "**" is contained in "/x/y", hence one piece and not two.
  EXPECT_EQ(CompileRuleForms("/**/x/y", true, true).raw_pieces.size(), 1u);

  LiteralPiece piece = LiteralPieces("**/.ssh/**")[0];
  EXPECT_TRUE(PieceOccurs(piece, "/Users/bob/.ssh/id"));
  // The closing slash belongs to the piece, so a longer folder name such as ".sshx" does not
  // satisfy it.
  EXPECT_FALSE(PieceOccurs(piece, "/Users/bob/.sshx/id"));
  // A subject shorter than the piece has to give false without reading past its end.
  EXPECT_FALSE(PieceOccurs(piece, "/.ss"));
  EXPECT_TRUE(PieceOccurs(piece, "/.ssh/"));
}

// Builds the subject exactly as the evaluator does.
bool Matches(const RuleMatchForms& forms, VolumeKind kind, const std::string& path) {
  if (!IsWellFormedUtf8(path)) kind = VolumeKind::kUnknown;
  // Held in a named local because the subject only views the folded text, which must live until
  // RuleMatches returns.
  const std::string folded = FoldPath(path, FoldVariantFor(kind));
  return RuleMatches(forms, MatchSubject{kind, path, folded});
}

// On an unknown volume the action decides how loosely a rule compares. A deny rule for "Work" also
// covers "/Users/bob/work/x", but an allow rule covers only the exact spelling "Work", so doubt
// about the volume never widens what these allow rows permit.
TEST(RuleMatch, PerVolumeKind) {
  const auto ci = VolumeKind::kCiApfs, cs = VolumeKind::kCs, unk = VolumeKind::kUnknown;
  struct Case {
    std::string rule;
    bool deny;
    VolumeKind kind;
    std::string path;
    bool match;
  };
  const Case cases[] = {
      {"/Users/*/Secrets/**", true, ci, "/Users/bob/secrets/a", true},
      {"/Users/*/Secrets/**", true, ci, "/USERS/bob/SECRETS/a", true},
      {"/Users/*/Secrets/**", true, cs, "/Users/bob/secrets/a", false},
      {"/Users/*/Secrets/**", true, cs, "/USERS/bob/SECRETS/a", false},
      {"/Users/*/Secrets/**", true, cs, "/Users/bob/Secrets/a/b", true},
      {"/Users/*/Work/**", true, unk, "/Users/bob/work/x", true},
      {"/Users/*/Work/**", false, unk, "/Users/bob/work/x", false},
      {"/Users/*/Work/**", false, unk, "/Users/bob/Work/x", true},
      {"/Users/*/Work/**", false, ci, "/users/bob/WORK/x", true},
      // sharp s against "ss"
      {"/Users/*/Stra\xC3\x9F" "e/**", true, ci, "/Users/b/strasse/x", true},
      {"/Users/*/Stra\xC3\x9F" "e/**", true, unk, "/Users/b/Strasse/x", true},
      {"/Users/*/Stra\xC3\x9F" "e/**", false, unk, "/Users/b/Strasse/x", false},
      {"/Users/*/Stra\xC3\x9F" "e/**", true, cs, "/Users/b/Strasse/x", false},
      // Kelvin sign: "K" on cs volumes, both cases on ci volumes
      {"/d/\xE2\x84\xAA" "ey", true, cs, "/d/Key", true},
      {"/d/\xE2\x84\xAA" "ey", true, cs, "/d/key", false},
      {"/d/\xE2\x84\xAA" "ey", true, ci, "/d/key", true},
      {"/d/\xE2\x84\xAA" "ey", true, ci, "/d/KEY", true},
      // a rule with "?" is also tried byte-exact on cs and ci volumes
      {"/d/a?c", false, cs, "/d/abc", true},
      {"/d/\xC3\x9F?", false, cs, "/d/\xC3\x9Fx", true},
      {"/d/\xC3\x9F?", false, ci, "/d/\xC3\x9Fx", true},
      // non-UTF-8 subjects are matched as of unknown kind
      {"/d/**", true, ci, "/d/\xFF", true},
      {"/D/**", false, ci, "/d/\xFF", false},
      {"/D/**", true, ci, "/d/\xFF", true},
      // deny rule with a non-UTF-8 path on an unknown volume: exact bytes, then the folded forms
      {"/D/\xFF/**", true, unk, "/D/\xFF/x", true},
      {"/D/\xFF/**", true, unk, "/d/\xFF/x", true},
      {"/D/\xFF/**", false, unk, "/d/\xFF/x", false},
      // "**" pieces: a missing piece rejects before the glob runs
      {"/**/.ssh/**", true, cs, "/Users/bob/.ssh/id_rsa", true},
      {"/**/.ssh/**", true, cs, "/Users/bob/.sshx/id_rsa", false},
      {"/**/.ssh/**", true, unk, "/Users/bob/.SSH/id_rsa", true},
  };
  for (const Case& c : cases) {
    // The action is given when compiling, not when matching, since it determines which forms exist
    // for unknown volumes.
    const RuleMatchForms forms = CompileRuleForms(c.rule, true, c.deny);
    EXPECT_EQ(Matches(forms, c.kind, c.path), c.match)
        << c.rule << (c.deny ? " deny" : " allow") << " kind " << int(c.kind) << " path " << c.path;
  }
}

TEST(RuleMatch, DisabledFormsAndFlags) {
  const RuleMatchForms off = CompileRuleForms("/**", false, true);
  EXPECT_FALSE(off.ok);
  EXPECT_TRUE(off.raw_path.empty());
  for (auto kind : {VolumeKind::kUnknown, VolumeKind::kCiApfs, VolumeKind::kCs}) EXPECT_FALSE(Matches(off, kind, "/a"));

  const RuleMatchForms allow = CompileRuleForms("/a/**", true, false);
  // An allow rule carries no glob for unknown volumes, which leaves it the exact comparison there.
  EXPECT_TRUE(allow.unknown_glob.tokens().empty());
  EXPECT_TRUE(allow.ascii_plain);
  EXPECT_FALSE(allow.raw_needed);
  // Folding can change the number of characters, as sharp s becomes "ss", so a "?" may line up
  // differently on folded text and the raw pattern has to be kept too.
  EXPECT_TRUE(CompileRuleForms("/a?", true, false).raw_needed);
  EXPECT_TRUE(CompileRuleForms("/\xFF", true, false).raw_needed);
  EXPECT_FALSE(CompileRuleForms("/\xC3\xA9", true, false).ascii_plain);
  // An empty pattern has neither a "?" nor a malformed byte, so it gets the same flag values as
  // plain ASCII.
  const RuleMatchForms empty = CompileRuleForms("", true, true);
  EXPECT_FALSE(empty.raw_needed);
  EXPECT_TRUE(empty.ascii_plain);
}

TEST(RuleMatch, BareNameProcessPatternsMatchTheFileName) {
  struct Case {
    std::string app;
    std::string exe;
    bool match;
  };
  // A pattern without a slash is compared with the last path component only: "node*" takes node22
  // but not npm in a folder called node. With a slash the whole path counts, and "*" stops at the
  // next slash.
  const Case cases[] = {
      {"git", "/usr/bin/git", true},
      {"git", "/usr/bin/gitk", false},
      {"node*", "/opt/homebrew/bin/node22", true},
      {"node*", "/opt/node/bin/npm", false},
      {"/usr/bin/git", "/usr/bin/git", true},
      {"/usr/*/git", "/usr/bin/git", true},
      {"/usr/bin/*", "/usr/bin/x/y", false},
  };
  for (const Case& c : cases) {
    const RuleMatchForms forms = CompileRuleForms(c.app, true, true);
    // The patterns and paths are lowercase ASCII, which both folds leave unchanged, so one
    // expected value serves both kinds.
    for (auto kind : {VolumeKind::kCs, VolumeKind::kUnknown}) {
      const std::string folded = FoldPath(c.exe, FoldVariantFor(kind));
      EXPECT_EQ(ProcessRuleMatches(forms, MatchSubject{kind, c.exe, folded}), c.match) << c.app << " " << c.exe;
    }
  }
  // Patterns with "/" keep whole-path semantics for file rules too.
  const RuleMatchForms git = CompileRuleForms("git", true, true);
  // ProcessRuleMatches accepts this same pair in the table above; RuleMatches does not reduce the
  // subject to its file name.
  EXPECT_FALSE(RuleMatches(git, MatchSubject{VolumeKind::kCs, "/usr/bin/git", "/usr/bin/git"}));
}

// The table the application's mirror of the grammar reads too.
TEST(RuleMatch, SharedGrammarCaseTable) {
  const testsupport::GrammarCases cases =
      testsupport::LoadGrammarCases(std::string(ORVANE_TEST_DATA) + "/path_grammar_cases.tsv");
  for (const testsupport::GrammarMatchCase& c : cases.matches) {
    // Text in the kind column other than "ci_apfs" and "cs" runs as the unknown kind.
    const VolumeKind kind = c.kind == "ci_apfs" ? VolumeKind::kCiApfs
                            : c.kind == "cs"    ? VolumeKind::kCs
                                                : VolumeKind::kUnknown;
    const RuleMatchForms forms = CompileRuleForms(c.pattern, true, c.deny);
    // The kind is used as the table gives it; unlike in Matches, a malformed subject does not
    // switch it to unknown.
    const std::string folded = FoldPath(c.subject, FoldVariantFor(kind));
    const MatchSubject subject{kind, c.subject, folded};
    const bool got = c.process ? ProcessRuleMatches(forms, subject) : RuleMatches(forms, subject);
    EXPECT_EQ(got, c.expected) << "line " << c.line << ": " << c.pattern << " on " << c.subject;
  }
  for (const testsupport::GrammarFoldCase& c : cases.folds) {
    EXPECT_EQ(FoldPath(c.input, kCi), c.caseInsensitive) << "line " << c.line;
    EXPECT_EQ(FoldPath(c.input, kCs), c.caseSensitive) << "line " << c.line;
    EXPECT_EQ(FoldPath(c.input, kUnk), c.broad) << "line " << c.line;
  }
}

TEST(RuleMatch, EvaluationPathAllocatesNothing) {
  if (!testing::AllocationCountingAvailable()) GTEST_SKIP() << "allocation counting is off under sanitizers";
  // Rules and paths are built before the count starts, so that only folding and matching are
  // measured.
  const std::vector<RuleMatchForms> rules = {
      CompileRuleForms("/Users/*/Secrets/**", true, true), CompileRuleForms("/**/.ssh/**", true, false),
      CompileRuleForms("/d/\xC3\x9F?/**", true, true), CompileRuleForms("/D/\xFF/**", true, true),
      CompileRuleForms("node*", true, true)};
  const std::string paths[] = {"/USERS/bob/SECRETS/a", "/Users/bob/.ssh/id", "/d/\xC3\x9F" "x/y", "/d/\xFF/x",
                               "/opt/bin/node22"};
  int matched = 0;
  const size_t probe = testing::ThreadAllocations();
  // 200 characters exceed the inline buffer of common string implementations, so exactly one
  // allocation is expected. With a dead counter the equality at the end would hold for no reason.
  std::string counted(200, 'x');  // the counter sees allocations at all
  ASSERT_EQ(testing::ThreadAllocations(), probe + 1);
  // Reads the string so that it is really used; its size is 200, so matched stays 0.
  matched -= counted.size() == 200 ? 0 : 1;
  const size_t before = testing::ThreadAllocations();
  for (VolumeKind kind : {VolumeKind::kCiApfs, VolumeKind::kCs, VolumeKind::kUnknown}) {
    for (const std::string& path : paths) {
      char folded[256];
      // Folds into a stack buffer and returns the length, where FoldPath would return a string
      // that may need the heap. The view below is bounded by that length.
      const size_t n = FoldPathInto(path, FoldVariantFor(kind), folded, sizeof(folded));
      const MatchSubject subject{kind, path, std::string_view(folded, n)};
      for (const RuleMatchForms& rule : rules) matched += RuleMatches(rule, subject) + ProcessRuleMatches(rule, subject);
    }
  }
  EXPECT_EQ(testing::ThreadAllocations(), before);
  // Shows that the loop reached real matches and did not stay free of allocations by rejecting
  // everything early.
  EXPECT_GT(matched, 0);
}

TEST(RuleMatch, CopiesUseFallbackFormsBuiltOnce) {
  LocalPolicy doc;
  std::string error;
  ASSERT_TRUE(LocalPolicyStore::Deserialize(
      R"({"version":1,"file_rules":[{"_personal_slot":true},{"id":"f","path":"/a/**","operation":"any","action":"deny"}],"process_rules":[{"id":"p","app":"git","action":"deny"}]})",
      doc, error));
  // Makes doc the owner of its forms, which lets FileForms return the stored vector itself.
  PublishRuleForms(doc);
  EXPECT_TRUE(doc.FormsValid());
  EXPECT_EQ(&doc.FileForms(), &doc.file_rule_forms);
  EXPECT_FALSE(doc.file_rule_forms[0].ok);  // slot marker

  // The copy takes over the owner pointer unchanged. It names doc and not the copy, and that
  // mismatch is what makes FormsValid false.
  const LocalPolicy copy = doc;  // forms still name the original
  EXPECT_EQ(copy.forms_owner, &doc);
  EXPECT_FALSE(copy.FormsValid());
  std::vector<const std::vector<RuleMatchForms>*> seen(4);
  std::vector<std::thread> threads;
  // Four threads may make the first call at the same time. Each writes its own element of a vector
  // sized beforehand, so the test needs no lock.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &copy.FileForms(); });
  for (auto& t : threads) t.join();
  // Equal addresses mean that every thread got the same vector, not one built for itself.
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  // The slot marker keeps a form that is not ok, so form indexes stay in line with file_rules: 0
  // is the marker, 1 the rule "f".
  ASSERT_EQ(seen[0]->size(), 2u);
  EXPECT_FALSE((*seen[0])[0].ok);
  EXPECT_TRUE((*seen[0])[1].ok);
  EXPECT_EQ(copy.ProcessForms().size(), 1u);
}

}  // namespace
}  // namespace vantorell::applist
