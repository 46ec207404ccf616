// CIDR parsing, the LRU container, the compiled-state decoder (with the
// golden payload the daemon writes) and the watch-list snapshot.
#include <gtest/gtest.h>

#include "netfilter/cidr_v4.h"
#include "netfilter/compiled_state_decoder.h"
#include "netfilter/lru_dict.h"
#include "netfilter/rule_evaluator.h"
#include "test_util.h"

using namespace vantorell::netfilter;

TEST(CidrV4, ParsesOnlyCanonicalForms) {
  struct Case {
    const char* text;
    bool valid;
    uint32_t network;
    uint8_t len;
  } cases[] = {
      {"10.1.2.3/8", true, 0x0A000000, 8},     {"10.0.0.0/08", true, 0x0A000000, 8},
      {"0.0.0.0/0", true, 0, 0},               {"192.0.2.7/32", true, 0xC0000207, 32},
      {"10.0.0.0/+8", true, 0x0A000000, 8},    {"10.0.0.0/-0", true, 0, 0},
      {"10.0.0.0/33", false, 0, 0},            {"10.0.0.0/", false, 0, 0},
      {"/8", false, 0, 0},                     {"10.0.0.0", false, 0, 0},
      {"10.0.0/8", false, 0, 0},               {"10.0.0.0.0/8", false, 0, 0},
      {"10.0.0.0/8/9", false, 0, 0},           {"010.0.0.0/8", false, 0, 0},
      {"256.0.0.0/8", false, 0, 0},            {" 10.0.0.0/8", false, 0, 0},
      {"10.0.0.0/ 8", false, 0, 0},            {"10.0.0.0 /8", false, 0, 0},
      {"10.0.0.0/-8", false, 0, 0},            {"10.0.0.0/256", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto cidr = CidrV4::Parse(c.text);
    // The assert stops the test on a mismatch, so the reads through cidr below cannot touch an
    // empty optional. Network and length are compared for valid cases alone; the zeros in the
    // refused rows are filler.
    ASSERT_EQ(cidr.has_value(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(cidr->network, c.network) << c.text;
      EXPECT_EQ(cidr->prefix_len, c.len) << c.text;
    }
  }
  // Equality is that of the masked network: both texts become 0x0A000000 with length 8, so two
  // spellings of one block count as the same destination.
  EXPECT_EQ(*CidrV4::Parse("10.1.2.3/8"), *CidrV4::Parse("10.0.0.0/8"));
}

TEST(CidrV4, Contains) {
  const auto ten = *CidrV4::Parse("10.0.0.0/8");
  EXPECT_TRUE(ten.Contains("10.255.255.255"));
  EXPECT_FALSE(ten.Contains("11.0.0.0"));
  // A length of 0 is the edge case of the mask, since shifting a 32-bit value by 32 is undefined
  // in C++. The block must hold the lowest and highest addresses alike.
  const auto all = *CidrV4::Parse("0.0.0.0/0");
  for (const char* ok : {"1.2.3.4", "255.255.255.255", "0.0.0.0"}) EXPECT_TRUE(all.Contains(ok)) << ok;
  // As /0 holds every IPv4 address, a refusal here can come only from reading the text. IPv6 is
  // refused even when it maps an IPv4 address, so a caller has to unwrap "::ffff:" forms before
  // asking.
  for (const char* bad : {"::1", "::ffff:10.0.0.1", "10.0.0.1.", "", " 10.0.0.1", "10.0.0.01"}) {
    EXPECT_FALSE(all.Contains(bad)) << bad;
  }
  // A /32 compares all bits, so the next address up, differing in the last bits only, is already
  // outside.
  const auto one = *CidrV4::Parse("192.0.2.7/32");
  EXPECT_TRUE(one.Contains("192.0.2.7"));
  EXPECT_FALSE(one.Contains("192.0.2.8"));
}

TEST(LRUDict, EvictsLeastRecentlyUsed) {
  LRUDict<std::string, int> lru(2);
  lru.Set("a", 1);
  lru.Set("b", 2);
  // This read is what decides the eviction: it makes "a" the most recently used, leaving "b" the
  // oldest when "c" exceeds the capacity of 2. Without it "a" would go.
  ASSERT_TRUE(lru.Get("a"));
  EXPECT_FALSE(lru.Get("missing"));  // a miss changes nothing
  lru.Set("c", 3);
  EXPECT_FALSE(lru.Contains("b"));
  EXPECT_TRUE(lru.Contains("a"));
  EXPECT_TRUE(lru.Contains("c"));

  LRUDict<std::string, int> replace(2);
  replace.Set("a", 1);
  replace.Set("b", 2);
  // Overwriting a held key also counts as a use. The order goes from a, b to b, a, so "c" evicts
  // "b" and the new value 10 survives.
  replace.Set("a", 10);
  replace.Set("c", 3);
  EXPECT_FALSE(replace.Contains("b"));
  EXPECT_EQ(*replace.Read("a"), 10);

  LRUDict<std::string, int> removal(3);
  removal.Set("a", 1);
  removal.Set("b", 2);
  removal.Set("c", 3);
  // Writing nullopt is a removal, and for a key that is not held it must neither insert an entry
  // nor disturb the others.
  removal.Write("zzz", std::nullopt);
  EXPECT_EQ(removal.count(), 3u);
  EXPECT_EQ(*removal.RemoveValue("a"), 1);  // b is now the eviction candidate
  // The removal left b and c, so "d" fills the free slot without an eviction. "e" would be the
  // fourth entry and pushes out "b", leaving c, d and e.
  removal.Set("d", 4);
  removal.Set("e", 5);
  EXPECT_FALSE(removal.Contains("b"));
  EXPECT_EQ(removal.keys().size(), 3u);

  // With room for one entry, setting the held key again must replace the value in place, not count
  // as a second entry. A different key then evicts the only one there is.
  LRUDict<int, int> single(1);
  single.Set(1, 1);
  single.Set(1, 2);
  EXPECT_EQ(single.count(), 1u);
  single.Set(2, 3);
  EXPECT_FALSE(single.Contains(1));
}

TEST(DecodeCompiledState, GoldenPayloadFromTheDaemon) {
  const auto state = DecodeCompiledState(nftest::ReadFileText(std::string(GOLDEN_DIR) + "/compiled_state.json"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->epoch, 42u);
  EXPECT_EQ(state->org_default, OrgDefaultAction::kLog);
  // The size is asserted, not just expected, because the references taken below index rules 0 to 2
  // in the order of the payload.
  ASSERT_EQ(state->rules.size(), 3u);

  const auto& org = state->rules[0];
  EXPECT_EQ(org.id, "org-deny-paste");
  EXPECT_EQ(org.action, RuleAction::kDeny);
  EXPECT_EQ(org.source, RuleProvenance::kOrg);
  ASSERT_EQ(org.destinations.size(), 1u);
  EXPECT_EQ(org.destinations[0],
            (Destination{HostDestination{"paste.example.com"}, PortRange{443, 443}, NetProto::kTcp}));

  const auto& local = state->rules[1];
  EXPECT_TRUE(local.no_event);
  EXPECT_EQ(local.source, RuleProvenance::kLocal);
  ASSERT_EQ(local.destinations.size(), 3u);  // "unset" is dropped
  // Wrapping the expected value in DestinationKind compares the sort of destination along with its
  // value, so a CIDR block that decoded as a host name would fail here.
  EXPECT_EQ(local.destinations[0].kind, DestinationKind(*CidrV4::Parse("198.51.100.0/24")));
  EXPECT_EQ(local.destinations[1].kind, DestinationKind(HostDestination{"unresolved.example.org"}));
  EXPECT_EQ(local.destinations[2], (Destination{IpDestination{"2001:db8::1"}, PortRange{8000, 8080}, NetProto::kUdp}));

  // A disabled rule stays in the decoded list with its flags instead of being filtered out, so
  // code that walks the rules has to look at enabled itself.
  const auto& disabled = state->rules[2];
  EXPECT_FALSE(disabled.enabled);
  EXPECT_TRUE(disabled.match_loopback);
  EXPECT_TRUE(disabled.destinations.empty());

  ASSERT_EQ(state->ip_set.size(), 1u);  // an empty ipset adds nothing
  // Addresses are kept per host name, apart from the destinations. The host without addresses,
  // unresolved.example.org, remains a destination of its rule but has no key here, so a lookup
  // must allow for a missing host.
  EXPECT_EQ(state->ip_set.at("paste.example.com"), (AddressSet{"192.0.2.10", "192.0.2.11"}));

  EXPECT_EQ(state->snapshot.entries().size(), 3u);
  // A watched process is identified by pid and cookie together.
  ASSERT_TRUE(state->snapshot.Lookup(4242, 7));
  EXPECT_EQ(state->snapshot.Lookup(4242, 7)->ancestor_root, "claude");
  ASSERT_TRUE(state->snapshot.Lookup(2, 3));
  EXPECT_EQ(state->snapshot.Lookup(2, 3)->ancestor_root, "codex");
  EXPECT_FALSE(state->snapshot.Lookup(4242, 8));  // same pid, other cookie
  EXPECT_EQ(state->tool_names, (std::vector<std::string>{"claude", "myagent"}));

  // The same state as an earlier daemon wrote it (addresses beside each
  // destination, each process with its tool's name) decodes the same.
  const auto previous =
      DecodeCompiledState(nftest::ReadFileText(std::string(GOLDEN_DIR) + "/compiled_state_previous_form.json"));
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->rules, state->rules);
  EXPECT_EQ(previous->ip_set, state->ip_set);
  EXPECT_EQ(previous->snapshot, state->snapshot);

  // A process naming a tool the table does not hold is left out.
  const auto stray = DecodeCompiledState(
      R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":["codex"],"watchAppList":[[1,2,0],[3,4,1],[5,6]]})");
  ASSERT_TRUE(stray);
  // The third number of an entry is an index into watchRoots. [1,2,0] names "codex"; [3,4,1]
  // points past the single root and [5,6] has no index, so both are skipped while the state itself
  // still decodes.
  EXPECT_EQ(stray->snapshot.entries().size(), 1u);
  EXPECT_TRUE(stray->snapshot.Lookup(1, 2));

  // A pid the daemon knows only by its sentinel (cookie 0) answers for any
  // cookie of that pid; an exact entry of the pid still wins.
  const auto sentinel = DecodeCompiledState(
      R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":["codex","claude"],"watchAppList":[[9,0,0],[9,5,1]]})");
  ASSERT_TRUE(sentinel);
  // [9,0,0] gives pid 9 the root "codex" for cookies without an entry of their own, such as 77.
  // [9,5,1] is exact and gives "claude" for cookie 5. Pid 10 has neither.
  ASSERT_TRUE(sentinel->snapshot.Lookup(9, 77));
  EXPECT_EQ(sentinel->snapshot.Lookup(9, 77)->ancestor_root, "codex");
  EXPECT_EQ(sentinel->snapshot.Lookup(9, 5)->ancestor_root, "claude");
  EXPECT_FALSE(sentinel->snapshot.Lookup(10, 77));
}

// The daemon's stand-in for rules it could not deliver: no rule and no
// default of the document counts, the tools' names are matched folded, and
// the watched processes stay. The key alone makes it one.
TEST(DecodeCompiledState, WithheldRules) {
  const auto state =
      DecodeCompiledState(nftest::ReadFileText(std::string(GOLDEN_DIR) + "/compiled_state_withheld.json"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, StateKind::kWithheld);
  EXPECT_EQ(state->withheld_reason, "too_large");
  EXPECT_EQ(state->epoch, 43u);
  EXPECT_EQ(state->tool_names, (std::vector<std::string>{"claude", "myagent"}));
  EXPECT_EQ(state->snapshot.entries().size(), 3u);
  // The counterpart: an ordinary payload, which lacks the key, must not be taken for a withheld
  // one.
  EXPECT_EQ(DecodeCompiledState(nftest::ReadFileText(std::string(GOLDEN_DIR) + "/compiled_state.json"))->kind,
            StateKind::kRules);

  // The value of the key is 1, not an object with a reason, so the reason falls back to "unknown".
  // The checks on required members do not apply: there is no version, and the unusable tools 2 and
  // "" are skipped, where an ordinary state with a number among its tools is refused.
  const auto odd = DecodeCompiledState(
      R"({"withheld":1,"default_action":"allow","rules":[{"id":"o","enabled":true,"action":"allow"}],"tools":[2,""]})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->kind, StateKind::kWithheld);
  EXPECT_EQ(odd->withheld_reason, "unknown");
  EXPECT_TRUE(odd->rules.empty());
  EXPECT_FALSE(odd->org_default);
  EXPECT_TRUE(odd->tool_names.empty());

  // Read as a filter that does not know the key reads it (the key taken
  // away), the stand-in is a state without rules whose default denies: every
  // flow of an AI tool drops, loopback aside.
  std::string older = nftest::ReadFileText(std::string(GOLDEN_DIR) + "/compiled_state_withheld.json");
  const size_t key = older.find(R"("withheld":)");
  // Without this assert a missing key would pass npos to erase, which throws.
  ASSERT_NE(key, std::string::npos);
  // The count runs from the key through the first closing brace plus the comma after it. For
  // "withheld":{"reason":"too_large"}, the brace is 32 characters past the key, so 34 are erased.
  // This relies on the value being a flat object followed by another member.
  older.erase(key, older.find('}', key) + 2 - key);
  const auto as_rules = DecodeCompiledState(older);
  ASSERT_TRUE(as_rules) << older;
  ASSERT_EQ(as_rules->kind, StateKind::kRules) << older;
  RuleEvaluator ev;
  ProcessAttribution walk = ProcessAttribution::Untracked(4242, 7, 0, {});
  FlowDescriptor flow;
  flow.remote_ip = "192.0.2.1";
  flow.remote_port = 443;
  // No rule exists to match, so this deny comes from the document's default. Pid 4242 with cookie
  // 7 is the pair passed for the flow's process.
  EXPECT_EQ(ev.Evaluate(flow, 4242, 7, *as_rules, walk).action, RuleAction::kDeny);
  flow.remote_ip = "127.0.0.1";
  // The flag is set by hand because the descriptor is built directly here; changing the address
  // alone does not update it. The check after it rules out a deny without fixing which other
  // action is given.
  flow.is_loopback = true;
  EXPECT_NE(ev.Evaluate(flow, 4242, 7, *as_rules, walk).action, RuleAction::kDeny);
}

// The members the daemon always writes: the least of them is a state with
// nothing in it; one missing or of another type, or an error reply in the
// state's place, refuses the state whole rather than reading it as no rules.
TEST(DecodeCompiledState, TopLevelAndDefaults) {
  // These are the required members apart from version, so the cases below can vary one thing at a
  // time and still have a complete state.
  const std::string whole = R"("rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[])";
  const auto empty = DecodeCompiledState(R"({"version":0,)" + whole + "}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rules.empty());
  EXPECT_TRUE(empty->snapshot.entries().empty());
  EXPECT_EQ(empty->epoch, 0u);
  EXPECT_FALSE(empty->org_default);
  // The top level has to be one complete object: an array, an empty text, a cut-off document and
  // text after the closing brace are all refused.
  for (const char* bad : {"[]", "not json", "", "{} x", "{\"rules\":"}) EXPECT_FALSE(DecodeCompiledState(bad)) << bad;
  // The extra text goes straight after the last required member, so it must bring its own leading
  // comma.
  const auto with = [&](const std::string& more) { return DecodeCompiledState(R"({"version":7,)" + whole + more + "}"); };
  // The action name is matched by case. An unknown text such as "Deny" leaves the default unset
  // but keeps the state, whereas a default of another type, in the table below, refuses it.
  EXPECT_FALSE(with(R"(,"default_action":"Deny")")->org_default);
  EXPECT_EQ(with(R"(,"default_action":"deny")")->org_default, OrgDefaultAction::kDeny);
  EXPECT_EQ(with("")->epoch, 7u);

  // One reason is given per document, so the order of the checks matters too. The error reply also
  // lacks a version, yet is named a reply; the version 14 document lacks ipsets and watchRoots as
  // well, yet watchAppList is named. The mere presence of "ok" or "error" makes a reply, even with
  // "ok":true in an otherwise complete state.
  const struct {
    const char* text;
    const char* why;
  } refused[] = {
      {R"({"ok":false,"error":"x"})", "it is a reply, not a state"},
      {"{}", "it has no version"},
      {R"({"version":12})", "it has no rules"},
      {R"({"version":14,"rules":[],"tools":[]})", "it has no watchAppList"},
      {R"({"version":"7","rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[]})",
       "its version is not a whole number"},
      {R"({"version":-1,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[]})",
       "its version is not a whole number"},
      {R"({"version":1.5,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[]})",
       "its version is not a whole number"},
      {R"({"version":1,"rules":null,"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[]})",
       "its rules are not a list of objects"},
      {R"({"version":1,"rules":[],"ipsets":[],"tools":[],"watchRoots":[],"watchAppList":[]})",
       "its address table (ipsets) is not an object"},
      {R"({"version":1,"rules":[],"ipsets":{},"tools":"claude","watchRoots":[],"watchAppList":[]})",
       "its tools are not a list"},
      {R"({"version":1,"rules":[],"ipsets":{},"tools":["claude",2],"watchRoots":[],"watchAppList":[]})",
       "its tools are not a list of names"},
      {R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":{},"watchAppList":[]})",
       "its watchRoots are not a list"},
      {R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":[]})", "it has no watchAppList"},
      {R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":{}})",
       "its watchAppList is not a list"},
      {R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[],"default_action":1})",
       "its default_action is not a text"},
      {R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[],"ok":true})",
       "it is a reply, not a state"},
      {R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[],"error":"x"})",
       "it is a reply, not a state"},
  };
  for (const auto& c : refused) {
    // A fresh string for each case keeps a reason left by the previous one from satisfying the
    // comparison.
    std::string why;
    EXPECT_FALSE(DecodeCompiledState(c.text, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

TEST(DecodeCompiledState, RulesAndDestinations) {
  // Only the rules vary in this test; the other required members are fixed and valid, so a refusal
  // is down to the rules.
  auto decode = [](const std::string& rules) {
    return DecodeCompiledState(R"({"version":1,"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[],"rules":)" +
                               rules + "}");
  };
  const std::string valid = R"({"id":"r","enabled":true,"action":"deny","destinations":[]})";
  EXPECT_EQ(decode("[" + valid + "]")->rules.size(), 1u);
  EXPECT_EQ(decode(R"([{"id":"r","enabled":false,"action":"deny"}])")->rules.size(), 1u);  // disabled stays
  // What could be a deny and does not decode refuses the state: read in
  // part, it would lose the deny. An allow that does not decode is left out.
  for (const char* refused : {"[5]", R"([{"id":"r","action":"deny"}])", R"([{"id":"r","enabled":true,"action":"log"}])",
                              R"([{"id":7,"enabled":true,"action":"deny"}])",
                              R"([{"id":"r","enabled":true,"action":"deny","match_loopback":1}])",
                              R"([{"id":"r","enabled":true,"action":"deny","destinations":[{"kind":"ip","value":"x"}]}])"}) {
    // In turn: an entry that is no object, a missing enabled, an unknown action, an id that is not
    // text, a match_loopback that is not a boolean, and an IP destination that is no address.
    EXPECT_FALSE(decode(refused)) << refused;
  }
  // One unreadable entry refuses the state even beside a good rule.
  EXPECT_FALSE(decode("[" + valid + ",5]"));
  EXPECT_TRUE(decode(R"([{"id":"r","action":"allow"}])")->rules.empty());  // no enabled
  // The same wrong type that refuses a deny above leaves an allow in place with the flag off, so
  // the allow does not widen to loopback.
  EXPECT_FALSE(decode(R"([{"id":"r","enabled":true,"action":"allow","match_loopback":1}])")->rules[0].match_loopback);

  // Two host destinations of one host merge their addresses.
  const auto merged = decode(
      R"([{"id":"a","enabled":true,"action":"deny","destinations":[{"kind":"host","value":"h","ipset":["192.0.2.1"]}]},
          {"id":"b","enabled":true,"action":"deny","destinations":[{"kind":"host","value":"h","ipset":["192.0.2.2"]}]}])");
  EXPECT_EQ(merged->ip_set.at("h"), (AddressSet{"192.0.2.1", "192.0.2.2"}));

  // A rule dropped early adds nothing to the address map.
  EXPECT_TRUE(decode(R"([{"id":"a","action":"allow","destinations":[{"kind":"host","value":"h","ipset":["1.2.3.4"]}]}])")
                  ->ip_set.empty());

  const auto dests = decode(
      R"([{"id":"a","enabled":true,"action":"allow","destinations":[
          {"kind":"cidr","value":"10.0.0.0/33"},{"kind":"unset","value":""},{"kind":"ip"},
          {"kind":"ip","value":"1.2.3.4","port_lo":443},{"kind":"ip","value":"1.2.3.5","proto":"TCP"}]}])");
  ASSERT_EQ(dests->rules.size(), 1u);
  ASSERT_EQ(dests->rules[0].destinations.size(), 2u);
  // A missing port_hi reads as 0, giving the range 443 to 0. No port is both at least 443 and at
  // most 0, so the allow matches nothing instead of opening more ports than were meant.
  EXPECT_EQ(dests->rules[0].destinations[0].port_range, (PortRange{443, 0}));
  EXPECT_FALSE(dests->rules[0].destinations[0].port_range.Contains(443));
  // Protocol names are matched by case too: "TCP" is not recognised and becomes kAny.
  EXPECT_EQ(dests->rules[0].destinations[1].proto, NetProto::kAny);
  // An allow whose destinations all fail to decode is kept with an empty list; the same bad
  // address in a deny refuses the state.
  EXPECT_TRUE(decode(R"([{"id":"a","enabled":true,"action":"allow","destinations":[{"kind":"ip","value":"x"},3]}])")
                  ->rules[0].destinations.empty());
}

TEST(DecodeCompiledState, WatchList) {
  const auto state = DecodeCompiledState(
      R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[{"pid":10,"ancestor_root":"codex"},
                          {"pid":"11","task_cookie":1,"ancestor_root":"codex"},
                          {"pid":12,"task_cookie":1},
                          {"pid":13,"task_cookie":5,"ancestor_root":"first"},
                          {"pid":13,"task_cookie":5,"ancestor_root":"second"}]})");
  // Entries here are objects that carry their root by name. Pid 10 has no cookie, "11" is text and
  // 12 has no root, so each is skipped alone. Pid 13 with cookie 5 comes twice, and the later
  // entry replaces the earlier.
  ASSERT_EQ(state->snapshot.entries().size(), 1u);
  EXPECT_EQ(state->snapshot.Lookup(13, 5)->ancestor_root, "second");
  // A bare number among the entries, unlike an object with missing fields, empties the whole watch
  // list: the valid pid 1 is lost with it, though the state still decodes.
  EXPECT_TRUE(DecodeCompiledState(
                  R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[{"pid":1,"task_cookie":1,"ancestor_root":"x"},1]})")
                  ->snapshot.entries()
                  .empty());
}
