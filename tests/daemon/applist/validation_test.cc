// Validation of documents that read well: codes, messages, positions and order.
#include <gtest/gtest.h>

#include <functional>

#include "daemon/applist/init_app_list.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/local_policy_validation.h"
#include "daemon/applist/network_merge.h"
#include "daemon/applist/network_state_compiler.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::applist {
namespace {

PolicyDocument Read(const std::string& text) {
  LocalPolicy doc;
  std::string error;
  EXPECT_TRUE(LocalPolicyStore::Deserialize(text, doc, error)) << error;
  return doc;
}

ProcessRule Proc(std::string id, std::string app) {
  ProcessRule r;
  r.id = std::move(id);
  r.app = std::move(app);
  r.action = RuleAction::kDeny;
  return r;
}

FileRule File(std::string id, std::string path) {
  FileRule r;
  r.id = std::move(id);
  r.path = std::move(path);
  r.action = RuleAction::kDeny;
  return r;
}

NetworkRule Net(std::string id, int32_t kind, std::string value, int32_t lo = 0, int32_t hi = 0) {
  NetworkRule r;
  r.id = std::move(id);
  r.destinations.push_back({kind, std::move(value), lo, hi, Destination::kAnyProto});
  return r;
}

AppListEntry Agent(std::string name, bool enabled = true) {
  AppListEntry a;
  a.name = std::move(name);
  a.enabled = enabled;
  return a;
}

struct Expect {
  std::string code;
  std::string message;
  int32_t index;
};

void ExpectFail(const ValidationError& e, const Expect& x, const std::string& what) {
  EXPECT_FALSE(e.ok) << what;
  EXPECT_EQ(e.code, x.code) << what;
  EXPECT_EQ(e.message, x.message) << what;
  EXPECT_EQ(e.rule_index, x.index) << what;
}

TEST(Validation, SingleRuleChecks) {
  struct Case {
    std::string what;
    PolicyDocument doc;
    Expect expect;  // empty code: passes
  };
  auto with_proc = [](ProcessRule r) {
    PolicyDocument d;
    d.process_rules.push_back(Proc("ok", "/bin/ok"));
    d.process_rules.push_back(std::move(r));
    return d;
  };
  auto with_file = [](FileRule r) {
    PolicyDocument d;
    d.file_rules.push_back(std::move(r));
    return d;
  };
  auto with_net = [](NetworkRule r) {
    PolicyDocument d;
    d.network_rules.push_back(std::move(r));
    return d;
  };
  ProcessRule argv_ctl = Proc("a", "/bin/a");
  argv_ctl.argv_pattern = "x\x7f";
  ProcessRule argv_high = Proc("a", "/bin/a");
  argv_high.argv_pattern = "caf\xc3\xa9 *";
  NetworkRule no_dest = Net("n", Destination::kHost, "h");
  no_dest.destinations.clear();
  const std::string mixes =
      "network_rule destination port range mixes 0 (any) with a real port; use 0/0 for any port or 1-65535 for a "
      "real range";
  const std::string inv = "E_RULE_INVALID";
  const Case cases[] = {
      {"empty id", with_proc(Proc("", "/bin/x")), {inv, "process_rule has empty id", 1}},
      {"empty app", with_proc(Proc("a", "")), {inv, "process_rule has empty app", 1}},
      {"blank in app", with_proc(Proc("a", "/Applications/My App")),
       {inv, "process_rule app has invalid character:  ", 1}},
      {"NUL in app", with_proc(Proc("a", std::string("/bin/a\0b", 8))), {inv, "process_rule app has a NUL byte", 1}},
      {"folder glob app", with_proc(Proc("a", "/usr/local/bin/*")), {}},
      {"bare name app", with_proc(Proc("a", "node*")), {}},
      {"argv control byte", with_proc(argv_ctl), {inv, "process_rule argv_pattern has a control/NUL byte", 1}},
      {"argv high bytes", with_proc(argv_high), {}},
      {"file ok", with_file(File("f", "/Users/*/.ssh/**")), {}},
      {"file empty id", with_file(File("", "/a")), {inv, "file_rule has empty id", 0}},
      {"file empty path", with_file(File("f", "")), {inv, "file_rule has empty path", 0}},
      {"relative", with_file(File("f", "Users/x")), {inv, "file_rule path must be absolute", 0}},
      {"dotdot mid", with_file(File("f", "/a/../b")), {inv, "file_rule path contains '..' component", 0}},
      {"dotdot end", with_file(File("f", "/a/..")), {inv, "file_rule path contains '..' component", 0}},
      {"dotdot root", with_file(File("f", "/..")), {inv, "file_rule path contains '..' component", 0}},
      {"dotdot prefix ok", with_file(File("f", "/..x/./y")), {}},
      {"double slash", with_file(File("f", "/a//b")), {inv, "file_rule path contains '//' (un-normalized)", 0}},
      {"question", with_file(File("f", "/a/b?")), {inv, "file_rule path has invalid glob metacharacter: ?", 0}},
      {"brace", with_file(File("f", "/a/{b}")), {inv, "file_rule path has invalid glob metacharacter: {", 0}},
      {"net ok any", with_net(Net("n", Destination::kHost, "example.com")), {}},
      {"net ok range", with_net(Net("n", Destination::kIp, "1.2.3.4", 1, 65535)), {}},
      {"net empty id", with_net(Net("", Destination::kHost, "h")), {inv, "network_rule has empty id", 0}},
      {"net no dest", with_net(no_dest), {inv, "network_rule has empty destinations", 0}},
      {"net unset", with_net(Net("n", Destination::kUnset, "h")),
       {inv, "network_rule destination requires exactly one of host/cidr/ip", 0}},
      {"net empty value", with_net(Net("n", Destination::kHost, "")),
       {inv, "network_rule destination has empty value", 0}},
      {"net host wildcard", with_net(Net("n", Destination::kHost, "a.*.com")),
       {inv, "network_rule destination host contains wildcard (not supported in v1)", 0}},
      {"net cidr star passes", with_net(Net("n", Destination::kCidr, "10.*")), {}},
      {"net port range", with_net(Net("n", Destination::kIp, "1.1.1.1", 70000, 70000)),
       {inv, "network_rule destination port out of range [0, 65535]", 0}},
      {"net 0/80", with_net(Net("n", Destination::kIp, "1.1.1.1", 0, 80)), {inv, mixes, 0}},
      {"net 80/0", with_net(Net("n", Destination::kIp, "1.1.1.1", 80, 0)), {inv, mixes, 0}},
      {"net inverted", with_net(Net("n", Destination::kIp, "1.1.1.1", 443, 80)),
       {inv, "network_rule destination port range is inverted (lo > hi)", 0}},
  };
  for (const Case& c : cases) {
    ValidationError e = ValidateLocalPolicy(c.doc);
    if (c.expect.code.empty()) {
      EXPECT_TRUE(e.ok) << c.what << ": " << e.message;
      EXPECT_EQ(e.rule_index, -1);
    } else {
      ExpectFail(e, c.expect, c.what);
    }
  }
}

TEST(Validation, ListOrderCapsAndDuplicates) {
  PolicyDocument at_cap;
  for (int i = 0; i < 100; ++i) at_cap.process_rules.push_back(Proc("r" + std::to_string(i), "/bin/x"));
  EXPECT_TRUE(ValidateLocalPolicy(at_cap).ok);

  PolicyDocument over = at_cap;
  over.process_rules.push_back(Proc("", ""));  // also invalid: the cap is checked first
  std::get<ProcessRule>(over.process_rules[0]).id = "";
  ExpectFail(ValidateLocalPolicy(over), {"E_RULE_LIST_OVER_CAP", "process_rules has 101 entries; cap is 100", -1},
             "101 process rules");

  PolicyDocument agents_over;
  for (int i = 0; i < 101; ++i) agents_over.agents.push_back(Agent("a" + std::to_string(i)));
  ExpectFail(ValidateLocalPolicy(agents_over), {"E_RULE_LIST_OVER_CAP", "agents has 101 entries; cap is 100", -1},
             "101 agents");
  agents_over.file_rules.push_back(File("f", "rel"));  // rule lists come before the agents' cap
  ExpectFail(ValidateLocalPolicy(agents_over), {"E_RULE_INVALID", "file_rule path must be absolute", 0},
             "agents cap after rules");

  PolicyDocument dup;
  dup.process_rules = {Proc("a", "/a"), PolicyDocument::ProcessSlot{}, Proc("a", "/b")};
  dup.file_rules = {File("a", "/a")};  // ids are per list
  ExpectFail(ValidateLocalPolicy(dup), {"E_DUPLICATE_ID", "duplicate rule id: a", 2}, "duplicate id");

  PolicyDocument two_empty;
  two_empty.process_rules = {Proc("", "/a"), Proc("", "/b")};
  ExpectFail(ValidateLocalPolicy(two_empty), {"E_RULE_INVALID", "process_rule has empty id", 0}, "two empty ids");

  PolicyDocument slots;
  slots.process_rules = {PolicyDocument::ProcessSlot{}};
  slots.file_rules = {PolicyDocument::FileSlot{}};
  slots.network_rules = {PolicyDocument::NetworkSlot{}};
  EXPECT_TRUE(ValidateLocalPolicy(slots).ok);
  slots.file_rules = {File("f", "/a"), PolicyDocument::FileSlot{}, PolicyDocument::FileSlot{}};
  ExpectFail(ValidateLocalPolicy(slots),
             {"E_DUPLICATE_PERSONAL_SLOT", "file_rules has more than one _personal_slot", 2}, "two slots");

  PolicyDocument names;
  names.agents = {Agent("aider"), Agent("Aider")};
  ExpectFail(ValidateLocalPolicy(names), {"E_DUPLICATE_ID", "duplicate agent name: Aider", 1}, "agent case dup");
  names.agents = {Agent("")};
  ExpectFail(ValidateLocalPolicy(names), {"E_RULE_INVALID", "agent has empty name", 0}, "agent empty");
  names.agents = {Agent("bin/x")};
  ExpectFail(ValidateLocalPolicy(names), {"E_RULE_INVALID", "agent name must be a basename (no '/' or NUL)", 0},
             "agent slash");
}

TEST(Validation, ForSaveRefusesNulBytes) {
  PolicyDocument doc;
  doc.file_rules = {PolicyDocument::FileSlot{}, File("f", std::string("/a\0b", 4))};
  EXPECT_TRUE(ValidateLocalPolicy(doc).ok);
  ExpectFail(ValidateLocalPolicyForSave(doc), {"E_RULE_INVALID", "file_rule path contains a NUL byte", 1}, "path");

  // A destination with a NUL or any other control character (a host name's
  // newline would reach lookups and log lines as a line of its own); a
  // stored policy holding one still loads.
  // A C1 control (U+0085, a line break to some readers) counts as one.
  for (const std::string& value : {std::string("a\0b", 3), std::string("x\ny.example"), std::string("x\x7f"),
                                   std::string("x\xc2\x85y.example")}) {
    PolicyDocument net;
    net.network_rules = {Net("n", Destination::kHost, value)};
    EXPECT_TRUE(ValidateLocalPolicy(net).ok);
    ExpectFail(ValidateLocalPolicyForSave(net),
               {"E_RULE_INVALID", "network_rule destination value contains a control character or NUL byte", 0},
               "dest");
  }

  // An id with a NUL (two ids told apart only past it would name one rule in
  // every event) or a line break; a stored policy holding one still loads.
  // The refusal names the rule by its place and its id, each control byte
  // shown as \xNN (a C1 control as \u00NN), and says what to do.
  const struct {
    std::string id;
    std::string shown;
  } ids_cases[] = {{std::string("k\0a", 3), "k\\x00a"}, {"k\nb", "k\\x0Ab"}, {"k\x7f", "k\\x7F"},
                   {"k\xc2\x85" "b", "k\\u0085b"}, {"\xc2\x80k\xc2\x9f", "\\u0080k\\u009F"}};
  for (const auto& c : ids_cases) {
    PolicyDocument ids;
    ids.file_rules = {File("plain", "/b/**"), File(c.id, "/a/**")};
    EXPECT_TRUE(ValidateLocalPolicy(ids).ok);
    ExpectFail(ValidateLocalPolicyForSave(ids),
               {"E_RULE_INVALID",
                "the file rule at position 2 of file_rules (id '" + c.shown +
                    "') has a control character or NUL byte in its id; rename the rule, or remove it and add it again",
                1},
               "id");
    EXPECT_FALSE(ValidateStoredBounds(ids).ok) << "a loaded file holding it is flagged";
  }
  // Next to the C1 range: a no-break space (U+00A0) and a Latin letter are
  // ordinary characters.
  PolicyDocument latin;
  latin.file_rules = {File("caf\xc3\xa9\xc2\xa0notes", "/a/**")};
  EXPECT_TRUE(ValidateLocalPolicyForSave(latin).ok) << ValidateLocalPolicyForSave(latin).message;
  EXPECT_TRUE(ValidateStoredBounds(latin).ok);
}

// Each bounded text and count at its limit is saved; one byte or one
// destination more is refused, naming the rule, the field and the limit.
TEST(Validation, ForSaveBoundsEveryStoredText) {
  namespace limits = orvane::protocol;
  const std::string id_max(limits::kMaxPolicyIdBytes, 'i');
  const std::string label_max(limits::kMaxPolicyLabelBytes, 'l');
  const std::string path_max = "/" + std::string(limits::kMaxPolicyPathBytes - 1, 'p');
  const std::string host_max(limits::kMaxDestinationValueBytes, 'h');
  struct Case {
    std::string what;
    std::function<void(PolicyDocument&, size_t extra)> fill;
    std::string message;  // for extra = 1
  };
  const std::vector<Case> cases = {
      {"process id", [&](PolicyDocument& d, size_t x) { d.process_rules = {Proc(id_max + std::string(x, 'i'), "/bin/a")}; },
       "process_rule '" + std::string(64, 'i') + "\u2026 (257 bytes)' id is 257 bytes; the limit is 256"},
      {"process app", [&](PolicyDocument& d, size_t x) { d.process_rules = {Proc("p", path_max + std::string(x, 'p'))}; },
       "process_rule 'p' app is 4097 bytes; the limit is 4096"},
      {"process argv", [&](PolicyDocument& d, size_t x) {
         ProcessRule r = Proc("p", "/bin/a");
         r.argv_pattern = path_max + std::string(x, 'a');
         d.process_rules = {r};
       }, "process_rule 'p' argv_pattern is 4097 bytes; the limit is 4096"},
      {"file label", [&](PolicyDocument& d, size_t x) {
         FileRule r = File("f", "/a");
         r.vendor_group_label = label_max + std::string(x, 'l');
         d.file_rules = {r};
       }, "file_rule 'f' vendor_group_label is 257 bytes; the limit is 256"},
      {"file path", [&](PolicyDocument& d, size_t x) { d.file_rules = {File("f", path_max + std::string(x, 'p'))}; },
       "file_rule 'f' path is 4097 bytes; the limit is 4096"},
      {"destination value", [&](PolicyDocument& d, size_t x) {
         d.network_rules = {Net("n", Destination::kHost, host_max + std::string(x, 'h'))};
       }, "network_rule 'n' destination is 256 bytes; the limit is 255"},
      {"agent display name", [&](PolicyDocument& d, size_t x) {
         AppListEntry a = Agent("tool");
         a.display_name = label_max + std::string(x, 'd');
         d.agents = {a};
       }, "agent 'tool' display_name is 257 bytes; the limit is 256"},
  };
  for (const Case& c : cases) {
    PolicyDocument at, over;
    c.fill(at, 0);
    c.fill(over, 1);
    EXPECT_TRUE(ValidateLocalPolicyForSave(at).ok) << c.what << ": " << ValidateLocalPolicyForSave(at).message;
    EXPECT_TRUE(ValidateLocalPolicy(over).ok) << c.what << ": loading keeps what an older version stored";
    ExpectFail(ValidateLocalPolicyForSave(over), {"E_RULE_INVALID", c.message, 0}, c.what);
  }

  // Every text within its bound, and still too large as a whole.
  PolicyDocument big;
  for (int i = 0; i < 100; ++i) {
    ProcessRule r = Proc("p" + std::to_string(i), path_max);
    r.argv_pattern = path_max;
    big.process_rules.push_back(r);
    big.file_rules.push_back(File("f" + std::to_string(i), path_max));
  }
  const ValidationError whole = ValidateLocalPolicyForSave(big);
  EXPECT_EQ(whole.code, "E_POLICY_TOO_LARGE");
  EXPECT_NE(whole.message.find("bytes once saved; the limit is " + std::to_string(limits::kMaxSerializedPolicyBytes)),
            std::string::npos)
      << whole.message;
}

// A refusal quotes a request's text at most 64 bytes long, whatever its
// length and bytes, and says how long it was.
TEST(Validation, RefusalsQuoteTextsCutShort) {
  PolicyDocument doc;
  doc.process_rules = {Proc(std::string(350000, '\xff'), "/bin/a")};
  const ValidationError e = ValidateLocalPolicyForSave(doc);
  EXPECT_FALSE(e.ok);
  EXPECT_LT(e.message.size(), 300u) << e.message.substr(0, 300);
  EXPECT_NE(e.message.find("(350000 bytes)"), std::string::npos);

  PolicyDocument twice;
  twice.file_rules = {File(std::string(200000, 'x'), "/a"), File(std::string(200000, 'x'), "/b")};
  EXPECT_EQ(ValidateLocalPolicy(twice).message,
            "duplicate rule id: " + std::string(64, 'x') + "\u2026 (200000 bytes)");

  // The cut falls between characters: one that straddles byte 64 is left
  // out whole, never shown as a replaced one.
  const std::string a63(63, 'a'), a62(62, 'a');
  struct Case {
    std::string text;
    std::string echoed;
  } cases[] = {
      {std::string(64, 'a'), std::string(64, 'a')},
      {a63 + "\u00e9", a63 + "\u2026 (65 bytes)"},      // a 2-byte character across the cut
      {a62 + "\u20ac", a62 + "\u2026 (65 bytes)"},      // a 3-byte one
      {a62 + "\U0001F600", a62 + "\u2026 (66 bytes)"},  // a 4-byte one
      {std::string(64, 'a') + "\u00e9", std::string(64, 'a') + "\u2026 (66 bytes)"},
      {"a\xff" "b", "a\ufffd" "b"},  // short, not UTF-8: replaced
  };
  for (const Case& c : cases) EXPECT_EQ(EchoedText(c.text), c.echoed) << c.text;
}

// A network rule has no cap of its own on destinations: what bounds the
// rules is the size of the policy that holds them. The organisation's rules
// are measured as they stand in force, and the merged rules' host names as
// the compiled state keeps an address set for each.
TEST(Validation, NetworkBoundsForOrganisationAndMergedState) {
  namespace limits = orvane::protocol;
  // 100 rules of 180 prefixes: a legal local policy.
  PolicyDocument local;
  for (int r = 0; r < 100; ++r) {
    NetworkRule rule = Net("n" + std::to_string(r), Destination::kCidr, "10.0.0.0/8");
    rule.destinations.clear();
    for (int d = 0; d < 180; ++d) {
      rule.destinations.push_back(Destination{Destination::kCidr, "10." + std::to_string(r) + "." +
                                                                      std::to_string(d) + ".0/24"});
    }
    local.network_rules.push_back(rule);
  }
  EXPECT_TRUE(ValidateLocalPolicyForSave(local).ok) << ValidateLocalPolicyForSave(local).message;

  // 10 organisation rules of 300 destinations each parse and fit.
  const auto org_text = [](int rules, int destinations, const std::string& id_tail) {
    std::string text = R"({"default_action":"deny","rules":[)";
    for (int r = 0; r < rules; ++r) {
      text += std::string(r ? "," : "") + R"({"id":"o)" + std::to_string(r) + id_tail +
              R"(","action":"deny","destinations":[)";
      for (int d = 0; d < destinations; ++d) {
        text += std::string(d ? "," : "") + R"({"ip":"10.1.)" + std::to_string(d / 250) + "." +
                std::to_string(d % 250) + R"("})";
      }
      text += "]}";
    }
    return text + "]}";
  };
  OrgNetworkPolicy org;
  std::string error;
  ASSERT_TRUE(ParseOrgNetworkPolicy(org_text(10, 300, ""), org, error)) << error;
  EXPECT_EQ(org.rules.size(), 10u);
  EXPECT_EQ(org.rules[9].destinations.size(), 300u);
  EXPECT_TRUE(CheckOrgNetworkRulesSize(org).empty());

  // The organisation's rules at their bound and one byte past it, measured
  // in the local policy's network-rule form.
  OrgNetworkPolicy sized = org;
  const auto fill_to = [&](size_t target) {
    sized.rules.resize(1);
    auto& dests = sized.rules[0].destinations;
    dests.assign(1, Destination{Destination::kHost, std::string(100, 'h')});
    const size_t one = WriteNetworkRules(sized.rules).size();
    dests.push_back(dests[0]);
    const size_t per = WriteNetworkRules(sized.rules).size() - one;
    dests.resize((target - one) / per + 1, dests[0]);
    dests.back().value.append(target - WriteNetworkRules(sized.rules).size(), 'h');
    ASSERT_EQ(WriteNetworkRules(sized.rules).size(), target);
  };
  fill_to(limits::kMaxOrgNetworkRulesBytes);
  EXPECT_TRUE(CheckOrgNetworkRulesSize(sized).empty());
  fill_to(limits::kMaxOrgNetworkRulesBytes + 1);
  EXPECT_EQ(CheckOrgNetworkRulesSize(sized),
            "org network_acl rules take " + std::to_string(limits::kMaxOrgNetworkRulesBytes + 1) +
                " bytes; the limit is " + std::to_string(limits::kMaxOrgNetworkRulesBytes));

  // Host names of one policy at their cap and one past it, the local
  // policy's and the organisation's each on its own; a name named twice
  // counts once. Both at their cap merge: neither keeps the other out.
  PolicyDocument hosts;
  NetworkRule named = Net("h", Destination::kHost, "h0.example");
  for (size_t i = 1; i < limits::kMaxHostNamesPerPolicy; ++i) {
    named.destinations.push_back(Destination{Destination::kHost, "h" + std::to_string(i) + ".example"});
  }
  named.destinations.push_back(named.destinations[0]);
  hosts.network_rules = {named};
  OrgNetworkPolicy org_hosts;
  org_hosts.default_action = "deny";
  org_hosts.rules = {named};
  for (Destination& d : org_hosts.rules[0].destinations) d.value = "org-" + d.value;
  EXPECT_TRUE(ValidateStoredBounds(hosts).ok);
  EXPECT_TRUE(CheckOrgHostNames(org_hosts).empty());
  EXPECT_TRUE(MergeNetworkRules(&org_hosts, hosts).ok);
  const std::string past = "network rules name " + std::to_string(limits::kMaxHostNamesPerPolicy + 1) +
                           " host names; the limit is " + std::to_string(limits::kMaxHostNamesPerPolicy);
  std::get<NetworkRule>(hosts.network_rules[0]).destinations.push_back(Destination{Destination::kHost, "one.more"});
  org_hosts.rules[0].destinations.push_back(Destination{Destination::kHost, "one.more"});
  const ValidationError local_past = ValidateStoredBounds(hosts);
  EXPECT_FALSE(local_past.ok);
  EXPECT_EQ(local_past.message, past);
  EXPECT_EQ(CheckOrgHostNames(org_hosts), "org network_acl " + past);

  // A text over its bound: refused in a new policy; in one an earlier build
  // stored, kept and named.
  const std::string long_id(limits::kMaxPolicyIdBytes + 1 - 2, 'i');
  EXPECT_FALSE(ParseOrgNetworkPolicy(org_text(1, 1, long_id), org, error));
  EXPECT_EQ(error, "org network_acl rules[0]: network_rule 'o0" + long_id.substr(0, 62) +
                       "\u2026 (257 bytes)' id is 257 bytes; the limit is 256");
  std::string over_bound;
  ASSERT_TRUE(ParseOrgNetworkPolicy(org_text(1, 1, long_id), org, error, &over_bound)) << error;
  EXPECT_EQ(org.rules.size(), 1u);
  EXPECT_EQ(over_bound, "org network_acl rules[0]: network_rule 'o0" + long_id.substr(0, 62) +
                            "\u2026 (257 bytes)' id is 257 bytes; the limit is 256");
}

TEST(Validation, AgentsAgainstBundled) {
  const auto bundled = GetBundledInitAppList();
  const std::string collision =
      "local agent 'claude' collides with a bundled agent; a local row for a bundled name may only disable it "
      "({name, enabled:false})";
  // Read from JSON, as the daemon does: a disabled row has no macOS block.
  EXPECT_TRUE(ValidateAgentsAgainstBundled(Read(R"({"version":1,"agents":[{"name":"claude","enabled":false}]})"),
                                           bundled)
                  .ok);
  EXPECT_TRUE(ValidateAgentsAgainstBundled(Read(R"({"version":1,"agents":[{"name":"aider"}]})"), bundled).ok);
  ExpectFail(ValidateAgentsAgainstBundled(Read(R"({"version":1,"agents":[{"name":"aider"},{"name":"claude","enabled":true}]})"),
                                          bundled),
             {"E_AGENT_VENDOR_COLLISION", collision, 1}, "enabled");
  ExpectFail(ValidateAgentsAgainstBundled(
                 Read(R"({"version":1,"agents":[{"name":"claude","enabled":false,"macos":{"team_id":"X"}}]})"), bundled),
             {"E_AGENT_VENDOR_COLLISION", collision, 0}, "macos block");
  auto upper = Read(R"({"version":1,"agents":[{"name":"CLAUDE"}]})");
  EXPECT_EQ(ValidateAgentsAgainstBundled(upper, bundled).code, "E_AGENT_VENDOR_COLLISION");
}

}  // namespace
}  // namespace vantorell::applist
