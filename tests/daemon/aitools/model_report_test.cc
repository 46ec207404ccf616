/*
 * Fills ScanResult objects by hand, either through AddCapped or by pushing straight into the
 * lists, then trims them with FitToBudget and compares the JSON from SerializeReport or the digest
 * from ContentHash. The complete flag ties the groups together: a full list and a stop request
 * both clear it, and the report carries it to the reader. Budget is tested on its own, with an
 * injected clock where exact times matter, so no test has to wait.
 */
#include <gtest/gtest.h>

#include "daemon/aitools/budget.h"
#include "daemon/aitools/report.h"
#include "daemon/aitools/result_model.h"

namespace vantorell::aitools {
namespace {

// Each enum has its own fallback text, so a value produced by a bad cast still yields a string
// that can be written to the report, whether it is negative or too large.
TEST(Model, WireNamesFallBackForOutOfRangeValues) {
  EXPECT_STREQ(WireName(static_cast<Tool>(7)), "claude_code");
  EXPECT_STREQ(WireName(static_cast<Origin>(-1)), "user");
  EXPECT_STREQ(WireName(static_cast<Severity>(9)), "medium");
  EXPECT_STREQ(WireName(static_cast<ErrCode>(0)), "unreadable");
  EXPECT_STREQ(WireName(static_cast<ErrCode>(99)), "unreadable");
  EXPECT_STREQ(WireName(static_cast<Transport>(12)), "unknown");
  EXPECT_STREQ(WireName(static_cast<SourceKind>(-3)), "unknown");
}

// The codex check is refused for cursor, while the shared literal-secret check and an id the model
// does not know pass for all three tools. A misspelled id is therefore not caught here.
TEST(Model, ChecksBelongToTheirTool) {
  EXPECT_FALSE(CheckBelongsToTool("codex_full_access", Tool::cursor));
  EXPECT_TRUE(CheckBelongsToTool("codex_full_access", Tool::codex));
  for (Tool t : {Tool::claude_code, Tool::codex, Tool::cursor}) {
    EXPECT_TRUE(CheckBelongsToTool(kMcpLiteralSecret, t));
    EXPECT_TRUE(CheckBelongsToTool("something_else", t));
  }
}

// Origins sort by their text, not by enumerator value: "local" comes before "user". Account names
// compare the same way, so the prefix "an" sorts before "ann".
TEST(Model, UnitOrderUsesWireNames) {
  Unit user = MakeUnit(Tool::codex, "ann", Origin::user, "");
  Unit local = MakeUnit(Tool::codex, "ann", Origin::local, "");
  EXPECT_LT(CompareUnits(local, user), 0);
  EXPECT_LT(CompareUnits(MakeUnit(Tool::codex, "an", Origin::user, ""), user), 0);
  EXPECT_TRUE(SameUnit(user, MakeUnit(Tool::codex, "ann", Origin::user, "")));
}

// A repeat returns true without growing the list, because nothing was lost. False is kept for an
// entry that had to be dropped, and that also clears complete.
TEST(Model, AddCappedDropsRepeatsAndCapsEachList) {
  ScanResult r;
  ScanError e;
  e.code = ErrCode::symlink;
  EXPECT_TRUE(AddCapped(r, e));
  EXPECT_TRUE(AddCapped(r, e));
  EXPECT_EQ(r.errors.size(), 1u);
  for (int i = 1; i < 2000; ++i) {
    ScanError x = e;
    x.project = std::to_string(i);
    ASSERT_TRUE(AddCapped(r, x));
  }
  // The list now holds the first error plus 1999 variants, 2000 in all, so the next distinct one
  // is refused.
  e.project = "one more";
  EXPECT_FALSE(AddCapped(r, e));
  EXPECT_FALSE(r.complete);

  // The two findings differ only in tool_version, which does not count towards identity, so the
  // second is treated as a repeat.
  ScanResult f;
  Finding a;
  a.check = "c";
  a.tool_version = "1";
  Finding b = a;
  b.tool_version = "2";
  EXPECT_TRUE(AddCapped(f, a));
  EXPECT_TRUE(AddCapped(f, b));
  EXPECT_EQ(f.findings.size(), 1u);

  // Identical servers are not merged: if they were, the list would stay at one entry and the
  // 2001st call would succeed.
  ScanResult s;
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(AddCapped(s, Server{}));
  EXPECT_FALSE(AddCapped(s, Server{}));
  EXPECT_FALSE(s.complete);
}

// The limit counts bytes, not characters: "café" has four characters but needs 5. The four-byte
// sequence starting with f4 90 would encode U+110000, just past the end of Unicode.
TEST(Model, ValidWireString) {
  struct Case {
    std::string s;
    size_t max;
    bool ok;
  } cases[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"abcd", 3, false},
      {"a\tb", 10, false},
      {"a\x7f", 10, false},
      {"\xc2\x85", 10, false},      // U+0085
      {"\xc0\xaf", 10, false},      // overlong "/"
      {"\x80", 10, false},          // lone continuation byte
      {"\xed\xa0\x80", 10, false},  // surrogate
      {"\xf4\x90\x80\x80", 10, false},
      {"caf\xc3\xa9", 5, true},
      {"\xf0\x9f\x98\x80", 4, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidWireString(c.s, c.max), c.ok) << c.s;
}

TEST(Model, StoppedOnlyWithAPredicateThatSaysStop) {
  ScanResult r;
  EXPECT_FALSE(Stopped(nullptr, r));
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(Stopped([] { return true; }, r));
  EXPECT_FALSE(r.complete);
}

TEST(Budget, CapsAreStickyOnceAnyIsHit) {
  Budget zero_time(10, 10, 10, 0, 10);
  EXPECT_TRUE(zero_time.Exhausted());

  // Reaching the byte cap exactly is allowed; the 101st byte trips it. From then on other charges
  // fail too, even for directories, of which none was used.
  Budget b(10, 10, 100, 60000, 50);
  EXPECT_TRUE(b.ChargeParsed(0));
  EXPECT_TRUE(b.ChargeBytes(100));
  EXPECT_FALSE(b.ChargeBytes(1));
  EXPECT_TRUE(b.Exhausted());
  EXPECT_FALSE(b.ChargeDir());

  // A stop seen during one charge is remembered, so clearing the flag afterwards does not revive
  // the budget.
  int64_t now = 0;
  bool stop = false;
  Budget s(10, 10, 100, 1000, 50, [&now] { return now; });
  s.stop = [&stop] { return stop; };
  EXPECT_TRUE(s.ChargeFile());
  stop = true;
  EXPECT_FALSE(s.ChargeFile());
  stop = false;
  EXPECT_TRUE(s.Exhausted());

  // The clock counts nanoseconds and the limit is in milliseconds: 1000 ms is 1000000000 ns, and
  // reaching it already counts as exhausted.
  Budget t(10, 10, 100, 1000, 50, [&now] { return now; });
  now = 999999999;
  EXPECT_FALSE(t.Exhausted());
  now = 1000000000;
  EXPECT_TRUE(t.Exhausted());
}

// The disabled form reports complete as true and no managed tool, although the result says
// otherwise.
TEST(Report, DisabledFormIgnoresTheResultAndFitDoesNothing) {
  ScanResult r;
  r.complete = false;
  r.managed.codex = true;
  r.servers.push_back(Server{});
  FitToBudget(r, ReportMeta{}, true, 10);
  EXPECT_EQ(r.servers.size(), 1u);
  EXPECT_EQ(SerializeReport(r, ReportMeta{"i", 3}, true),
            "{\"instance_id\":\"i\",\"scan_seq\":3,\"rules_version\":1,\"complete\":true,\"disabled\":true,"
            "\"managed\":{\"claude_code\":false,\"codex\":false,\"cursor\":false},\"errors\":[],\"findings\":[],"
            "\"servers\":[]}");
}

TEST(Report, ContentHashIgnoresMetaButNotContent) {
  ScanResult r;
  r.servers.push_back(Server{});
  std::string h = ContentHash(r, false);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_NE(SerializeReport(r, {"a", 1}, false), SerializeReport(r, {"b", 2}, false));
  ScanResult other = r;
  other.servers[0].enabled = false;
  EXPECT_NE(ContentHash(other, false), h);
  EXPECT_NE(ContentHash(r, true), h);
}

// Errors are pushed directly because AddCapped would merge these identical entries into one.
ScanResult WithEntries(int findings, int servers, int errors) {
  ScanResult r;
  for (int i = 0; i < findings; ++i) {
    Finding f;
    f.check = "f" + std::to_string(i);
    r.findings.push_back(f);
  }
  for (int i = 0; i < servers; ++i) {
    Server s;
    s.name = "s" + std::to_string(i);
    r.servers.push_back(s);
  }
  for (int i = 0; i < errors; ++i) r.errors.push_back(ScanError{});
  return r;
}

TEST(Report, FitRemovesErrorsFirstThenTheLongerList) {
  ReportMeta meta{"x", 1};
  ScanResult exact = WithEntries(2, 2, 1);
  exact.complete = false;  // the base size is measured with "false"
  size_t size = SerializeReport(exact, meta, false).size();
  ScanResult fits = exact;
  FitToBudget(fits, meta, false, size);
  EXPECT_EQ(fits.errors.size(), 1u);
  EXPECT_EQ(fits.findings.size(), 2u);

  ScanResult one_error = exact;
  FitToBudget(one_error, meta, false, size - 10);
  EXPECT_EQ(one_error.errors.size(), 0u);
  EXPECT_EQ(one_error.findings.size(), 2u);
  EXPECT_EQ(one_error.servers.size(), 2u);
  EXPECT_FALSE(one_error.complete);

  // On a tie the server goes first; with 4 findings against 3 servers, the last finding, f3, goes
  // instead.
  ScanResult equal = WithEntries(3, 3, 0);
  FitToBudget(equal, meta, false, SerializeReport(equal, meta, false).size() - 1);
  EXPECT_EQ(equal.servers.size(), 2u);
  EXPECT_EQ(equal.findings.size(), 3u);

  ScanResult more_findings = WithEntries(4, 3, 0);
  FitToBudget(more_findings, meta, false, SerializeReport(more_findings, meta, false).size() - 1);
  EXPECT_EQ(more_findings.findings.size(), 3u);
  EXPECT_EQ(more_findings.servers.size(), 3u);
  EXPECT_EQ(more_findings.findings.back().check, "f2");
}

}  // namespace
}  // namespace vantorell::aitools
