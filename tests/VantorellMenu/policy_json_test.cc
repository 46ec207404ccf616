// Import, export, viewer text, diff and reconciliation of policy files; the
// rule checks with their messages; the shipped templates; the action choice.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/Models/PolicyTemplates.h"
#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Models/RuleActionChoice.h"
#include "VantorellMenu/Utilities/NormalizedBasename.h"

namespace vantorell::menu {
namespace {

// Both arguments are spliced in unescaped, so an id or path holding a quote or backslash would
// break the JSON. The rule leaves out "enabled"; the reader fills it in as true, as the export
// test shows.
std::string FileRuleJson(const std::string& id, const std::string& path = "/a") {
  return R"({"id":")" + id + R"(","path":")" + path + R"(","operation":"any","action":"deny","no_event":false})";
}

// The extra text goes behind the closing bracket of the file rules, still inside the top object,
// so it has to begin with a comma. A second file rule or a slot marker belongs in the first
// argument instead.
std::string PolicyText(const std::string& files, const std::string& extra = "") {
  return R"({"version":2,"process_rules":[],"file_rules":[)" + files + "]" + extra + "}";
}

// Turns the exception into a value: nothing means the bytes were imported. An exception of another
// type is not caught here and fails the calling test.
std::optional<ImportError> ImportFailure(const std::string& bytes) {
  try {
    PolicyJSON::importJSON(bytes);
  } catch (const ImportError& e) {
    return e;
  }
  return std::nullopt;
}

// The export of the densest policy the daemon hands out (100 network rules of
// the shortest destinations it takes, "::" for each address,
// serialized up to what it reads back whole: an older file past the save
// bound) is what the import cap is derived from: it imports, and nearly fills
// the cap.
TEST(PolicyImport, TakesTheExportOfTheDensestPolicyAtTheStoredBound) {
  // Makes 100 deny rules that differ only in their id, each with the same number of "::"
  // destinations, so the policy's size grows evenly with that number.
  auto build = [](size_t perRule) {
    LocalPolicy p;
    for (int i = 0; i < 100; ++i) {
      NetworkRule r;
      r.id = "n" + std::to_string(i);
      r.action = RuleAction::deny;
      r.destinations.assign(perRule, Destination::make(DestKind::ip, "::", 0, 0, NetProto::any));
      p.networkRules.push_back(std::move(r));
    }
    return p;
  };
  // Each destination costs the same compact bytes ({"ip":"::","port":0,"proto":"any"} and a comma).
  const size_t base = build(1).toJson().size();
  // One more destination in each of the 100 rules costs 100 * 35 = 3500 bytes. The base already
  // holds one per rule, hence the 1 in front; the division rounds down, so the result never passes
  // the bound.
  const size_t perRule = 1 + (orvane::protocol::kMaxReadablePolicyBytes - base) / (100 * 35);
  const LocalPolicy densest = build(perRule);
  ASSERT_LE(densest.toJson().size(), orvane::protocol::kMaxReadablePolicyBytes);
  // Rounding down loses less than one full step of 3500 bytes. A larger gap would mean that a
  // destination no longer takes 35 bytes and the policy is not the densest one.
  ASSERT_GT(densest.toJson().size(), orvane::protocol::kMaxReadablePolicyBytes - 3500);

  // The indented form is the one that counts for the cap, because its white space makes the file
  // much larger than the compact text measured above.
  const std::string exported = PolicyJSON::exportJSON(densest, true);
  EXPECT_LE(exported.size(), PolicyJSON::kMaxImportBytes);
  // Holds the cap from the other side: it may exceed the largest export by about one percent at
  // most, so raising it without need is noticed as well.
  EXPECT_GT(exported.size(), PolicyJSON::kMaxImportBytes * 99 / 100);
  EXPECT_FALSE(ImportFailure(exported));
}

TEST(PolicyImport, RefusesWithItsOwnTexts) {
  // Size: the cap is accepted, one more is not (padding is white space).
  std::string atLimit = PolicyText("");
  // Fills up to exactly the cap. White space after the closing brace is still valid JSON, so size
  // alone decides between this text and the one a byte longer.
  atLimit.append(PolicyJSON::kMaxImportBytes - atLimit.size(), ' ');
  EXPECT_FALSE(ImportFailure(atLimit));
  // The message gives the real size first and the cap second, both in bytes. The escaped bytes are
  // the UTF-8 form of a long dash.
  EXPECT_EQ(ImportFailure(atLimit + " ")->errorDescription(),
            "File too large (" + std::to_string(PolicyJSON::kMaxImportBytes + 1) +
                " bytes \xE2\x80\x94 at most " + std::to_string(PolicyJSON::kMaxImportBytes) +
                " bytes can be imported).");

  // Bytes that do not parse get the general message, while JSON that parses but lacks a required
  // list gets one that names the missing key.
  EXPECT_EQ(ImportFailure("not json")->errorDescription(), "File is not a valid Orvane policy.");
  EXPECT_EQ(ImportFailure(R"({"version":1,"process_rules":[]})")->errorDescription(),
            "The file can't be imported: it has no \"file_rules\". Correct it in the file, then import the file again.");

  // Ids in the order a, b, b, a. Reading forward, the second "b" is met before the second "a", so
  // the error has to name "b" even though "a" was the first id in the list.
  const std::string abba = FileRuleJson("a") + "," + FileRuleJson("b") + "," + FileRuleJson("b") + "," + FileRuleJson("a");
  EXPECT_EQ(ImportFailure(PolicyText(abba))->errorDescription(),
            "The file uses the id \"b\" for more than one of its file rules.");
  // Slot markers win over repeated ids; the first list with a repeat decides.
  EXPECT_EQ(ImportFailure(PolicyText(abba + R"(,{"_personal_slot":true})"))->errorCase(),
            ImportError::Case::slotMarkersUnsupported);
  // Two network rules with the same id and nothing else wrong, used once together with repeated
  // file rules and once alone.
  const std::string netDup =
      R"(,"network_rules":[{"id":"n","action":"deny","destinations":[]},{"id":"n","action":"deny","destinations":[]}])";
  // Both lists hold a repeat here and the file rules are reported, which fixes the order in which
  // the lists are checked.
  EXPECT_EQ(ImportFailure(PolicyText(abba, netDup))->list(), "file rules");
  EXPECT_EQ(ImportFailure(PolicyText("", netDup))->errorDescription(),
            "The file uses the id \"n\" for more than one of its network rules.");
  // A key named twice in one object (readers differ on which counts: a deny
  // on for one, off for another) is refused, a list as much as a switch.
  EXPECT_EQ(ImportFailure(R"({"version":1,"process_rules":[],"file_rules":[{"id":"d","path":"/s/**","operation":"any",)"
                          R"("action":"deny","enabled":false,"enabled":true}]})")
                ->errorDescription(),
            "The file names \"enabled\" twice in one place, and programs read such a file differently, so it cannot "
            "be imported.");
  // Here the repeated key is a whole list, first empty and then with one rule. A reader that kept
  // the first would import no rule at all, one that kept the last would import the deny.
  EXPECT_EQ(ImportFailure(PolicyText(FileRuleJson("a")) .substr(0, 0) +
                          R"({"version":1,"process_rules":[],"file_rules":[],"file_rules":[)" + FileRuleJson("a") + "]}")
                ->errorCase(),
            ImportError::Case::repeatedKey);
  // The same id in two lists is no repeat.
  EXPECT_FALSE(ImportFailure(R"({"version":1,"process_rules":[{"id":"a","agent":"*","app":"x","action":"allow",)"
                             R"("no_event":false}],"file_rules":[)" + FileRuleJson("a") + "]}"));
}

// A well-formed rule holding a value no rule may have is named, with what it
// may hold; so is a rule missing a key or holding one of the wrong type.
TEST(PolicyImport, ARuleValueNoRuleMayHoldNamesTheRule) {
  // Opens the list with a valid rule and leaves it open; each row adds its own rule and the
  // closing bracket. The faulty rule is therefore always the second one.
  const std::string net = R"(,"network_rules":[{"id":"ok","action":"deny","destinations":[]},)";
  // The second field is only the beginning of the expected message, so a row can stop once the
  // rule and the broken value are named.
  struct Row {
    std::string file;
    std::string says;
  };
  // A rule is named by its id where it has one. The fifth row has none, so its place is given
  // instead, counted from 1 with the JSON name of its list: "ok" is rule 1 and the faulty one rule
  // 2. The last row holds a number where text must stand, which is told apart from text with a
  // value that is not allowed.
  const Row rows[] = {
      {PolicyText(R"({"id":"keys","path":"/k/**","operation":"any","action":"block"})"),
       "The file's file rule \"keys\" can't be imported: its action must be \"allow\" or \"deny\". Correct it in "
       "the file, then import the file again."},
      {PolicyText(R"({"id":"keys","path":"/k/**","operation":"write","action":"deny"})"),
       "The file's file rule \"keys\" can't be imported: its operation must be \"any\", \"read\" or \"modify\"."},
      {PolicyText("", net + R"({"id":"web","action":"deny","destinations":[{"host":"a.example","port":70000}]}])"),
       "The file's network rule \"web\" can't be imported: a destination's port must be a number from 0 to 65535"},
      {PolicyText("", net + R"({"id":"web","action":"deny","destinations":[{"host":"a.example","proto":"icmp"}]}])"),
       "The file's network rule \"web\" can't be imported: a destination's protocol must be"},
      {PolicyText("", net + R"({"action":"deny","destinations":[{"host":"a.example","ip":"10.0.0.1"}]}])"),
       "The file's network rule 2 of \"network_rules\" can't be imported: "},
      {PolicyText("", net + R"({"id":"web","action":"deny","destinations":[{"host":"a.example","ip":"10.0.0.1"}]}])"),
       "The file's network rule \"web\" can't be imported: each destination must name exactly one host"},
      {R"({"version":1,"process_rules":[{"id":"p","agent":"*","app":"x","action":"deny!"}],"file_rules":[]})",
       "The file's program rule \"p\" can't be imported: its action must be"},
      {PolicyText(R"({"id":"keys","path":7,"operation":"any","action":"deny"})"),
       "The file's file rule \"keys\" can't be imported: its \"path\" is not of the kind it must be. Correct it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::optional<ImportError> e = ImportFailure(row.file);
    // Stops the test before the empty result would be dereferenced, should a row be imported after
    // all.
    ASSERT_TRUE(e);
    // Searching backwards from position 0 can match at position 0 alone, so this compares the
    // beginning of the message and does not scan the rest.
    EXPECT_EQ(e->errorDescription().rfind(row.says, 0), 0u) << e->errorDescription();
  }
}

TEST(PolicyExport, SortedKeysUnescapedSlashesAndTheSlotMarkerGuard) {
  // The text carries a "default_action" and no "enabled". The export below lacks the first and has
  // the second, so it is written from the decoded policy and not copied from the imported bytes.
  LocalPolicy p = PolicyJSON::importJSON(PolicyText(FileRuleJson("x", "/Users/*/work/**"), R"(,"default_action":"deny")"));
  EXPECT_EQ(PolicyJSON::exportJSON(p, false),
            R"({"file_rules":[{"action":"deny","enabled":true,"id":"x","no_event":false,"operation":"any",)"
            R"("path":"/Users/*/work/**"}],"process_rules":[],"version":2})");
  const std::string pretty = PolicyJSON::exportJSON(p, true);
  EXPECT_NE(pretty.find('\n'), std::string::npos);
  // The indented text has to lead back to an equal policy, otherwise exporting and importing again
  // would change rules.
  EXPECT_EQ(PolicyJSON::importJSON(pretty), p);
  // Without slot markers the viewer shows exactly the indented export, so text copied from it is a
  // file that can be imported.
  EXPECT_EQ(PolicyJSON::viewJSON(p), pretty);

  // The import refuses slot markers, so this policy is decoded the way a reply is, which accepts
  // them.
  LocalPolicy marked = DecodeReply<LocalPolicy>(PolicyText(R"({"_personal_slot":true})"));
  EXPECT_THROW(PolicyJSON::exportJSON(marked, true), ImportError);
  // The export throws for such a policy, but the viewer returns a notice in place of the JSON and
  // throws nothing.
  const std::string notice = PolicyJSON::viewJSON(marked);
  // The length in bytes together with the beginning and the end pins the notice without repeating
  // it whole; a change of its wording has to update these three lines.
  EXPECT_EQ(notice.size(), 427u);
  EXPECT_TRUE(notice.starts_with("// This policy uses advanced slot markers"));
  EXPECT_TRUE(notice.ends_with("Slot-aware viewer: post-P7."));
}

// Builds a policy whose file rules differ in nothing but their id and stand in the order given, so
// a diff between two of them comes from ids and order alone.
LocalPolicy Files(std::initializer_list<std::string> ids) {
  std::string list;
  for (const std::string& id : ids) list += (list.empty() ? "" : ",") + FileRuleJson(id);
  return DecodeReply<LocalPolicy>(PolicyText(list));
}

// The four numbers are rules added, removed, changed and moved. Moved counts the shared rules
// whose place among the shared ones differs: from a, b, c to b, a, c that is a and b, so 2.
TEST(PolicyDiff, CountsPerListAndOrderOfSharedRules) {
  using D = PolicyJSON::Diff;
  EXPECT_EQ(PolicyJSON::diff(Files({"a", "b", "c"}), Files({"b", "a", "c"})), (D{0, 0, 0, 2}));
  // Taking out "b" shifts "c" up, yet a and c keep their order among themselves, so nothing counts
  // as moved. Putting "x" in front in the next line works the same way.
  EXPECT_EQ(PolicyJSON::diff(Files({"a", "b", "c"}), Files({"a", "c"})), (D{0, 1, 0, 0}));
  EXPECT_EQ(PolicyJSON::diff(Files({"a", "b"}), Files({"x", "a", "b"})), (D{1, 0, 0, 0}));
  // Moving "a" to the end changes the place of each of the four rules, so 4 is expected, not the
  // single move a user would have made.
  EXPECT_EQ(PolicyJSON::diff(Files({"a", "b", "c", "d"}), Files({"b", "c", "d", "a"})), (D{0, 0, 0, 4}));

  LocalPolicy changed = Files({"a", "b"});
  // Switching a rule off counts as a change to it, not as a removal.
  changed.fileRules[1].enabled = false;
  EXPECT_EQ(PolicyJSON::diff(Files({"a", "b"}), changed), (D{0, 0, 1, 0}));

  // The AI tools count too, by name whatever its case: one switched off, one
  // added, one gone.
  LocalPolicy tools = Files({"a"});
  tools.agents = {LocalAgent{"Cursor", std::nullopt, true, std::nullopt}, LocalAgent{"old", std::nullopt, true, std::nullopt}};
  LocalPolicy toolsLater = tools;
  toolsLater.agents = {LocalAgent{"cursor", std::nullopt, false, std::nullopt},
                       LocalAgent{"new", std::nullopt, true, std::nullopt}};
  // "Cursor" and "cursor" are matched as one tool that was switched off (changed), "new" is added
  // and "old" removed. The AI tools add to the same counters as the rules.
  EXPECT_EQ(PolicyJSON::diff(tools, toolsLater), (D{1, 1, 1, 0}));
  // An identity with neither id is none: the same tool, no change.
  LocalPolicy sameTool = tools;
  sameTool.agents[1].macos = LocalAgent::MacosIdentity{};
  EXPECT_EQ(PolicyJSON::diff(tools, sameTool), (D{}));

  // Destinations compare by content, not by their generated identities.
  const std::string net = R"(,"network_rules":[{"id":"n","action":"deny","destinations":[{"host":"h"}]}])";
  // The same text is decoded twice on purpose, so that the two policies do not share their
  // destination objects.
  EXPECT_EQ(PolicyJSON::diff(DecodeReply<LocalPolicy>(PolicyText("", net)), DecodeReply<LocalPolicy>(PolicyText("", net))),
            (D{}));
}

TEST(PolicyImport, ReconcilesPackRulesWithTheBuiltInOnes) {
  // Writes a file rule that belongs to a group, with group and label set apart so that a rule can
  // have the one and an empty other.
  auto rule = [](const std::string& id, const std::string& group, const std::string& label, bool enabled,
                 const std::string& path) {
    return R"({"id":")" + id + R"(","path":")" + path + R"(","operation":"any","action":"deny","no_event":false,)" +
           R"("enabled":)" + (enabled ? "true" : "false") + R"(,"vendor_group":")" + group +
           R"(","vendor_group_label":")" + label + R"("})";
  };
  // What the app ships: s1 and s2 of the group "pack", both switched on. Imported rules that claim
  // to be in this group are compared with these.
  const LocalPolicy starter = DecodeReply<LocalPolicy>(PolicyText(rule("s1", "pack", "Pack", true, "/s") + "," +
                                                                  rule("s2", "pack", "Pack", true, "/t")));
  const LocalPolicy imported = DecodeReply<LocalPolicy>(PolicyText(
      rule("s1", "pack", "Pack", false, "/s") + "," +  // only switched off: stays in the pack
      rule("s2", "pack", "Pack", true, "/changed") + "," +  // differs: demoted
      rule("u1", "user:g", "G", true, "/u") + "," +         // user group: untouched
      rule("x", "pack", "", true, "/x") + "," +             // no label, so no group: untouched
      rule("gone", "pack", "Pack", true, "/g")));           // not shipped: demoted
  const auto r = PolicyJSON::reconcileBuiltIns(imported, starter);
  // Only s2, whose path differs, and "gone", which is not shipped, lose their group. Being
  // switched off is the user's own setting and does not make s1 a different rule.
  EXPECT_EQ(r.demoted, 2);
  ASSERT_EQ(r.policy.fileRules.size(), 5u);
  EXPECT_EQ(r.policy.fileRules[0], imported.fileRules[0]);
  // Demoting removes both the group and its label but keeps the rule in its place with its
  // imported path, so what the file blocks stays the same.
  EXPECT_FALSE(r.policy.fileRules[1].vendorGroup || r.policy.fileRules[1].vendorGroupLabel);
  EXPECT_EQ(r.policy.fileRules[1].path, "/changed");
  EXPECT_EQ(r.policy.fileRules[2], imported.fileRules[2]);
  EXPECT_EQ(r.policy.fileRules[3], imported.fileRules[3]);
  EXPECT_FALSE(r.policy.fileRules[4].groupKey());

  // With no shipped rules to compare with, no claim to the pack can be confirmed, so s1 is demoted
  // too: s1, s2 and "gone" make 3. The user's group and the rule without a label stay out of it.
  EXPECT_EQ(PolicyJSON::reconcileBuiltIns(imported, std::nullopt).demoted, 3);

  ImportTicket ticket;
  // The two calls run from left to right, so the second ticket is the newer one. Taking it makes
  // the first stale, and the outcome of an earlier import can be told from the latest.
  const int64_t first = ticket.next(), second = ticket.next();
  EXPECT_FALSE(ticket.isCurrent(first));
  EXPECT_TRUE(ticket.isCurrent(second));
}

// Sets nothing but id and path, so the message that comes back is about one of these two.
std::optional<std::string> FileCheck(const std::string& path, const std::string& id = "r") {
  FileRule r;
  r.id = id;
  r.path = path;
  return PolicyValidation::validationError(r);
}

TEST(RuleValidation, FileRules) {
  // Some paths break two rules at once and so fix the order of the checks: "rel" with a NUL byte
  // is reported as not absolute, "/a/..//b" for its ".." and not for the double slash. The length
  // is passed for texts with a NUL, because the literal would otherwise end there. Two dots are
  // refused only as a whole component, so "/a/..b/c..d" passes.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/", std::nullopt},
      {"/a/..b/c..d", std::nullopt},
      {"/Users/*/work/**", std::nullopt},
      {"", "Path required"},
      {std::string("rel\0x", 5), "Path must be absolute (starts with /)"},
      {std::string("/a\0", 3), "Path may not contain a NUL byte"},
      {"/..", "Path may not contain '..' component"},
      {"/a/../b", "Path may not contain '..' component"},
      {"/a/..", "Path may not contain '..' component"},
      {"/a/..//b", "Path may not contain '..' component"},
      {"/a//b", "Path may not contain '//' (double slash)"},
      {"/a/?", "Only '*' is supported as a glob character (no '?')"},
      {"/a/{b,[c]}", "Only '*' is supported as a glob character (no '{')"},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(FileCheck(path), message) << path;
  EXPECT_EQ(FileCheck("/a", ""), "Rule id required");
}

TEST(RuleValidation, ProcessRulesPerCharacter) {
  // An empty result means the app text is accepted; the id is always set, so it cannot be the
  // cause of a message.
  auto check = [](const std::string& app) {
    ProcessRule r;
    r.id = "p";
    r.app = app;
    return PolicyValidation::validationError(r);
  };
  EXPECT_EQ(check("curl"), std::nullopt);
  // Both "*" and "?" are allowed in an app, unlike in a file path, where "?" is refused.
  EXPECT_EQ(check("/usr/bin/git-?*_x.1"), std::nullopt);
  EXPECT_EQ(check(""), "App path or glob required");
  EXPECT_EQ(check(std::string("a\0", 2)), "App may not contain a NUL byte");
  EXPECT_EQ(check("/Applications/My App"), "App contains unsupported character: ' '");
  // The accented letter takes two bytes in UTF-8. The message has to quote both, as half of it
  // would not be valid text.
  EXPECT_EQ(check("caf\xC3\xA9"), "App contains unsupported character: '\xC3\xA9'");
  // One character of two scalars (e + combining acute) is quoted whole.
  EXPECT_EQ(check("cafe\xCC\x81"), "App contains unsupported character: 'e\xCC\x81'");
  // Quoted alone, a backslash is itself; a control is its escape.
  EXPECT_EQ(check("a\\b"), "App contains unsupported character: '\\'");
  EXPECT_EQ(check("a\x1b"), "App contains unsupported character: '\\x1B'");
  // Takes a string and not a char, because one character as the user sees it can be several bytes
  // long.
  EXPECT_FALSE(PolicyValidation::isAllowedAppChar("+"));
}

TEST(RuleValidation, Destinations) {
  // Shared by the address row and the range row, which must give the same advice.
  const std::string ipv6 =
      "IPv6 is not editable in this version. To add IPv6 rules, export your rules with Export\u2026 in the sidebar, add the IPv6 destinations to the file, bring it back with Import\u2026 and Save & Apply.";
  // The two numbers are the port range, with 0/0 for any port. No message means the destination is
  // accepted.
  struct Case {
    DestKind kind;
    std::string value;
    int lo, hi;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {DestKind::host, std::string(253, 'a'), 0, 0, std::nullopt},
      {DestKind::host, std::string(254, 'a'), 0, 0, "Hostname too long (max 253 characters)"},
      {DestKind::host, std::string(253, 'a') + "e\xCC\x81", 0, 0, "Hostname too long (max 253 characters)"},
      // The control shown as its escape: a "?" would read as a question mark the host holds.
      {DestKind::host, "a\nb", 0, 0,
       "The host \"a\\nb\" is no host name: it holds white space or a control character."},
      {DestKind::host, "a b", 0, 0, "Hostname may not contain whitespace"},
      {DestKind::host, "*.example.com", 0, 0, "Wildcard hostnames are not supported in v1"},
      {DestKind::host, "", 0, 0, "Destination value required"},
      {DestKind::cidr, "10.0.0.0/32", 0, 0, std::nullopt},
      {DestKind::cidr, "010.0.0.0/0", 0, 0, "CIDR address must be a valid IPv4 dotted-quad (e.g. 10.0.0.0)"},
      {DestKind::ip, "10.9.0.1 ", 0, 0, "IP must be a valid IPv4 dotted-quad (e.g. 1.2.3.4)"},
      {DestKind::cidr, "10.0.0.0/33", 0, 0, "CIDR prefix must be 0-32 (IPv4 only in v1)"},
      {DestKind::cidr, "10.0.0.0/", 0, 0, "CIDR prefix must be 0-32 (IPv4 only in v1)"},
      {DestKind::cidr, "10.0.0.0/8/8", 0, 0, "CIDR prefix must be 0-32 (IPv4 only in v1)"},
      {DestKind::cidr, "10.0.0/8", 0, 0, "CIDR address must be a valid IPv4 dotted-quad (e.g. 10.0.0.0)"},
      {DestKind::cidr, "fe80::/10", 0, 0, ipv6},
      {DestKind::cidr, "10.0.0.0", 0, 0, "CIDR must be addr/bits (e.g. 10.0.0.0/8)"},
      {DestKind::ip, "1.2.3.256", 0, 0, "IP must be a valid IPv4 dotted-quad (e.g. 1.2.3.4)"},
      {DestKind::ip, "::1", 0, 0, ipv6},
      {DestKind::ip, "1.2.3.4", 443, 443, std::nullopt},
      {DestKind::ip, "1.2.3.4", 0, 80, "Mixed-zero port range \xE2\x80\x94 use 0/0 for any port or a real range"},
      {DestKind::ip, "1.2.3.4", 80, 0, "Mixed-zero port range \xE2\x80\x94 use 0/0 for any port or a real range"},
      {DestKind::ip, "1.2.3.4", 100, 50, "Port range is inverted (lo > hi)"},
      {DestKind::ip, "1.2.3.4", 0, 65536, "Port must be in [0, 65535]"},
      {DestKind::ip, "1.2.3.4", -1, -1, "Port must be in [0, 65535]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PolicyValidation::validationError(Destination::make(c.kind, c.value, c.lo, c.hi, NetProto::any)),
              c.message)
        << c.value << " " << c.lo << "/" << c.hi;
  }
  NetworkRule r;
  r.id = "n";
  EXPECT_EQ(PolicyValidation::validationError(r), "At least one destination required");
  // The first destination is valid and the second is not, so the check must go on past the first.
  // The rule then gives the destination's own message unchanged.
  r.destinations = {Destination::make(DestKind::ip, "1.2.3.4", 0, 0, NetProto::any),
                    Destination::make(DestKind::ip, "x", 0, 0, NetProto::any)};
  EXPECT_EQ(PolicyValidation::validationError(r), "IP must be a valid IPv4 dotted-quad (e.g. 1.2.3.4)");
  // Read as the daemon and the filter read it: leading zeros are no address.
  EXPECT_EQ(Ipv4ToUInt32("10.0.0.1"), 0x0A000001u);
  EXPECT_EQ(Ipv4ToUInt32("010.0.0.1"), std::nullopt);
}

// A stored IPv6 deny keeps no save from going: the editor cannot type one,
// but one imported or saved before is saved as the daemon stores it; a
// value the daemon would refuse, or a bad port, still keeps the save.
TEST(RuleValidation, AStoredIpv6AddressKeepsNoSaveFromGoing) {
  // Fills the destination field by field, with 0/0 for any port unless a row gives a range.
  const auto rule = [](const std::string& value, int lo = 0, int hi = 0) {
    NetworkRule r;
    r.id = "r6";
    Destination d;
    d.kind = DestKind::ip;
    d.value = value;
    d.portLo = lo;
    d.portHi = hi;
    r.destinations = {d};
    return r;
  };
  // The same rule is asked about twice: the check before saving lets the IPv6 address through,
  // while the check of the editor below still refuses it. Using one in place of the other would
  // block saves or let the editor take IPv6.
  EXPECT_EQ(PolicyValidation::saveError(rule("2001:db8::1")), std::nullopt);
  EXPECT_EQ(PolicyValidation::saveError(rule("2001:db8::1", 443, 443)), std::nullopt);
  EXPECT_TRUE(PolicyValidation::validationError(rule("2001:db8::1")).has_value());  // the editor still says why
  EXPECT_TRUE(PolicyValidation::saveError(rule("2001:DB8::1")).has_value());         // not the form flows take
  EXPECT_TRUE(PolicyValidation::saveError(rule("::ffff:10.1.2.3")).has_value());     // IPv4 written as IPv6
  EXPECT_TRUE(PolicyValidation::saveError(rule("2001:db8::1", 443, 80)).has_value());
  EXPECT_TRUE(PolicyValidation::saveError(rule("10.9.0.1 ")).has_value());
}

TEST(PolicyTemplates, ShippedDataIsValidAndStable) {
  const auto& all = PolicyTemplates::all();
  ASSERT_EQ(all.size(), 5u);
  // The order counts as well, since the ids are compared by position.
  const char* ids[] = {"sandbox-ai-writes", "read-only-mode", "block-sensitive-home-dirs", "block-subprocess-spawning",
                       "allow-common-dev-tools"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(all[i].id, ids[i]);
  EXPECT_EQ(all, PolicyTemplates::all());
  // The counts are pinned so that a rule lost from or added to a template has to be confirmed
  // here.
  EXPECT_EQ(PolicyTemplates::blockSensitiveHomeDirs().fileRules.size(), 17u);
  EXPECT_EQ(PolicyTemplates::allowCommonDevTools().processRules.size(), 7u);
  EXPECT_EQ(PolicyTemplates::readOnlyMode().fileRules[0].id, "tpl-deny-all-writes");
  for (const Template& t : all) {
    for (const FileRule& r : t.fileRules) {
      EXPECT_EQ(PolicyValidation::validationError(r), std::nullopt) << r.id;
      // A template rule starts switched on, without the no-event flag and outside a vendor group.
      EXPECT_FALSE(r.noEvent || !r.enabled || r.vendorGroup);
    }
    for (const ProcessRule& r : t.processRules) {
      EXPECT_EQ(PolicyValidation::validationError(r), std::nullopt) << r.id;
      EXPECT_EQ(r.agent, "*");
    }
  }
}

TEST(RuleActionChoice, MappingAndAggregate) {
  using C = RuleActionChoice;
  using RC = RuleActionChoices;
  // The flag matters for an allow only: set it gives allow, clear it gives log. A deny stays a
  // deny with the flag set, and resolving it yields a clear flag, so the flag of a deny is not
  // kept on the way back.
  EXPECT_EQ(RC::from(RuleAction::deny, true), C::deny);
  EXPECT_EQ(RC::from(RuleAction::allow, true), C::allow);
  EXPECT_EQ(RC::from(RuleAction::allow, false), C::log);
  EXPECT_EQ(RC::resolved(C::deny), std::make_pair(RuleAction::deny, false));
  EXPECT_EQ(RC::resolved(C::allow), std::make_pair(RuleAction::allow, true));
  EXPECT_EQ(RC::resolved(C::log), std::make_pair(RuleAction::allow, false));
  EXPECT_EQ(RC::fromRaw("log"), C::log);
  // Stored names are compared exactly, so a capital letter is enough to make a name unknown.
  EXPECT_FALSE(RC::fromRaw("Allow"));
  EXPECT_FALSE(RC::fromRaw(""));
  EXPECT_EQ(RC::aggregate({C::log, C::log}), C::log);
  // A group has a common choice only if its rules agree; mixed choices and an empty group both
  // give none.
  EXPECT_FALSE(RC::aggregate({C::log, C::allow}));
  EXPECT_FALSE(RC::aggregate({}));
  EXPECT_EQ(RC::semanticKind(C::log), RC::SemanticKind::caution);
}

TEST(NormalizedBasename, LowerCasedWithoutATrailingExe) {
  // The ending is removed whatever its case, but only at the very end, so "node.exe.bak" keeps it.
  // A name made of nothing but the ending becomes empty.
  EXPECT_EQ(R7NormalizedBasename("Claude.EXE"), "claude");
  EXPECT_EQ(R7NormalizedBasename("node.exe.bak"), "node.exe.bak");
  // The literals are split because "D" and "d" are hex digits and would be read as part of the
  // escape before them. Lower-casing has to work on letters outside ASCII too.
  EXPECT_EQ(R7NormalizedBasename("\xC3\x89" "DIT"), "\xC3\xA9" "dit");
  EXPECT_EQ(R7NormalizedBasename(".exe"), "");
}

}  // namespace
}  // namespace vantorell::menu
