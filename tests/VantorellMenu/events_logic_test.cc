// The events view's pure parts: timestamps, argv chains, readable host
// names, the column arithmetic, the filters, the export forms and what the
// detail panel says about an event.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>
#include <limits>

#include "VantorellMenu/Models/ArgvChainParser.h"
#include "VantorellMenu/Models/EventDetailRules.h"
#include "VantorellMenu/Models/EventFilters.h"
#include "VantorellMenu/Models/EventsColumnLayout.h"
#include "VantorellMenu/Models/EventsExport.h"
#include "VantorellMenu/Models/PathGrammar.h"
#include "VantorellMenu/Utilities/EventTimeFormat.h"
#include "VantorellMenu/Utilities/IDNDisplay.h"

namespace vantorell::menu {
namespace {

// A timestamp that parses strictly is rendered in the given time zone; anything else is handed
// back unchanged, so an odd value still shows as the text it was. Berlin is one hour ahead of UTC
// in December, which turns 19:51:28Z into 20:51:28.
TEST(EventTimeFormatTest, FormatsOnlyStrictInternetDateTimes) {
  EXPECT_EQ(EventTimeFormat::shortText("2026-12-12T19:51:28Z", "UTC", "en_US_POSIX"), "19:51:28");
  EXPECT_EQ(EventTimeFormat::shortText("2026-12-12T19:51:28Z", "Europe/Berlin", "en_US_POSIX"), "20:51:28");
  EXPECT_EQ(EventTimeFormat::fullText("2026-12-12T19:51:28Z", "UTC", "en_US"), "Dec 12, 2026 \u00B7 19:51:28");
  // The odd values miss the strict form through fractional seconds, empty text, words, a date
  // without a time, month 13, and a space where the T belongs. Both formatters must echo the value
  // exactly, so the loop compares the result with the input itself.
  for (const char* odd : {"2026-12-12T19:51:28.5Z", "", "yesterday", "2026-12-12", "2026-13-12T19:51:28Z",
                          "2026-12-12 19:51:28Z"}) {
    EXPECT_EQ(EventTimeFormat::shortText(odd, "UTC", "en_US"), odd);
    EXPECT_EQ(EventTimeFormat::fullText(odd, "UTC", "en_US"), odd);
  }
  // An offset is resolved to the same instant as its UTC form: 20:51:28 at +01:00 is 19:51:28Z.
  // The parser returns an optional, which the next line dereferences before it formats the instant
  // back to the same UTC text.
  EXPECT_EQ(ParseEventTimestamp("2026-12-12T20:51:28+01:00"), ParseEventTimestamp("2026-12-12T19:51:28Z"));
  EXPECT_EQ(FormatEventTimestamp(*ParseEventTimestamp("2026-12-12T18:51:27Z")), "2026-12-12T18:51:27Z");
}

// The chain is one string whose entries are separated by the byte 0x01. An entry is trimmed at
// both ends and dropped if nothing is left, so the two separators at the end add no entries. The
// first member of an entry stays empty when only the chain text is given.
TEST(ArgvChainParserTest, SplitsTrimsAndDropsBlanks) {
  // A \x escape in a C++ literal takes in every hex digit that follows it. Here a space, a
  // backslash or the closing quote ends it; an entry beginning with a digit or a letter from a to
  // f right after the separator would need the literal split in two.
  std::vector<ArgvChainEntry> got = ParseArgvChain("/bin/zsh -l\x01  node server.js  \x01\x01");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (ArgvChainEntry{std::nullopt, "/bin/zsh -l"}));
  EXPECT_EQ(got[1], (ArgvChainEntry{std::nullopt, "node server.js"}));
  EXPECT_TRUE(ParseArgvChain("\x01  \x01 \x01").empty());
  EXPECT_TRUE(ParseArgvChain("").empty());
  // Whitespace inside an entry does not separate: with two spaces in the middle this is still a
  // single entry.
  EXPECT_EQ(ParseArgvChain("git  status").size(), 1u);
}

TEST(IDNDisplayTest, DecodesOnlyCleanCanonicalHosts) {
  using L = std::vector<std::string>;
  // The xn-- prefix is recognised in capitals too. A final dot is kept as an empty last label, so
  // joining the labels with dots gives back the whole host; an empty label at the front or in the
  // middle refuses it, as the table below shows.
  EXPECT_EQ(IDNDisplay::unicodeLabels("XN--BCHER-KVA.example"), (L{"b\u00FCcher", "example"}));
  EXPECT_EQ(IDNDisplay::unicodeLabels("xn--bcher-kva.example."), (L{"b\u00FCcher", "example", ""}));
  std::string longHost(252, 'a');
  // Refusal covers the whole host, not just the label at fault. Several entries pair
  // xn--bcher-kva, which decodes above, with one defect elsewhere, so the refusal can only come
  // from that defect. Keep to this when adding entries, or a case may pass for another reason.
  const char* refused[] = {
      "example.com",           // nothing encoded
      "",                      // empty
      "xn--bcher-kva.ex ample",  // space
      "xn--bcher-kva.example:443",
      "xn--",                  // empty decoding
      "xn--bcher-kv!.example",  // invalid digit
      ".xn--bcher-kva.example",  // empty first label
      "xn--bcher-kva..example",  // empty inner label
      "xn--zca.example",       // sharp s
      "xn--ab-m1t.example",    // a zero width joiner between a and b
      "xn--ab-5da.example",    // a soft hyphen (default ignorable)
      "xn--ab-je4l.example",   // a private-use character
      "xn---bcher-4ya.example",  // decodes to a leading hyphen
      "xn--wca.example",       // a capital letter: encoding it again gives other text
  };
  for (const char* host : refused) EXPECT_FALSE(IDNDisplay::unicodeLabels(host)) << host;
  EXPECT_FALSE(IDNDisplay::unicodeLabels("xn--bcher-kva." + longHost));  // 266 bytes
  // This host is only 14 + 64 + 4 = 82 bytes long, so its total length is no obstacle; what
  // refuses it is the label of 64 bytes, one over the 63 that DNS allows.
  EXPECT_FALSE(IDNDisplay::unicodeLabels("xn--bcher-kva." + std::string(64, 'a') + ".com"));
}

TEST(EventsColumnLayoutTest, PersonalTableAt894) {
  EventsColumnLayout layout;
  auto cols = EventsColumns::visible(false);
  EXPECT_EQ(cols.size(), 5u);
  // The minimum counts path at its floor of 140 and the other columns at their default widths. At
  // 894 there are 894 - 594 = 300 to spare and path alone takes them, 140 + 300 = 440. No other
  // column grows, so fitted() returns the layout unchanged.
  EXPECT_EQ(layout.minimumTableWidth(cols), 594);
  EXPECT_EQ(layout.pathWidth(894, cols), 440);
  EXPECT_EQ(layout.fitted(894, cols), layout);
  // The first separator lies 16 beyond the 84 of the time column, at 100. Path moves the position
  // on by its computed width and the same 16: 246 + 440 + 16 = 702.
  EXPECT_EQ(layout.separatorXs(894, cols), (std::vector<double>{100, 246, 702, 808}));
  EXPECT_EQ(EventsColumnLayout().minimumTableWidth(EventsColumns::visible(true)), 776);

  // Below 594 the fixed columns shrink towards their floors, in proportion to the room each has.
  // The floors come to 594 - 108 = 486 in all, so at 500 there are 14 of the 108 left to share.
  // Time can give up 84 - 60 = 24 and keeps 24 * 14 / 108, about 3.1, above its floor of 60.
  EventsColumnLayout fitted = layout.fitted(500, cols);
  EXPECT_NEAR(fitted.width(EventsColumn::time), 60 + 24.0 * 14 / 108, 1e-9);
  // 300 is less than the 486 the floors need, so the columns stop at their floors and the table
  // stays wider than its space. A width of 0 is a case apart: it leaves the layout alone instead
  // of squeezing it.
  EventsColumnLayout floors = layout.fitted(300, cols);
  EXPECT_EQ(floors.width(EventsColumn::process), 80);
  EXPECT_EQ(layout.fitted(0, cols), layout);

  // A drag is clamped at both ends: -100 would give -16 and stops at 60, while +1000 stops where
  // path is down to its floor, 84 + (440 - 140) = 384. Path itself does not follow a drag: it
  // gives 200, not 440 + 50.
  EXPECT_EQ(layout.resizedWidth(EventsColumn::time, -100, 894, cols), 60);
  EXPECT_EQ(layout.resizedWidth(EventsColumn::time, 20, 894, cols), 104);
  EXPECT_EQ(layout.resizedWidth(EventsColumn::time, 1000, 894, cols), 384);  // path keeps 140
  EXPECT_EQ(layout.resizedWidth(EventsColumn::path, 50, 894, cols), 200);
}

TEST(EventsColumnLayoutTest, BoundariesTargetTheFixedNeighbour) {
  using C = EventsColumn;
  // A boundary holds its index, the column a drag resizes and the sign applied to the drag. Left
  // of path that is the column before the boundary, which grows as the boundary moves right. Right
  // of path it is the column after, with -1, since moving the boundary right must shrink it. Path
  // takes up the difference and is no target here.
  std::vector<EventsColumnBoundary> five = EventsColumnBoundaries(EventsColumns::visible(false));
  EXPECT_EQ(five, (std::vector<EventsColumnBoundary>{
                      {0, C::time, 1}, {1, C::process, 1}, {2, C::action, -1}, {3, C::rule, -1}}));
  // Boundaries lie between columns, so a single column has none. Without path there is nothing to
  // turn the direction round, and the boundary targets the column on its left.
  EXPECT_TRUE(EventsColumnBoundaries({C::time}).empty());
  EXPECT_EQ(EventsColumnBoundaries({C::time, C::rule})[0], (EventsColumnBoundary{0, C::time, 1}));
}

TEST(EventsColumnLayoutTest, StoredWidthsSkipWhatWouldBreakTheArithmetic) {
  // Only uploaded survives. A NaN, an infinity, a zero or a negative width would spoil the sums it
  // goes into; names are compared exactly, so Time is not time; and path is dropped despite a
  // usable 300, because its width is worked out from what the others leave.
  EventsColumnLayout layout({{"time", std::numeric_limits<double>::quiet_NaN()},
                             {"process", -5},
                             {"action", 0},
                             {"rule", std::numeric_limits<double>::infinity()},
                             {"path", 300},
                             {"Time", 90},
                             {"uploaded", 40}});
  EXPECT_EQ(layout.asDictionary(), (std::map<std::string, double>{{"uploaded", 40}}));
  EXPECT_EQ(layout.width(EventsColumn::time), 84);
  // Writing the widths out and reading them back must give an equal layout. A NaN that had been
  // kept would break this, since it compares unequal even to itself.
  EventsColumnLayout back(layout.asDictionary());
  EXPECT_EQ(back, layout);
  layout.setWidth(EventsColumn::path, 10);
  EXPECT_EQ(layout.asDictionary().count("path"), 0u);
}

TEST(EventFiltersTest, ArgumentsAndMatches) {
  EventFilterState f;
  int64_t now = *ParseEventTimestamp("2026-12-13T18:51:27Z");
  // The default range is the last 24 hours, so the lower bound is now minus one day. The action,
  // search and source filters at their defaults give no argument at all rather than an empty one.
  EXPECT_EQ(f.sinceArg(now), "2026-12-12T18:51:27Z");
  EXPECT_FALSE(f.actionArg() || f.searchArg() || f.sourceArg());

  AgentEvent e;
  e.timestamp = "2026-12-13T18:00:00Z";
  e.targetPath = "/Users/ana/Secret.txt";
  e.action = "deny";
  e.source = "org_file_rule";
  // SECRET finds Secret.txt, so the search ignores case. The org filter accepts org_file_rule
  // while local refuses it, and 18:00:00 lies 51 minutes and 27 seconds before now, inside the
  // last hour.
  struct Case {
    EventFilterState filters;
    bool match;
  } cases[] = {
      {{"SECRET", SourceFilter::all, ActionFilter::all, RangeFilter::last24h}, true},
      {{"nope", SourceFilter::all, ActionFilter::all, RangeFilter::last24h}, false},
      {{"", SourceFilter::local, ActionFilter::all, RangeFilter::last24h}, false},
      {{"", SourceFilter::org, ActionFilter::denied, RangeFilter::lastHour}, true},
      {{"", SourceFilter::all, ActionFilter::all, RangeFilter::all}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filters.matches(e, now), c.match) << c.filters.search;
  // Unlike the search, the action is compared with its case, so Deny does not count as denied. A
  // timestamp that does not parse cannot be placed in a range: the default 24 hours refuse the
  // event, while the range "all" asks nothing of the time and lets it through.
  e.action = "Deny";
  EXPECT_FALSE((EventFilterState{"", SourceFilter::all, ActionFilter::denied, RangeFilter::all}).matches(e, now));
  e.timestamp = "not a time";
  EXPECT_FALSE(f.matches(e, now));
  EXPECT_TRUE((EventFilterState{"", SourceFilter::all, ActionFilter::all, RangeFilter::all}).matches(e, now));
}

TEST(EventsExportTest, CsvEscapesEveryTextColumn) {
  AgentEvent a, b, c;
  // Three characters force quotes here: a comma, a quote, which is doubled as well, and a lone
  // carriage return, which a reader may take for the end of a row. A rule id that was not set is
  // written as 0, not as an empty field.
  a.targetPath = "/a,b";
  b.targetPath = "/q\"x";
  c.targetPath = "/r\rs";
  c.action = "de,ny";
  a.timestamp = b.timestamp = c.timestamp = "2026-12-12T19:51:28Z";
  a.ruleID = 17;
  EXPECT_EQ(EventsCsv({a, b, c}),
            "timestamp,process,path,action,source,rule_id\n"
            "2026-12-12T19:51:28Z,,\"/a,b\",,,17\n"
            "2026-12-12T19:51:28Z,,\"/q\"\"x\",,,0\n"
            "2026-12-12T19:51:28Z,,\"/r\rs\",\"de,ny\",,0\n");
  // An export without events is the header followed by one empty line, not the header alone.
  EXPECT_EQ(EventsCsv({}), "timestamp,process,path,action,source,rule_id\n\n");
}

TEST(EventsExportTest, JsonIsAnArrayOfSortedFullRows) {
  AgentEvent a;
  a.id = 3;
  a.targetPath = "/x";
  rapidjson::Document doc;
  // The same event goes in twice and must come out twice, so equal ids are not merged. RapidJSON
  // keeps members in the order of the text, so the names read from the parsed row also show the
  // order in which they were written.
  std::string text = EventsJson({a, a});
  doc.Parse(text.c_str());
  ASSERT_TRUE(doc.IsArray());
  ASSERT_EQ(doc.Size(), 2u);
  std::vector<std::string> keys;
  for (const auto& m : doc[0].GetObject()) keys.emplace_back(m.name.GetString());
  // The count ties a row to 22 fields, so adding or removing an exported field means changing it.
  // The event sets only an id and a target path, which shows that unset fields are written too.
  EXPECT_EQ(keys.size(), 22u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "access_mode");
  EXPECT_EQ(doc[0]["id"].GetInt64(), 3);
  EXPECT_EQ(EventsJson({}), "[]");
  // Only the length is compared. The day on which instant 0 falls depends on the time zone, and
  // 1969-12-31, the day west of UTC, gives a name just as long.
  EXPECT_EQ(EventsJsonFileName(0).size(), std::string("orvane-events-1970-01-01.json").size());
  EXPECT_EQ(kEventsCsvFileName, "orvane-events.csv");
}

TEST(EventDetailTest, MatchedRuleDisplayTable) {
  using K = EventDetail::MatchedRule::Kind;
  // With policyRule set, truncated_argv is shown as a rule; without it the same id gives a note.
  // An id with no special meaning, such as org-rule-1, is a rule either way. Action words are read
  // without regard to case, so Deny gives "denied", and an unknown word such as x gives "logged".
  struct Case {
    const char *id, *action, *type;
    bool policyRule;
    EventDetail::MatchedRule want;
  } cases[] = {
      {"", "denied", "network_denied", false, {K::note, "No rule matched \u00B7 denied by the default action"}},
      {"", "logged", "network_denied", false, {K::note, "No rule matched \u00B7 logged (allowed and recorded to Events)"}},
      {"", "allow", "file_allowed", false, {K::note, "No rule matched \u00B7 allowed by the default action"}},
      {"", "denied", "process_exec", false, {K::hidden, ""}},
      {"drop-counter:17", "", "network_denied", false,
       {K::note, "17 network events were dropped before they could be recorded"}},
      {"truncated_argv", "Deny", "process_denied", false,
       {K::note, "Command line too long to check against a rule \u00B7 denied"}},
      {"initapplist_block", "x", "process_denied", false, {K::note, "Block list \u00B7 logged"}},
      {"truncated_argv", "deny", "process_denied", true, {K::rule, "truncated_argv"}},
      {"org-rule-1", "deny", "file_denied", false, {K::rule, "org-rule-1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EventDetail::matchedRuleDisplay(c.id, c.action, c.type, c.policyRule), c.want) << c.id << c.type;
  }
  // The type is matched without regard to case, and one that is neither a process nor a network
  // type falls through to the file rules.
  EXPECT_EQ(EventDetail::jumpTargetSection("PROCESS_denied"), MainSection::processRules);
  EXPECT_EQ(EventDetail::jumpTargetSection("network_denied"), MainSection::networkRules);
  EXPECT_EQ(EventDetail::jumpTargetSection("exec"), MainSection::fileRules);
}

TEST(EventDetailTest, TextHelpers) {
  // U+2068 and U+2069 isolate each label and leave the dot outside, so right-to-left letters in
  // one label cannot reorder its neighbours. A host with nothing encoded gets no line.
  EXPECT_EQ(EventDetail::unicodeLine("XN--BCHER-KVA.example"),
            "Unicode: \u2068b\u00FCcher\u2069.\u2068example\u2069");
  EXPECT_FALSE(EventDetail::unicodeLine("example.com"));
  EXPECT_EQ(EventDetail::treeGlyph(0, 1), "\u2500");
  EXPECT_EQ(EventDetail::treeGlyph(0, 4), "\u250C\u2500");
  EXPECT_EQ(EventDetail::treeGlyph(2, 4), "\u251C\u2500");
  EXPECT_EQ(EventDetail::treeGlyph(3, 4), "\u2514\u2500");

  AgentEvent e;
  // The name is sought in steps: the parent path's base name, then the last entry of the argv
  // chain, then a dash. From that last entry comes the script, app.js, and not the interpreter
  // node that runs it.
  e.parentPath = "/usr/bin/git";
  EXPECT_EQ(EventDetail::processDisplay(e), "git");
  e.parentPath = "/opt/";
  e.argvChain = "/bin/zsh\x01/usr/local/bin/node /opt/tools/app.js";
  EXPECT_EQ(EventDetail::processDisplay(e), "app.js");
  e.argvChain.clear();
  EXPECT_EQ(EventDetail::processDisplay(e), "\u2014");
}

// The cell's base name is empty after a final "/" (the process cell then
// falls back to the argv chain); the last component is not emptied by a
// final "/".
TEST(EventDetailTest, BaseNamesAndLastPathComponents) {
  struct Case {
    std::string path, base, last;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/git", "git", "git"},  {"/opt/tools/", "", "tools"}, {"/opt/tools//", "", "tools"},
      {"git", "git", "git"},           {"tools/", "", "tools"},      {"/", "", "/"},
      {"//", "", "/"},                 {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EventDetail::basename(c.path), c.base) << c.path;
    EXPECT_EQ(EventDetail::lastPathComponent(c.path), c.last) << c.path;
  }
}

TEST(EventDetailTest, ProposedAllowRules) {
  ModeCapabilities caps;
  caps.canEditDenyRules = true;
  caps.writesAvailable = true;
  LocalPolicy policy;
  FileRule local;
  local.id = "u-file";
  policy.fileRules.push_back(local);

  AgentEvent proc;
  proc.eventType = "process_denied";
  proc.targetPath = "/usr/bin/git";
  std::optional<PendingAddRulePrefill> p = EventDetail::buildPrefill(proc, caps, policy);
  ASSERT_TRUE(p);
  // std::get throws if the payload holds another kind of rule, so this also checks that a process
  // event leads to a process rule. The proposal has an id of its own, distinct from the rule's.
  const auto& rule = std::get<ProcessRule>(p->payload);
  EXPECT_EQ(rule.app, "/usr/bin/git");
  EXPECT_EQ(rule.agent, "*");
  EXPECT_EQ(rule.action, RuleAction::allow);
  EXPECT_TRUE(rule.noEvent && rule.enabled);
  EXPECT_NE(p->id, rule.id);
  // A file rule's id names no rule that decided a run: nothing is proposed.
  proc.matchedRuleID = "u-file";
  EXPECT_FALSE(EventDetail::buildPrefill(proc, caps, policy));
  proc.matchedRuleID.clear();

  AgentEvent file;
  file.eventType = "file_denied";
  file.targetPath = "/Users/ana/notes";
  file.matchedRuleID = "u-file";
  file.accessMode = "truncate";
  std::optional<PendingAddRulePrefill> fp = EventDetail::buildPrefill(file, caps, policy);
  ASSERT_TRUE(fp);
  EXPECT_EQ(std::get<FileRule>(fp->payload).operation, FileOperation::modify);
  EXPECT_EQ(std::get<FileRule>(fp->payload).path, "/Users/ana/notes");
  // The allow goes in front of the saved rule that decided the event. Rules are tried in order, so
  // behind that deny it would not be reached.
  EXPECT_EQ(fp->insertBefore, "u-file");

  // Each variant spoils one condition: a second path, which a rule with a single path does not
  // name, a network event, or a reserved id that stands for no saved rule.
  AgentEvent twoPaths = file;
  twoPaths.secondaryPath = "/b";
  AgentEvent network = proc;
  network.eventType = "network_denied";
  AgentEvent synthetic = proc;
  synthetic.matchedRuleID = "truncated_argv";
  for (const AgentEvent& none : {twoPaths, network, synthetic}) {
    EXPECT_FALSE(EventDetail::buildPrefill(none, caps, policy)) << none.eventType;
  }
  ModeCapabilities paused = caps;
  paused.isBreakGlassActive = true;
  ModeCapabilities readOnly = caps;
  readOnly.writesAvailable = false;
  // This event got a proposal at the start of the test and its matched id has been cleared again,
  // so only the changed capabilities can account for the refusal.
  EXPECT_FALSE(EventDetail::buildPrefill(proc, paused, policy));
  EXPECT_FALSE(EventDetail::buildPrefill(proc, readOnly, policy));
}


// Names a tool chooses for itself: a proposal covers the event's own file or
// program and nothing beside it, or there is none and the panel says why.
TEST(EventDetailTest, AProposalNeverCoversMoreThanTheEventsOwnFileOrProgram) {
  ModeCapabilities caps;
  caps.canEditDenyRules = true;
  caps.writesAvailable = true;
  const LocalPolicy policy;
  struct Case {
    const char* type;
    const char* target;
    const char* why;  // nullptr: a proposal is offered
  };
  // The policy is empty and no rule is matched, so the target decides. Read as a wildcard, the ?
  // in id_?d25519 would also fit id_ed25519, a different file.
  const Case cases[] = {
      {"file_denied", "/Users/me/.ssh/*", "The path holds \u201C*\u201D, which a rule reads as a wildcard"},
      {"file_denied", "/Users/me/.ssh/**", "The path holds \u201C*\u201D"},
      {"file_denied", "/Users/me/.ssh/id_?d25519", "The path holds \u201C?\u201D"},
      {"file_denied", "/Users/me/.ssh/[ab]", "The path holds \u201C[\u201D, a character a rule cannot contain"},
      {"file_denied", "/Users/me/{a}", "The path holds \u201C{\u201D, a character a rule cannot contain"},
      {"file_denied", "/Users/me//x", "A rule can\u2019t name this path: Path may not contain '//'"},
      {"file_denied", "/Users/me/.ssh/", nullptr},
      {"file_denied", "/Users/me/.ssh/known_hosts", nullptr},
      {"process_denied", "/tmp/dl/*", "The program\u2019s path holds \u201C*\u201D"},
      {"process_denied", "/tmp/dl/n?", "The program\u2019s path holds \u201C?\u201D"},
      {"process_denied", "/tmp/dl/my tool", "The program\u2019s path holds a space, a character a rule cannot contain"},
      {"process_denied", "/tmp/dl/a[b]", "The program\u2019s path holds \u201C[\u201D, a character a rule cannot"},
      {"process_denied", "/tmp/*/tool", "The program\u2019s path holds \u201C*\u201D"},
      {"process_denied", "/tmp/dl/nc", nullptr},  // the whole path, not every nc
      // The daemon recorded a name that is not text with U+FFFD for the
      // stray byte: an allow of that names another file or program.
      {"file_denied", "/Users/me/a\uFFFDb", "The path holds bytes that are not text"},
      {"process_denied", "/tmp/dl/t\uFFFDol", "The program\u2019s path holds bytes that are not text"},
      // Run by a relative path or a bare name: the program's folder is not
      // known, and its name alone would allow it anywhere.
      {"process_denied", "nc", "full path is not known from the event"},
      {"process_denied", "dl/nc", "a rule naming only \u201Cnc\u201D would allow every program of that name"},
  };
  for (const Case& c : cases) {
    AgentEvent e;
    e.eventType = c.type;
    e.targetPath = c.target;
    // A file event with neither an access mode nor a matched rule gets no proposal whatever its
    // path, so without this the offered file cases would fail.
    if (e.eventType.starts_with("file_")) e.accessMode = "r";
    const EventDetail::AllowProposal p = EventDetail::proposeAllowRule(e, caps, policy);
    if (c.why) {
      EXPECT_FALSE(p.prefill) << c.target;
      ASSERT_TRUE(p.whyNone) << c.target;
      // rfind from position 0 can match only at the start, which makes this a prefix test. The
      // reason may then stand anywhere in the message, so the table needs only a telling part of
      // it.
      EXPECT_EQ(p.whyNone->rfind("No allow rule is offered. ", 0), 0u) << *p.whyNone;
      EXPECT_NE(p.whyNone->find(c.why), std::string::npos) << *p.whyNone;
      continue;
    }
    ASSERT_TRUE(p.prefill) << c.target;
    EXPECT_FALSE(p.whyNone);
    const bool process = std::string_view(c.type).starts_with("process_");
    // The probes sit close to the offered targets: a key inside the .ssh folder, an nc in another
    // folder, and a neighbour in /tmp/dl. An allow for the folder with its final slash must
    // therefore not open what lies inside it.
    for (const char* other : {"/Users/me/.ssh/id_ed25519", "/usr/bin/nc", "/tmp/dl/x"}) {
      const bool covers = process ? PathGrammar::processRuleMatches(std::get<ProcessRule>(p.prefill->payload).app,
                                                                    other, VolumeKind::unknown, false)
                                  : PathGrammar::ruleMatches(std::get<FileRule>(p.prefill->payload).path, other,
                                                             VolumeKind::unknown, false);
      EXPECT_FALSE(covers) << c.target << " covers " << other;
    }
  }
}

// What an allow made from a file event may do: only what the daemon judged
// the event as, narrowed by the saved rule that decided it; where that cannot
// be told, nothing is proposed. Never "any" for one operation.
TEST(EventDetailTest, AFileProposalAllowsOnlyTheOperationTheEventWasJudgedAs) {
  ModeCapabilities caps;
  caps.canEditDenyRules = true;
  caps.writesAvailable = true;
  LocalPolicy policy;
  // The three rules cover the same files and differ only in operation, so the matched id in a case
  // picks the operation to narrow by. The pairs must all have one type, or the loop over the
  // braced list does not compile.
  for (auto [id, op] : {std::pair{"deny-read", FileOperation::read}, std::pair{"deny-modify", FileOperation::modify},
                        std::pair{"deny-any", FileOperation::any}}) {
    FileRule r;
    r.id = id;
    r.path = "/secret/**";
    r.operation = op;
    policy.fileRules.push_back(r);
  }
  using Op = std::optional<FileOperation>;
  struct Case {
    const char* mode;
    const char* rule;  // the event's matched rule id ("" none, "gone" not saved)
    Op op;             // none: no proposal, said
  };
  // The mode is narrowed by the rule: rw stays any under deny-any but becomes read under
  // deny-read. With an empty mode the rule must settle it alone; deny-read does, while deny-any
  // leaves open which operation took place. A rule that is gone matters only then, as w already
  // says modify.
  const Case cases[] = {
      {"r", "deny-any", FileOperation::read},
      {"w", "gone", FileOperation::modify},
      {"delete", "deny-modify", FileOperation::modify},
      {"truncate", "", FileOperation::modify},
      {"create", "deny-modify", FileOperation::modify},  // a create is a change, never a read
      {"create", "deny-any", FileOperation::modify},
      {"create", "deny-read", FileOperation::read},  // a link's create denied for its read
      {"rw", "deny-any", FileOperation::any},
      {"rw", "deny-read", FileOperation::read},
      {"rw", "deny-modify", FileOperation::modify},
      {"", "deny-read", FileOperation::read},
      {"", "deny-modify", FileOperation::modify},
      {"", "deny-any", std::nullopt},
      {"", "gone", std::nullopt},
      {"", "", std::nullopt},
      {"rename", "deny-any", std::nullopt},
      {"exchangedata", "", std::nullopt},
      {"chmod", "deny-any", std::nullopt},
  };
  for (const Case& c : cases) {
    AgentEvent e;
    e.eventType = "file_denied";
    e.targetPath = "/secret/new.txt";
    e.accessMode = c.mode;
    e.matchedRuleID = c.rule;
    const EventDetail::AllowProposal p = EventDetail::proposeAllowRule(e, caps, policy);
    SCOPED_TRACE(std::string(c.mode) + " / " + c.rule);
    if (!c.op) {
      EXPECT_FALSE(p.prefill);
      // ASSERT leaves the whole test function, so the cases after a failure do not run. It is
      // needed here because the next line dereferences the optional.
      ASSERT_TRUE(p.whyNone);
      EXPECT_EQ(p.whyNone->rfind("No allow rule is offered. ", 0), 0u) << *p.whyNone;
      continue;
    }
    ASSERT_TRUE(p.prefill);
    EXPECT_EQ(std::get<FileRule>(p.prefill->payload).operation, *c.op);
  }
}

// An allow made from a denied run carries the argument pattern of the deny
// that matched it, so it never lets through what another rule denies; a run
// decided by a rule that is not among the saved ones gets no proposal.
TEST(EventDetailTest, AProgramProposalKeepsToTheRunsItsRuleDecided) {
  ModeCapabilities caps;
  caps.canEditDenyRules = true;
  caps.writesAvailable = true;
  LocalPolicy policy;
  ProcessRule force;
  force.id = "no-force";
  force.app = "/usr/bin/git";
  force.argvPattern = "push --force*";
  ProcessRule whole;
  whole.id = "no-curl";
  // This rule names the program without a folder and still counts as the one that decided the run
  // of /usr/bin/curl. It has no argument pattern, so the proposal has none either.
  whole.app = "curl";
  policy.processRules = {force, whole};

  AgentEvent e;
  e.eventType = "process_denied";
  e.targetPath = "/usr/bin/git";
  e.matchedRuleID = "no-force";
  EventDetail::AllowProposal p = EventDetail::proposeAllowRule(e, caps, policy);
  ASSERT_TRUE(p.prefill);
  EXPECT_EQ(std::get<ProcessRule>(p.prefill->payload).argvPattern, "push --force*");
  EXPECT_EQ(p.prefill->insertBefore, "no-force");

  e.targetPath = "/usr/bin/curl";
  e.matchedRuleID = "no-curl";
  p = EventDetail::proposeAllowRule(e, caps, policy);
  ASSERT_TRUE(p.prefill);
  EXPECT_FALSE(std::get<ProcessRule>(p.prefill->payload).argvPattern);
  e.matchedRuleID = "";  // the default action decided it
  p = EventDetail::proposeAllowRule(e, caps, policy);
  ASSERT_TRUE(p.prefill);
  // With no rule behind the decision there is nothing to be placed in front of, so the position
  // stays empty.
  EXPECT_FALSE(p.prefill->insertBefore);

  e.matchedRuleID = "org-no-force";
  p = EventDetail::proposeAllowRule(e, caps, policy);
  EXPECT_FALSE(p.prefill);
  ASSERT_TRUE(p.whyNone);
  EXPECT_NE(p.whyNone->find("\u201Corg-no-force\u201D) is not among the saved rules"), std::string::npos) << *p.whyNone;

  // A whole-program deny first, an argument deny of the same program after
  // it: an allow put before the first would lift the second, so none.
  ProcessRule allGit;
  allGit.id = "no-git";
  allGit.app = "/usr/bin/git";
  allGit.action = RuleAction::deny;
  ProcessRule reset;
  reset.id = "no-reset";
  reset.app = "/usr/bin/git";
  reset.argvPattern = "reset --hard*";
  reset.action = RuleAction::deny;
  policy.processRules = {allGit, reset};
  e.targetPath = "/usr/bin/git";
  e.matchedRuleID = "no-git";
  p = EventDetail::proposeAllowRule(e, caps, policy);
  EXPECT_FALSE(p.prefill);
  ASSERT_TRUE(p.whyNone);
  EXPECT_NE(p.whyNone->find("\u201Cno-reset\u201D) denies some runs of this program by their arguments"),
            std::string::npos)
      << *p.whyNone;
  // The same deny before the rule that decided: it decides first, lifted by nothing.
  policy.processRules = {reset, allGit};
  // The allow goes right before no-git, giving no-reset, allow, no-git. A run of git reset --hard
  // still meets no-reset first, while git status reaches the allow.
  EXPECT_TRUE(EventDetail::proposeAllowRule(e, caps, policy).prefill);
}

}  // namespace
}  // namespace vantorell::menu
