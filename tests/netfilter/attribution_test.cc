// Host names, the built-in tool list, the parent-chain walk and its cache,
// and the rule evaluator.
#include <gtest/gtest.h>

#include "netfilter/bundled_init_app_list.h"
#include "netfilter/compiled_state_decoder.h"
#include "netfilter/filter_core.h"
#include "netfilter/flow_descriptor.h"
#include "netfilter/process_attribution.h"
#include "netfilter/rule_evaluator.h"

using namespace vantorell::netfilter;
using vantorell::mac::ListedProcessTable;
using vantorell::mac::ProcessFacts;

// These tests call the attribution and decision code directly with fixed inputs, so no real
// process or connection is involved. The walker reads a process tree that the test itself fills
// in, and the evaluator gets a state decoded from JSON together with a flow and a walk result
// built by small helpers. What the walker reports (root, completeness, chain paths) is what the
// cache and the evaluator act on, so the expectations on one side explain those on the other. Each
// test builds its own objects, and no test depends on another having run.
TEST(RemoteHostname, ConversionAndAcceptance) {
  struct Case {
    std::optional<std::string> name;
    const char* ip;
    // Empty means no name is shown. An accepted ASCII name comes back exactly as given, so
    // "Example.COM." keeps its capitals and its final dot; only a non-ASCII name is rewritten,
    // into its xn-- form.
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, "1.2.3.4", std::nullopt},
      {"example.com", "127.0.0.1", std::nullopt},
      {"example.com", "127.9.9.9", std::nullopt},
      {"example.com", "::1", std::nullopt},
      {"example.com", "::ffff:127.0.0.1", "example.com"},
      {"example.com", "0:0:0:0:0:0:0:1", "example.com"},
      {"Example.COM.", "1.2.3.4", "Example.COM."},
      {"my_host", "1.2.3.4", "my_host"},
      {"10.1.2.3", "1.2.3.4", std::nullopt},
      {"12345", "1.2.3.4", std::nullopt},
      {"bad name", "1.2.3.4", std::nullopt},
      {"", "1.2.3.4", std::nullopt},
      {std::string(255, 'a'), "1.2.3.4", std::string(255, 'a')},
      {std::string(256, 'a'), "1.2.3.4", std::nullopt},
      {"b\xC3\xBC" "cher.example", "1.2.3.4", "xn--bcher-kva.example"},
      {"stra\xC3\x9F" "e.example", "1.2.3.4", std::nullopt},  // sharp s
      {"\xE1\xBA\x9E" "x.example", "1.2.3.4", std::nullopt},  // capital sharp s
      {"\xCF\x82" "x.example", "1.2.3.4", std::nullopt},      // final sigma
      {"a\xE2\x80\x8D" "b.example", "1.2.3.4", std::nullopt}, // zero-width joiner
      {"a\xE2\x80\x8C" "b.example", "1.2.3.4", std::nullopt}, // zero-width non-joiner
      {"b\xC3\xBC" "cher example", "1.2.3.4", std::nullopt},  // non-ASCII with a space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayRemoteHostname(c.name, c.ip), c.expected) << c.name.value_or("<none>") << " " << c.ip;
  }
  EXPECT_EQ(IdnaAsciiHostname("bad name"), "bad name");  // unchanged; acceptance refuses it
  // The conversion has its own input bound of 1020 bytes, apart from the 255 that acceptance
  // allows: a 256-byte ASCII name converts but is still not displayed.
  EXPECT_FALSE(IdnaAsciiHostname(std::string(1021, 'a')));
  EXPECT_EQ(IdnaAsciiHostname(std::string(1020, 'a')), std::string(1020, 'a'));
  // Without the platform's conversion (macOS 12) a non-ASCII name gives nothing.
  EXPECT_FALSE(DisplayRemoteHostname(std::string("b\xC3\xBC" "cher.example"), "1.2.3.4", false));
  // An ASCII name needs no conversion, so it is shown even with the conversion switched off by the
  // last argument.
  EXPECT_EQ(DisplayRemoteHostname(std::string("plain.example"), "1.2.3.4", false), "plain.example");
}

TEST(BundledAppList, Match) {
  // Matching takes the last path component and ignores case, so "Cursor" yields the canonical name
  // "cursor".
  EXPECT_EQ(MatchBundledApp("/Applications/Cursor.app/Contents/MacOS/Cursor"),
            (MatchResult{MatchKind::kNameOnly, "cursor", false}));
  // An ".exe" ending is dropped in any case before the comparison: "CODEX.EXE" becomes "codex".
  EXPECT_EQ(MatchBundledApp("C:/tools/CODEX.EXE").canonical_name, "codex");
  EXPECT_EQ(MatchBundledApp("/usr/local/bin/claude/").canonical_name, "claude");
  // Dropping the ending here leaves an empty name, which must match nothing.
  EXPECT_EQ(MatchBundledApp("/x/.exe").kind, MatchKind::kNoMatch);
  EXPECT_EQ(MatchBundledApp("/usr/bin/node").kind, MatchKind::kNoMatch);
  EXPECT_EQ(MatchBundledApp("/usr/bin/claude-code").canonical_name, "claude-code");
  // A directory named like a tool does not count; otherwise every program installed below it would
  // be taken for the tool.
  EXPECT_EQ(MatchBundledApp("/claude/bin/node").kind, MatchKind::kNoMatch);
  // The file name "other" is not listed, so the match comes from the two strings after the path
  // and is reported as kSignature instead of kNameOnly.
  EXPECT_EQ(MatchBundledApp("/bin/other", std::string("codex"), std::string("2DC432GLL2")),
            (MatchResult{MatchKind::kSignature, "codex", false}));
  EXPECT_EQ(MatchBundledApp("/bin/other", std::string("codex"), std::string("")).kind, MatchKind::kNoMatch);
  // The two strings count only as a pair: "codex" with another entry's second string matches
  // nothing.
  EXPECT_EQ(MatchBundledApp("/bin/other", std::string("codex"), std::string("Q6L2SF6YDW")).kind, MatchKind::kNoMatch);
}

namespace {

// Forwards to the real provider and counts the lookups, so a test can show that a walk made none.
class CountingStats final : public ProcStatsProvider {
 public:
  explicit CountingStats(std::shared_ptr<ListedProcessTable> table) : inner_(std::move(table)) {}
  std::optional<ProcStats> Stats(int32_t pid) const override {
    ++*calls;
    return inner_.Stats(pid);
  }
  // Held by shared_ptr for two reasons: Stats is const yet must count, and the walker takes
  // ownership of the provider, so the test keeps its own handle on the number.
  std::shared_ptr<int> calls = std::make_shared<int>(0);

 private:
  LibProcStats inner_;
};

// Builds one table entry; fields not set here keep their defaults. An empty path stands for a
// process whose executable cannot be read, which leaves only `comm` to name it.
ProcessFacts Proc(int32_t pid, int32_t ppid, std::string path, std::string comm = "") {
  ProcessFacts f;
  f.pid = pid;
  f.ppid = ppid;
  f.exe_path = std::move(path);
  f.comm = std::move(comm);
  return f;
}

}  // namespace

TEST(ParentChainWalker, Walks) {
  auto table = std::make_shared<ListedProcessTable>();
  table->Add(Proc(100, 1, "/usr/local/bin/codex"));
  // Cursor's parent is the claude process 50, so the chain from curl is 202, 201, 200, 50 and
  // holds two listed tools.
  table->Add(Proc(200, 50, "/Applications/Cursor.app/Contents/MacOS/Cursor"));
  table->Add(Proc(50, 1, "/usr/local/bin/claude"));  // outer tool
  table->Add(Proc(201, 200, "/bin/zsh"));
  table->Add(Proc(202, 201, "/usr/bin/curl"));
  table->Add(Proc(300, 1, "", "codex"));  // unreadable path
  table->Add(Proc(400, 999, "/bin/sh"));  // parent gone
  // A line of 20 processes, 1000 to 1019, each the child of the one before. Only 1000, whose
  // parent is pid 1, is a tool.
  for (int i = 0; i < 20; ++i) table->Add(Proc(1000 + i, i == 0 ? 1 : 1000 + i - 1, i == 0 ? "/bin/claude" : "/bin/sh"));
  // The second argument bounds how many processes one walk visits.
  ParentChainWalker walker(std::make_unique<LibProcStats>(table), 16);

  const auto root = walker.Walk(100, 1);
  EXPECT_EQ(root.ancestor_root, "codex");
  EXPECT_TRUE(root.walk_complete);
  EXPECT_EQ(root.chain_paths.size(), 1u);
  // Depth counts the steps taken towards a parent, not the processes seen: a process directly
  // under pid 1 has one path and depth 0.
  EXPECT_EQ(root.chain_depth, 0);

  const auto curl = walker.Walk(202, 1);
  EXPECT_EQ(curl.ancestor_root, "claude");  // the highest tool wins
  // The flow's own process comes first and the topmost ancestor last. Pid 1 ends the walk and adds
  // no path.
  EXPECT_EQ(curl.chain_paths, (std::vector<std::string>{"/usr/bin/curl", "/bin/zsh",
                                                         "/Applications/Cursor.app/Contents/MacOS/Cursor",
                                                         "/usr/local/bin/claude"}));
  EXPECT_EQ(curl.chain_depth, 3);

  EXPECT_EQ(walker.Walk(300, 1).ancestor_root, "codex");
  // With no readable path, "/" plus the `comm` name takes its place, so the name match works on it
  // as on any path.
  EXPECT_EQ(walker.Walk(300, 1).chain_paths, (std::vector<std::string>{"/codex"}));

  const auto gone = walker.Walk(400, 1);
  // Parent 999 is not in the table, so what lies above is unknown and the walk must say so: the
  // cache does not keep such a result, and the evaluator treats it apart from a finished walk that
  // found no tool.
  EXPECT_FALSE(gone.walk_complete);
  EXPECT_EQ(gone.chain_paths.size(), 1u);
  // The step to 999 is counted although it gave no process, hence one path but depth 1.
  EXPECT_EQ(gone.chain_depth, 1);

  const auto deep = walker.Walk(1019, 1);  // 20 processes, the tool at the top
  // Stopping at the bound still counts as a complete walk. The 16 processes visited are 1019 down
  // to 1004, so the tool at 1000 is not reached and no root is set.
  EXPECT_TRUE(deep.walk_complete);
  EXPECT_EQ(deep.chain_paths.size(), 16u);
  EXPECT_EQ(deep.chain_depth, 16);
  EXPECT_FALSE(deep.ancestor_root);

  auto counting = std::make_unique<CountingStats>(table);
  // The handle must be copied before the provider is moved into the walker.
  auto calls = counting->calls;
  ParentChainWalker zero(std::move(counting), 0);
  // A bound of 0 turns walking off: even codex at pid 100 comes back untracked, and the provider
  // is not asked once.
  EXPECT_EQ(zero.Walk(100, 1), ProcessAttribution::Untracked(100, 1, 0, {}));
  EXPECT_EQ(*calls, 0);
}

// Entries are found by pid and version together, since the system hands out a pid again after its
// process ends.
TEST(PIDAttributionCache, KeepsOnlyCompleteWalks) {
  PIDAttributionCache cache(2);
  ProcessAttribution complete = ProcessAttribution::Untracked(7, 1, 0, {"/bin/x"});
  ProcessAttribution incomplete = complete;
  incomplete.pid = 8;
  incomplete.walk_complete = false;
  cache.Record(complete);
  // Not kept, so the lookup of pid 8 finds nothing and an unfinished walk cannot stand as the
  // answer for later flows.
  cache.Record(incomplete);
  EXPECT_TRUE(cache.Lookup(7, 1));
  EXPECT_FALSE(cache.Lookup(7, 2));  // pid reuse: another version
  EXPECT_FALSE(cache.Lookup(8, 1));
  ProcessAttribution other = complete;
  other.pidversion = 2;
  cache.Record(other);
  // Takes a pid without a version, so the entries for versions 1 and 2 both go. The count of 0
  // also shows that pid 8 was never stored.
  cache.Invalidate(7);
  EXPECT_EQ(cache.count(), 0u);
}

namespace {

FlowDescriptor Flow(std::string ip, uint16_t port, NetProto proto = NetProto::kTcp) {
  FlowDescriptor d;
  d.remote_ip = std::move(ip);
  d.remote_port = port;
  d.proto = proto;
  // Worked out from the stored address because `ip` has already been moved from.
  d.is_loopback = IsLoopbackAddressText(d.remote_ip.view());
  return d;
}

// Makes a walk result without walking. Its own pid is fixed at 1 and need not equal the pid handed
// to the evaluator.
ProcessAttribution Walk(std::optional<std::string> root, bool complete = true) {
  ProcessAttribution a = ProcessAttribution::Untracked(1, 1, 0, {});
  // Assigns right to left: `root` is moved into canonical_name and copied from there into
  // ancestor_root, so both hold the same name.
  a.ancestor_root = a.canonical_name = std::move(root);
  a.walk_complete = complete;
  return a;
}

}  // namespace

TEST(RuleEvaluator, Attribution) {
  // The one rule denies every IPv4 address, so the action alone tells whether a flow was taken for
  // a tool's. Only pid 1 with version 1 is on the watch list.
  const auto state = *DecodeCompiledState(
      R"({"version":1,"rules":[{"id":"deny-all","enabled":true,"action":"deny","destinations":[{"kind":"cidr","value":"0.0.0.0/0"}]}],
          "ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[{"pid":1,"task_cookie":1,"ancestor_root":"claude"}]})");
  RuleEvaluator ev;
  auto run = [&](int32_t pid, const ProcessAttribution& walk) {
    return ev.Evaluate(Flow("10.0.0.1", 443), pid, 1, state, walk);
  };
  const auto untracked = run(2, Walk(std::nullopt));
  EXPECT_EQ(untracked, (Outcome{RuleAction::kAllow, std::nullopt, false, std::nullopt, "", ProvenanceImplicitDefault{}}));
  // An unfinished walk cannot rule a tool out. The flow is still allowed, but it is recorded with
  // the reason.
  const auto incomplete = run(2, Walk(std::nullopt, false));
  EXPECT_EQ(incomplete.attribution_source, "walk_incomplete");
  EXPECT_TRUE(incomplete.should_emit);
  EXPECT_EQ(incomplete.action, RuleAction::kAllow);
  EXPECT_EQ(run(1, Walk("codex")).attribution_source, "both_disagree_snapshot_wins");
  EXPECT_EQ(run(1, Walk("codex")).ancestor_root, "claude");
  EXPECT_EQ(run(1, Walk("claude")).attribution_source, "both");
  EXPECT_EQ(run(2, Walk("codex")).attribution_source, "walk");
  // The list is enough by itself; an unfinished walk does not weaken it, and the rules apply.
  const auto snap = run(1, Walk(std::nullopt, false));
  EXPECT_EQ(snap.attribution_source, "snapshot");
  EXPECT_EQ(snap.action, RuleAction::kDeny);
  EXPECT_EQ(snap.rule_id, "deny-all");
  // A rule that gives no source counts as local.
  EXPECT_EQ(snap.provenance, OutcomeProvenance(ProvenanceRule{RuleProvenance::kLocal}));

  // A user's tool the state names, whose process the list does not hold
  // yet: a process of its chain bearing the name makes the flow the tool's.
  CompiledState named = state;
  // Set on a copy, so `state` stays without the name for the last check of this test.
  named.tool_names = {"myagent"};
  ProcessAttribution chain = Walk(std::nullopt);
  // The name may sit anywhere in the chain and in any case: "MyAgent" matches, and the outcome
  // carries the state's spelling, "myagent".
  chain.chain_paths = {"/usr/bin/curl", "/Users/me/bin/MyAgent", "/sbin/launchd"};
  const auto by_name = ev.Evaluate(Flow("10.0.0.1", 443), 3, 1, named, chain);
  EXPECT_EQ(by_name.ancestor_root, "myagent");
  EXPECT_EQ(by_name.attribution_source, "walk");
  EXPECT_EQ(by_name.rule_id, "deny-all");
  EXPECT_EQ(run(3, chain).action, RuleAction::kAllow) << "a state without the name";
}

TEST(RuleEvaluator, Matching) {
  const auto state = *DecodeCompiledState(R"({"version":1,"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[],"rules":[
      {"id":"disabled","enabled":false,"action":"deny","destinations":[{"kind":"ip","value":"192.0.2.1"}]},
      {"id":"allow-first","enabled":true,"action":"allow","no_event":true,"destinations":[{"kind":"ip","value":"192.0.2.2"}]},
      {"id":"deny-noevent","enabled":true,"action":"deny","no_event":true,"source":"org","destinations":[
          {"kind":"ip","value":"192.0.2.99","proto":"udp"},{"kind":"ip","value":"192.0.2.2"},{"kind":"ip","value":"192.0.2.1"}]},
      {"id":"ports","enabled":true,"action":"deny","destinations":[{"kind":"cidr","value":"198.51.100.0/24","port_lo":0,"port_hi":80}]},
      {"id":"udp-only","enabled":true,"action":"deny","destinations":[{"kind":"ip","value":"203.0.113.5","proto":"udp"}]},
      {"id":"host","enabled":true,"action":"deny","destinations":[{"kind":"host","value":"h.example","ipset":["203.0.113.9"]},
                                                              {"kind":"host","value":"never.example"}]},
      {"id":"loop","enabled":true,"action":"deny","match_loopback":true,"destinations":[{"kind":"ip","value":"127.0.0.2"}]}
    ]})");
  RuleEvaluator ev;
  // The watch list is empty, so the walk's "claude" is what makes each flow a tool's. The default
  // is set on a fresh copy, so one call's default cannot reach the next.
  auto run = [&](const FlowDescriptor& f, std::optional<OrgDefaultAction> def = std::nullopt) {
    CompiledState with_default = state;
    with_default.org_default = def;
    return ev.Evaluate(f, 1, 1, with_default, Walk("claude"));
  };
  struct Case {
    FlowDescriptor flow;
    std::optional<std::string> rule;
    // kImplicitAllowLog is the result for a tool's flow that no rule matches when no organisation
    // default is set.
    RuleAction action;
    // `no_event` silences an allow but not a deny.
    bool emit;
  } cases[] = {
      {Flow("192.0.2.1", 443), "deny-noevent", RuleAction::kDeny, true},   // disabled skipped; deny always records
      {Flow("192.0.2.2", 443), "allow-first", RuleAction::kAllow, false},  // earlier allow wins
      {Flow("198.51.100.7", 0), "ports", RuleAction::kDeny, true},
      {Flow("198.51.100.7", 80), "ports", RuleAction::kDeny, true},
      {Flow("198.51.100.7", 81), std::nullopt, RuleAction::kImplicitAllowLog, true},
      {Flow("203.0.113.5", 53, NetProto::kTcp), std::nullopt, RuleAction::kImplicitAllowLog, true},
      {Flow("203.0.113.5", 53, NetProto::kUdp), "udp-only", RuleAction::kDeny, true},
      {Flow("203.0.113.5", 53, NetProto::kAny), std::nullopt, RuleAction::kImplicitAllowLog, true},
      {Flow("203.0.113.9", 443), "host", RuleAction::kDeny, true},
      {Flow("127.0.0.2", 80), "loop", RuleAction::kDeny, true},
      {Flow("", 0), std::nullopt, RuleAction::kImplicitAllowLog, true},
  };
  // Port bounds are inclusive: with 0 to 80, port 80 is denied and 81 falls through. A UDP
  // destination matches neither a TCP flow nor one of protocol kAny. The host rule matches by its
  // listed address, since these flows carry no host name.
  for (const auto& c : cases) {
    const auto out = run(c.flow);
    EXPECT_EQ(out.rule_id, c.rule) << c.flow.remote_ip << ":" << c.flow.remote_port;
    EXPECT_EQ(out.action, c.action) << c.flow.remote_ip;
    EXPECT_EQ(out.should_emit, c.emit) << c.flow.remote_ip;
  }
  EXPECT_EQ(run(Flow("192.0.2.1", 1)).provenance, OutcomeProvenance(ProvenanceRule{RuleProvenance::kOrg}));

  // Organisation defaults apply to unmatched tracked flows, never to loopback.
  const auto allow = run(Flow("8.8.8.8", 1), OrgDefaultAction::kAllow);
  EXPECT_EQ(std::make_pair(allow.action, allow.should_emit), std::make_pair(RuleAction::kAllow, false));
  const auto log = run(Flow("8.8.8.8", 1), OrgDefaultAction::kLog);
  // Same action as kAllow; only the event differs.
  EXPECT_EQ(std::make_pair(log.action, log.should_emit), std::make_pair(RuleAction::kAllow, true));
  const auto deny = run(Flow("8.8.8.8", 1), OrgDefaultAction::kDeny);
  EXPECT_EQ(std::make_pair(deny.action, deny.should_emit), std::make_pair(RuleAction::kDeny, true));
  EXPECT_EQ(deny.provenance, OutcomeProvenance(ProvenanceOrgDefault{}));
  const auto loopback = run(Flow("127.0.0.1", 80), OrgDefaultAction::kDeny);
  EXPECT_EQ(loopback.action, RuleAction::kImplicitAllowLog);
  EXPECT_EQ(loopback.provenance, OutcomeProvenance(ProvenanceImplicitDefault{}));
}

// Without rules to apply, every flow of an AI tool is dropped and recorded
// under the reason (loopback aside only under a withheld state that leaves
// it open), however the tool is known: the watch
// list, the walk's built-in names or a process of the chain named like one
// of the state's tools (a user's tool started after the state was built):
// the withheld state's own, or those the filter remembers of the last state
// it decoded while it holds none it can read. Other processes pass.
TEST(RuleEvaluator, WithoutRulesEveryFlowOfAToolIsDroppedLoopbackAside) {
  // Rules and a default that would let everything through must not count.
  const auto withheld = *DecodeCompiledState(
      R"({"version":4,"withheld":{"reason":"too_large","bytes":11,"limit":10},"default_action":"allow",)"
      R"("rules":[{"id":"open","enabled":true,"action":"allow","destinations":[{"kind":"cidr","value":"0.0.0.0/0"}]}],)"
      R"("tools":["MyAgent"],"watchRoots":["myagent"],"watchAppList":[[1,1,0]]})");
  CompiledState not_decoded;
  // Only the watch list is carried over. The tool names and the mark that the rules were withheld
  // stay unset, as in a state that was never read.
  not_decoded.snapshot = withheld.snapshot;
  CompiledState remembered = not_decoded;
  remembered.tool_names = withheld.tool_names;
  ProcessAttribution chain = Walk(std::nullopt);
  // "MYAGENT.exe" must match "MyAgent" from the state, so both case and the ".exe" ending are
  // ignored here too.
  chain.chain_paths = {"/usr/bin/curl", "/bin/zsh", "/Users/me/bin/MYAGENT.exe", "/sbin/launchd"};
  const struct {
    const char* what;
    // Pid 1 is the listed process: the entry [1,1,0] gives pid 1, version 1 and root number 0 in
    // watchRoots, "myagent".
    int32_t pid;
    ProcessAttribution walk;
    const char* address;
    const char* root;  // null: not a tool's flow
  } cases[] = {
      {"listed", 1, Walk(std::nullopt), "192.0.2.1", "myagent"},
      {"built-in by the walk", 2, Walk("codex"), "192.0.2.1", "codex"},
      {"named like the state's tool", 3, chain, "192.0.2.1", "myagent"},
      {"listed, loopback", 1, Walk(std::nullopt), "127.0.0.1", "myagent"},
      {"another process", 5, Walk(std::nullopt), "192.0.2.1", nullptr},
  };
  RuleEvaluator ev;
  // Pointers let the loop tell the three states apart by address.
  for (const CompiledState* state : std::vector<const CompiledState*>{&withheld, &not_decoded, &remembered}) {
    const bool is_withheld = state == &withheld;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(is_withheld ? "withheld: " : state == &remembered ? "remembered: " : "not decoded: ") +
                   c.what);
      const Outcome out = ev.EvaluateWithoutRules(Flow(c.address, 443), c.pid, 1, *state, c.walk);
      // A state the filter has not decoded, with nothing remembered, knows
      // no tool by name but the built-in ones.
      const bool tool = c.root && (state != &not_decoded || c.pid != 3);
      // Reached by pid 5 under all three states, and by pid 3 only where no tool names are known.
      if (!tool) {
        EXPECT_EQ(out, (Outcome{RuleAction::kAllow, std::nullopt, false, std::nullopt, "", ProvenanceImplicitDefault{}}));
        continue;
      }
      EXPECT_EQ(out.ancestor_root, c.root);
      EXPECT_TRUE(out.should_emit);
      // Loopback passes only where the daemon said no rule denies it.
      if (std::string(c.address) == "127.0.0.1" && is_withheld) {
        // Passes, but as a recorded flow: should_emit was already required above.
        EXPECT_EQ(out.action, RuleAction::kImplicitAllowLog);
        continue;
      }
      EXPECT_EQ(out.action, RuleAction::kDeny);
      // The id tells rules the daemon withheld from rules the filter could not load.
      EXPECT_EQ(out.rule_id, is_withheld ? kWithheldRulesId : kRulesNotLoadedId);
      EXPECT_EQ(out.provenance, OutcomeProvenance(ProvenanceNoRules{}));
      // The event type is the same as for a deny by a rule; only the rule id and the provenance
      // show that no rule decided.
      EXPECT_STREQ(EventTypeString(out.action, out.provenance), "local_network_deny");
    }
  }
  // A withheld rule may deny some loopback connection: then loopback drops
  // too, and another process still passes. A mark that does not read blocks
  // as well.
  for (const char* withheld : {R"({"reason":"addresses_cut","block_loopback":true})",
                               R"({"reason":"addresses_cut","block_loopback":"yes"})", R"("too_large")"}) {
    SCOPED_TRACE(withheld);
    // The mark is put in as raw JSON because the last case is a plain string and not an object; it
    // too must block loopback.
    const auto closed = *DecodeCompiledState(std::string(R"({"version":5,"withheld":)") + withheld +
                                             R"(,"rules":[],"tools":["myagent"]})");
    // No watch list is given here, so pid 3 is known as a tool only by the name in its chain.
    const Outcome loop = ev.EvaluateWithoutRules(Flow("127.0.0.1", 443), 3, 1, closed, chain);
    EXPECT_EQ(loop.action, RuleAction::kDeny);
    EXPECT_EQ(loop.rule_id, kWithheldRulesId);
    EXPECT_EQ(ev.EvaluateWithoutRules(Flow("127.0.0.1", 443), 5, 1, closed, Walk(std::nullopt)).action,
              RuleAction::kAllow);
  }
}
