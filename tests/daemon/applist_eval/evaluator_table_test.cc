// Synthetic messages -> decisions, events, rule fields, mute flags and
// reasons, for the exec and file-operation entry points.
#include <functional>

#include "daemon/core/base/city_hash.h"
#include "eval_fixture.h"

namespace vantorell::applist {
namespace {

using testing::EvalWorld;
using Kind = FakeEsMessage::Kind;

// Process rules name a full path or, as bare-curl does, a bare file name that also matches
// /opt/tools/curl. An allow by a rule with no_event is silent, while allow-npm still yields an
// event. quiet-read and loud-modify share a path pattern and differ in operation, so one open can
// meet both. The rule named off would deny /usr/bin/env if its enabled flag were ignored. Since
// default_action is log, an undecided exec by a descendant is expected to give process_log.
const char* const kPolicy = R"({"version":1,"default_action":"log",
 "process_rules":[
  {"id":"no-force","app":"/usr/bin/git","argv_pattern":"push --force","action":"deny"},
  {"id":"bare-curl","app":"curl","action":"deny"},
  {"id":"quiet-make","app":"/usr/bin/make","action":"allow","no_event":true},
  {"id":"allow-npm","app":"/usr/local/bin/npm","argv_pattern":"install **","action":"allow"},
  {"id":"off","app":"/usr/bin/env","action":"deny","enabled":false}],
 "file_rules":[
  {"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny"},
  {"id":"quiet-read","path":"/Users/*/quiet/**","operation":"read","action":"allow","no_event":true},
  {"id":"loud-modify","path":"/Users/*/quiet/**","operation":"modify","action":"allow"},
  {"id":"etc-ro","path":"/etc/**","operation":"modify","action":"deny"},
  {"id":"secret-read","path":"/secret/**","operation":"read","action":"deny"},
  {"id":"off-file","path":"/tmp/**","operation":"any","action":"deny","enabled":false}],
 "network_rules":[],"agents":[]})";

// Picks the evaluator method the loop calls for a row. It is separate from the kind inside the
// message, so a row has to set both alike. A file operation without its own case in the inner
// switch goes to EvaluateExchangedata, so a new value here needs a new case there.
enum class Op { kExec, kOpen, kUnlink, kTruncate, kMmap, kRename, kLink, kClone, kCreate, kExchange };

// One row: a message and what the evaluator must answer. The message is a function, so it is built
// only when the loop reaches its row. With an empty event_type the loop stops before the event
// fields, so the cells for action, rule ids and source are not compared in such a row.
struct Case {
  const char* name;
  Op op;
  std::function<FakeEsMessage()> message;
  EsfDecision decision;
  const char* event_type;  // "" = no event
  const char* action;
  const char* matched_rule_id;
  // Kept apart from matched_rule_id because the two can differ: the row with argv_truncated set
  // expects the id truncated_argv in the event, but the hash of no-force, the rule whose pattern
  // the shortened arguments did not reach.
  const char* hashed_id;  // id whose hash is rule_id ("" = 0)
  const char* source;
  bool mute;           // file ops: mute_caller; exec: mute_hint 2
  const char* reason;  // exec only
};

FakeEsMessage Exec(const std::string& target, std::vector<std::string> args) {
  return EvalWorld::ChildExec(target, std::move(args));
}
// A nullptr tweak becomes an empty std::function, which tests false, so the plain root message is
// returned. A tweak runs after the defaults and may replace any of them, pid and cookie included;
// that is how some rows turn the watched caller into an unwatched one.
FakeEsMessage File(Kind kind, const std::string& target, std::function<void(FakeEsMessage&)> tweak = nullptr) {
  FakeEsMessage m = EvalWorld::RootFileOp(kind, target);
  if (tweak) tweak(m);
  return m;
}
// Flags are stored after the tweak, so a tweak cannot change open_flags. Bit 0x1 asks to read and
// 0x2 to write. A read of /etc/hosts with 0x1 is only logged, but 0x201 (read plus create) and
// 0x401 (read plus truncate) must hit etc-ro, a modify rule. With 0x3 on a quiet path both rules
// apply, and the event must name loud-modify even though the read rule is silent.
FakeEsMessage Open(const std::string& target, uint32_t flags, std::function<void(FakeEsMessage&)> tweak = nullptr) {
  FakeEsMessage m = File(Kind::kOpen, target, std::move(tweak));
  m.open_flags = flags;
  return m;
}
// An exec by a process whose parent is not watched.
FakeEsMessage RootExec(const std::string& target, const std::string& team, const std::string& signing,
                       std::function<void(FakeEsMessage&)> tweak = nullptr) {
  // Starts from a child's exec and replaces its pid, cookie and parent with values EvalWorld does
  // not watch. The outcome then rests on the target path, the two signing ids and whatever the
  // tweak sets, not on an inherited watch.
  FakeEsMessage m = Exec(target, {target});
  m.pid = 900;
  m.task_cookie = 90;
  m.parent_pid = m.ppid = 1;
  m.parent_task_cookie = 1;
  m.exe_path = "/bin/zsh";
  m.team_id = team;
  m.signing_id = signing;
  if (tweak) tweak(m);
  return m;
}

constexpr auto kAllow = EsfDecision::kAllow;
constexpr auto kDeny = EsfDecision::kDeny;

// Gives each row its own EvalWorld, calls one entry point and compares the result. Many
// neighbouring rows differ in a single input, such as a link count of 1 or 2, so when one of a
// pair fails, the other shows which field the evaluator handled differently.
TEST(EvaluatorTable, MessagesToDecisions) {
  // Either tweak turns a denial into an allow whose event still names the deny rule. Rows that use
  // them capture by reference and run only in the loop below, so both lambdas must stay in scope
  // as long as cases is used.
  auto learning = [](FakeEsMessage& m) { m.working_mode = 0; };
  auto glass = [](FakeEsMessage& m) { m.break_glass_active = true; };
  const Case cases[] = {
      // ---- exec by a descendant ----
      {"force push denied", Op::kExec, [] { return Exec("/usr/bin/git", {"git", "push", "--force"}); }, kDeny,
       "process_denied", "denied", "no-force", "no-force", "local_deny", false, "descendant_inherited"},
      {"force push in learning mode is logged", Op::kExec,
       [&] { auto m = Exec("/usr/bin/git", {"git", "push", "--force"}); learning(m); return m; }, kAllow,
       "process_log", "logged", "no-force", "no-force", "local_deny", false, "descendant_inherited"},
      {"force push under break glass is logged", Op::kExec,
       [&] { auto m = Exec("/usr/bin/git", {"git", "push", "--force"}); glass(m); return m; }, kAllow,
       "process_log", "logged", "no-force", "no-force", "local_deny", false, "descendant_inherited"},
      {"truncated argv that did not reach the pattern", Op::kExec,
       [] { auto m = Exec("/usr/bin/git", {"git", "push"}); m.argv_truncated = true; return m; }, kDeny,
       "process_denied", "denied", "truncated_argv", "no-force", "local_deny", false, "descendant_inherited"},
      {"undecided exec still logs", Op::kExec, [] { return Exec("/usr/bin/git", {"git", "status"}); }, kAllow,
       "process_log", "logged", "", "", "", false, "descendant_inherited"},
      {"bare app name matches the file name", Op::kExec, [] { return Exec("/opt/tools/curl", {"curl", "x"}); },
       kDeny, "process_denied", "denied", "bare-curl", "bare-curl", "local_deny", false, "descendant_inherited"},
      {"allow rule with no_event is silent", Op::kExec, [] { return Exec("/usr/bin/make", {"make"}); }, kAllow, "",
       "", "", "", "", false, "descendant_inherited"},
      {"allow rule with argv pattern", Op::kExec,
       [] { return Exec("/usr/local/bin/npm", {"npm", "install", "left-pad"}); }, kAllow, "process_allowed",
       "logged", "allow-npm", "allow-npm", "local_allow", false, "descendant_inherited"},
      {"argv pattern miss falls through", Op::kExec, [] { return Exec("/usr/local/bin/npm", {"npm", "run"}); },
       kAllow, "process_log", "logged", "", "", "", false, "descendant_inherited"},
      {"disabled rule never decides", Op::kExec, [] { return Exec("/usr/bin/env", {"env"}); }, kAllow,
       "process_log", "logged", "", "", "", false, "descendant_inherited"},
      // ---- exec by an unwatched process ----
      {"unknown program is left alone", Op::kExec, [] { return RootExec("/usr/bin/vim", "", ""); }, kAllow, "", "",
       "", "", "", true, "no_match"},
      {"known tool by signature becomes a root", Op::kExec,
       [] { return RootExec("/usr/local/bin/claude", "Q6L2SF6YDW", "com.anthropic.claude-code"); }, kAllow,
       "agent_started", "logged", "", "", "", false, "promoted_root"},
      {"known tool by name only", Op::kExec, [] { return RootExec("/usr/local/bin/cursor", "", ""); }, kAllow,
       "unsigned_agent_match", "logged", "", "", "", false, "promoted_root"},
      {"foreign uid refused", Op::kExec,
       [] {
         // Path and signature are those of the promoted row above; only the target uid changes, to
         // 502 instead of the console user's 501. That alone must stop the promotion, with no
         // event and the mute hint set.
         return RootExec("/usr/local/bin/claude", "Q6L2SF6YDW", "com.anthropic.claude-code",
                         [](FakeEsMessage& m) { m.target_euid = 502; });
       },
       kAllow, "", "", "", "", "", true, "refused_foreign_uid"},
      {"platform binary refused", Op::kExec,
       [] {
         return RootExec("/usr/bin/codex", "2DC432GLL2", "codex", [](FakeEsMessage& m) { m.is_platform_binary = true; });
       },
       kAllow, "", "", "", "", "", true, "refused_platform"},
      {"own team id refused", Op::kExec, [] { return RootExec("/opt/own", "OWNTEAM123", "com.own.agent"); }, kAllow,
       "", "", "", "", "", true, "refused_self"},
      {"blocked tool denied whoever starts it", Op::kExec, [] { return RootExec("/opt/bin/blocked-tool", "", ""); },
       kDeny, "process_denied", "denied", "initapplist_block", "initapplist_block", "", false, "blocked"},
      {"blocked tool in learning mode", Op::kExec,
       [&] { return RootExec("/opt/bin/blocked-tool", "", "", learning); }, kAllow, "process_log", "logged",
       "initapplist_block", "initapplist_block", "", false, "blocked"},
      // ---- single-path file operations ----
      {"read of an ssh key denied", Op::kOpen, [] { return Open("/Users/bob/.ssh/id_rsa", 0x1); }, kDeny,
       "file_denied", "denied", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      {"read of an ssh key in learning mode", Op::kOpen, [&] { return Open("/Users/bob/.ssh/id_rsa", 0x1, learning); },
       kAllow, "file_log", "logged", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      {"read with create flag counts as write", Op::kOpen, [] { return Open("/etc/hosts", 0x201); }, kDeny,
       "file_denied", "denied", "etc-ro", "etc-ro", "local_deny", false, ""},
      {"read with truncate flag counts as write", Op::kOpen, [] { return Open("/etc/hosts", 0x401); }, kDeny,
       "file_denied", "denied", "etc-ro", "etc-ro", "local_deny", false, ""},
      {"plain read of a modify-only rule path", Op::kOpen, [] { return Open("/etc/hosts", 0x1); }, kAllow,
       "file_log", "logged", "", "", "", false, ""},
      {"silent read rule then loud modify rule", Op::kOpen, [] { return Open("/Users/bob/quiet/a", 0x3); }, kAllow,
       "file_allowed", "logged", "loud-modify", "loud-modify", "local_allow", false, ""},
      {"silent read rule alone", Op::kOpen, [] { return Open("/Users/bob/quiet/a", 0x1); }, kAllow, "", "", "", "",
       "", false, ""},
      {"open without access bits", Op::kOpen, [] { return Open("/Users/bob/.ssh/id_rsa", 0x0); }, kAllow, "", "", "",
       "", "", false, ""},
      {"unwatched caller with unwatched parent is muted", Op::kOpen,
       [] { return Open("/Users/bob/.ssh/id_rsa", 0x1, [](FakeEsMessage& m) { m.pid = 77; m.task_cookie = 7; }); },
       kAllow, "", "", "", "", "", true, ""},
      // A caller whose start went unseen belongs to its watched parent.
      {"unwatched caller with watched parent inherits the watch", Op::kOpen,
       [] {
         // Pid 77 has no watch entry, but its parent pair 300 and 11 is the root's. The row before
         // it has the same pid without that parent and is muted, so the parent link alone makes
         // the difference between muted and denied.
         return Open("/Users/bob/.ssh/id_rsa", 0x1, [](FakeEsMessage& m) {
           m.pid = 77;
           m.task_cookie = 7;
           m.parent_pid = testing::kRootPid;
           m.parent_task_cookie = testing::kRootCookie;
         });
       },
       kDeny, "file_denied", "denied", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      {"unwatched caller whose parent has a sentinel inherits the watch", Op::kOpen,
       [] {
         // The parent is pid 500 with cookie 55, while the watch list holds 500 with cookie 0.
         // Inheritance therefore has to accept the sentinel for a parent as well as an exact pid
         // and cookie match.
         return Open("/Users/bob/.ssh/id_rsa", 0x1, [](FakeEsMessage& m) {
           m.pid = 78;
           m.task_cookie = 7;
           m.parent_pid = 500;
           m.parent_task_cookie = 55;
           m.exe_path = "/usr/bin/python3";
         });
       },
       kDeny, "file_denied", "denied", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      {"caller known only by its sentinel is judged", Op::kOpen,
       [] {
         return Open("/Users/bob/.ssh/config", 0x2, [](FakeEsMessage& m) {
           m.pid = 500;
           m.task_cookie = 55;
           m.exe_path = "/usr/bin/node";
         });
       },
       kDeny, "file_denied", "denied", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      {"unlink under a modify rule", Op::kUnlink, [] { return File(Kind::kUnlink, "/etc/passwd"); }, kDeny,
       "file_denied", "denied", "etc-ro", "etc-ro", "local_deny", false, ""},
      {"truncate of an unmatched file", Op::kTruncate, [] { return File(Kind::kTruncate, "/var/tmp/x"); }, kAllow,
       "file_log", "logged", "", "", "", false, ""},
      {"private mapping is not judged", Op::kMmap,
       [] {
         // Flag 0x2 is a private mapping, whose writes do not reach the file. It stays unjudged
         // even with read and write protection (0x3) on a path that deny-ssh covers.
         return File(Kind::kMmap, "/Users/bob/.ssh/id_rsa", [](FakeEsMessage& m) {
           m.mmap_flags = 0x2;
           m.mmap_protection = 0x3;
         });
       },
       kAllow, "", "", "", "", "", false, ""},
      {"read-only shared mapping is not judged", Op::kMmap,
       [] {
         return File(Kind::kMmap, "/Users/bob/.ssh/id_rsa", [](FakeEsMessage& m) {
           m.mmap_flags = 0x1;
           m.mmap_protection = 0x1;
         });
       },
       kAllow, "", "", "", "", "", false, ""},
      {"writable shared mapping is judged", Op::kMmap,
       [] {
         // Only the maximum protection is given here, with no current protection set. A shared
         // mapping whose maximum includes write (0x3) must already be judged, since its protection
         // can be raised later without a new mapping.
         return File(Kind::kMmap, "/Users/bob/.ssh/id_rsa", [](FakeEsMessage& m) {
           m.mmap_flags = 0x1;
           m.mmap_max_protection = 0x3;
         });
       },
       kDeny, "file_denied", "denied", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      // ---- two-operand operations ----
      {"rename of a home folder denied through coverage", Op::kRename,
       [] {
         return File(Kind::kRename, "/Users/alice", [](FakeEsMessage& m) {
           m.rename_destination = "/tmp/alice";
           m.src_is_dir = true;
         });
       },
       kDeny, "file_denied", "denied", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      {"rename of the ssh folder itself", Op::kRename,
       [] {
         return File(Kind::kRename, "/Users/alice/.ssh/", [](FakeEsMessage& m) {
           m.rename_destination = "/tmp/s";
           m.src_is_dir = true;
         });
       },
       kDeny, "file_denied", "denied", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      {"unmatched rename is logged", Op::kRename,
       [] { return File(Kind::kRename, "/var/tmp/a", [](FakeEsMessage& m) { m.rename_destination = "/var/tmp/b"; }); },
       kAllow, "file_log", "logged", "", "", "", false, ""},
      {"plain file renamed to a new path: destination checked for write only", Op::kRename,
       [] {
         // The destination lies under secret-read, which covers reads only. With a link count of 1
         // the destination is checked for write alone, so the rule stays out and the rename is
         // just logged.
         return File(Kind::kRename, "/var/tmp/a", [](FakeEsMessage& m) {
           m.rename_destination = "/secret/a";
           m.src_link_count = 1;
         });
       },
       kAllow, "file_log", "logged", "", "", "", false, ""},
      {"hard-linked file renamed: destination checked for read too", Op::kRename,
       [] {
         // Same paths as the row above, but a link count of 2 adds a read check on the
         // destination, and secret-read now denies.
         return File(Kind::kRename, "/var/tmp/a", [](FakeEsMessage& m) {
           m.rename_destination = "/secret/a";
           m.src_link_count = 2;
         });
       },
       kDeny, "file_denied", "denied", "secret-read", "secret-read", "local_deny", false, ""},
      {"unresolvable rename", Op::kRename,
       [] {
         // These two paths match no rule, as the plain rename row shows. The unresolvable flag
         // alone must deny, with unresolvable_path as both the matched id and the hashed id, and
         // with an empty source because no policy rule decided.
         return File(Kind::kRename, "/var/tmp/a", [](FakeEsMessage& m) {
           m.rename_destination = "/var/tmp/b";
           m.unresolvable = true;
         });
       },
       kDeny, "file_denied", "denied", "unresolvable_path", "unresolvable_path", "", false, ""},
      {"unmatched link is silent", Op::kLink,
       [] { return File(Kind::kLink, "/var/tmp/a", [](FakeEsMessage& m) { m.destination_path = "/var/tmp/b"; }); },
       kAllow, "", "", "", "", "", false, ""},
      {"link into the ssh folder", Op::kLink,
       [] { return File(Kind::kLink, "/var/tmp/a", [](FakeEsMessage& m) { m.destination_path = "/Users/b/.ssh/x"; }); },
       kDeny, "file_denied", "denied", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      {"clone out of the ssh folder", Op::kClone,
       [] { return File(Kind::kClone, "/Users/b/.ssh/id", [](FakeEsMessage& m) { m.destination_path = "/tmp/c"; }); },
       kDeny, "file_denied", "denied", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      {"unmatched create is silent", Op::kCreate, [] { return File(Kind::kCreate, "/var/tmp/new"); }, kAllow, "", "",
       "", "", "", false, ""},
      {"symlink created over a home folder runs coverage", Op::kCreate,
       [] { return File(Kind::kCreate, "/Users/carol", [](FakeEsMessage& m) { m.create_mode = 0xa1ed; }); }, kDeny,
       "file_denied", "denied", "deny-ssh", "deny-ssh", "local_deny", false, ""},
      {"plain file created over a home folder path", Op::kCreate,
       [] { return File(Kind::kCreate, "/Users/carol", [](FakeEsMessage& m) { m.create_mode = 0x81a4; }); }, kAllow,
       "", "", "", "", "", false, ""},
      {"unmatched exchangedata is logged", Op::kExchange,
       [] {
         return File(Kind::kExchangedata, "/var/tmp/a", [](FakeEsMessage& m) { m.destination_path = "/var/tmp/b"; });
       },
       kAllow, "file_log", "logged", "", "", "", false, ""},
  };

  // A new world per row keeps state apart: a root promoted or a watch inherited in one row cannot
  // change the answer in the next. SCOPED_TRACE adds the row's name to each failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvalWorld world(kPolicy);
    AppListEvaluator& ev = *world.evaluator;
    const FakeEsMessage msg = c.message();
    EsfDecision decision;
    bool emit;
    EnforcementEvent event;
    bool mute;
    std::string reason;
    switch (c.op) {
      case Op::kExec: {
        AppListExecResult r = ev.EvaluateExec(msg);
        // The exec result has a numeric mute hint and the file result a flag, so the hint is
        // reduced to a bool here. Hint values other than 2 all count as not muted, and the table
        // cannot tell them apart.
        decision = r.decision, emit = r.emit_event, event = r.event, mute = r.mute_hint == 2;
        reason = ExecReasonText(r.reason);
        EXPECT_FALSE(r.cacheable);
        break;
      }
      default: {
        EsfResult r;
        switch (c.op) {
          case Op::kOpen: r = ev.EvaluateOpen(msg); break;
          case Op::kUnlink: r = ev.EvaluateUnlink(msg); break;
          case Op::kTruncate: r = ev.EvaluateTruncate(msg); break;
          case Op::kMmap: r = ev.EvaluateMmap(msg); break;
          case Op::kRename: r = ev.EvaluateRename(msg); break;
          case Op::kLink: r = ev.EvaluateLink(msg); break;
          case Op::kClone: r = ev.EvaluateClone(msg); break;
          case Op::kCreate: r = ev.EvaluateCreate(msg); break;
          // Takes kExchange. An exec cannot arrive here, because the outer switch has already
          // handled it.
          default: r = ev.EvaluateExchangedata(msg); break;
        }
        decision = r.decision, emit = r.emit_event, event = r.event, mute = r.mute_caller;
        EXPECT_FALSE(r.cacheable);
      }
    }
    EXPECT_EQ(c.decision, decision);
    EXPECT_EQ(std::string(c.event_type).size() > 0, emit);
    if (c.op == Op::kExec) {
      EXPECT_EQ(c.reason, reason);
    }
    EXPECT_EQ(c.mute, mute);
    // A silent row has no event to compare; its decision, mute flag and, for an exec, reason were
    // checked above.
    if (!emit) continue;
    EXPECT_EQ(c.event_type, event.event_type);
    EXPECT_EQ(c.action, event.action);
    EXPECT_EQ(c.matched_rule_id, event.matched_rule_id);
    EXPECT_EQ(std::string(c.hashed_id).empty() ? 0 : RuleIdHash31(c.hashed_id), event.rule_id);
    EXPECT_EQ(c.source, event.source);
    // The event repeats the message's mode: 0 in the learning rows, but still 1 under break glass,
    // because that tweak leaves working_mode alone.
    EXPECT_EQ(msg.working_mode, event.working_mode);
    EXPECT_EQ(static_cast<int32_t>(msg.pid), event.pid);
    EXPECT_EQ(msg.euid, event.uid);
    // Only the length is compared, since the time itself changes with each run.
    EXPECT_EQ(20u, event.timestamp.size());
  }
}

}  // namespace
}  // namespace vantorell::applist
