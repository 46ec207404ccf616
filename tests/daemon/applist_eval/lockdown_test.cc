// The lockdown a store publishes when its file does not load and nothing can
// stand in for it, as the evaluator applies it: every program a watched
// process starts and every file operation of one is refused, whatever the
// path (the root, bytes that are not UTF-8, a folder moved whole), while a
// process that is no AI tool's is left alone.
#include <functional>

#include "daemon/applist/local_policy_stand_in.h"
#include "eval_fixture.h"

namespace vantorell::applist {
namespace {

using testing::EvalWorld;
using Kind = FakeEsMessage::Kind;

FakeEsMessage RootOp(Kind kind, const std::string& target, std::function<void(FakeEsMessage&)> tweak = nullptr) {
  FakeEsMessage m = EvalWorld::RootFileOp(kind, target);
  if (tweak) tweak(m);
  return m;
}

TEST(Lockdown, RefusesEveryExecAndFileOperationOfAWatchedProcessOnly) {
  EvalWorld world(R"({"version":3,"file_rules":[{"id":"ssh","path":"/Users/*/.ssh/**","operation":"any",)"
                  R"("action":"deny"}]})");
  const std::string path = world.dir.path() + "/applist_local_policy.json";
  testsupport::WriteFileText(path, R"({"version":3,"file_rules":[{"id":"ssh")");
  ::testing::internal::CaptureStderr();
  LocalPolicyStore store(path);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(store.InForceInstead(), LocalPolicyStore::StandIn::kLockdown);
  AppListEvaluator ev(&world.tools, &world.watch, &store);
  ev.MarkBootReseedComplete();

  auto exec = [&](FakeEsMessage m) {
    const AppListExecResult r = ev.EvaluateExec(m);
    EXPECT_TRUE(r.emit_event);
    return std::make_pair(r.decision, r.event.matched_rule_id);
  };
  auto file = [&](const std::function<EsfResult(const FakeEsMessage&)>& op, const FakeEsMessage& m) {
    const EsfResult r = op(m);
    EXPECT_TRUE(r.emit_event);
    return std::make_pair(r.decision, r.event.matched_rule_id);
  };
  using Pair = std::pair<EsfDecision, std::string>;
  const Pair refused{EsfDecision::kDeny, kLockdownRuleId};
  auto open = [&](const FakeEsMessage& m) { return ev.EvaluateOpen(m); };

  struct Case {
    const char* what;
    std::function<Pair()> run;
  };
  const Case cases[] = {
      {"a program no rule named", [&] { return exec(EvalWorld::ChildExec("/bin/ls", {"ls"})); }},
      {"a command line cut short",
       [&] {
         FakeEsMessage m = EvalWorld::ChildExec("/usr/bin/git", {"git", "push"});
         m.argv_truncated = true;
         return exec(m);
       }},
      {"a read of the root folder",
       [&] { return file(open, RootOp(Kind::kOpen, "/", [](auto& m) { m.open_flags = 1; })); }},
      {"a read of a path that is not UTF-8",
       [&] { return file(open, RootOp(Kind::kOpen, "/Users/me/\xff\xfe", [](auto& m) { m.open_flags = 1; })); }},
      {"a write of a project file",
       [&] { return file(open, RootOp(Kind::kOpen, "/Users/me/p/a.c", [](auto& m) { m.open_flags = 2; })); }},
      {"an unlink",
       [&] { return file([&](auto& m) { return ev.EvaluateUnlink(m); }, RootOp(Kind::kUnlink, "/tmp/x")); }},
      {"a folder moved whole",
       [&] {
         return file([&](auto& m) { return ev.EvaluateRename(m); }, RootOp(Kind::kRename, "/Users/me/p", [](auto& m) {
                       m.src_is_dir = true;
                       m.rename_destination = "/tmp/p";
                     }));
       }},
      {"a file created",
       [&] { return file([&](auto& m) { return ev.EvaluateCreate(m); }, RootOp(Kind::kCreate, "/tmp/n")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), refused);
  }

  // No AI tool's: neither judged nor recorded.
  FakeEsMessage bystander = RootOp(Kind::kOpen, "/Users/me/.ssh/id_rsa", [](auto& m) { m.open_flags = 1; });
  bystander.pid = 4000;
  bystander.parent_pid = bystander.ppid = 1;
  const EsfResult left = ev.EvaluateOpen(bystander);
  EXPECT_EQ(left.decision, EsfDecision::kAllow);
  EXPECT_FALSE(left.emit_event);
}

}  // namespace
}  // namespace vantorell::applist
