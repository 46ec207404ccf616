// The organisation's access-control lists beside the local policy's verdict:
// which side decides, in which order, and what a replaced or empty list does.
#include <gtest/gtest.h>

#include <string>

#include "daemon/es/org_acl_decision.h"

namespace {

using vantorell::applist::AppListExecResult;
using vantorell::applist::EsfResult;
using vantorell::mac::ApplyOrgFileAcl;
using vantorell::mac::ApplyOrgProcessAcl;

// Rule 7 governs the editor: /work/** may be read and written, /work/keys/**
// never; anything else falls to the default action.
std::string EditorAcl(const std::string& default_action) {
  return R"({"default_action":")" + default_action +
         R"(","rules":[{"id":7,"process":{"path":"/usr/bin/editor"},)"
         R"("allowed_paths":[{"path":"/work/*","access":"r,w"}],)"
         R"("denied_paths":[{"path":"/work/keys/*","access":"r,w"}]}]})";
}

FakeEsMessage Open(const std::string& exe, const std::string& path, uint32_t flags = 1) {
  FakeEsMessage rec;
  rec.kind = FakeEsMessage::Kind::kOpen;
  rec.pid = 4242;
  rec.exe_path = exe;
  rec.target_path = path;
  rec.open_flags = flags;
  rec.working_mode = 1;
  return rec;
}

// The local evaluator's answers the organisation's verdict is folded into.
enum class Local { kNoRule, kAllowRule, kDenyRule, kUnwatched };
EsfResult LocalResult(Local local) {
  EsfResult r;
  switch (local) {
    case Local::kNoRule:
      r.emit_event = true;
      r.event.event_type = "file_log";
      r.event.action = "logged";
      r.event.argv_chain = "editor";
      break;
    case Local::kAllowRule:
      r.event.source = "local_allow";
      r.event.matched_rule_id = "mine";
      break;
    case Local::kDenyRule:
      r.decision = EsfDecision::kDeny;
      r.emit_event = true;
      r.event.event_type = "file_denied";
      r.event.action = "denied";
      r.event.source = "local_deny";
      r.event.matched_rule_id = "no-secrets";
      break;
    case Local::kUnwatched:
      r.mute_caller = true;
      r.cacheable = true;
      break;
  }
  return r;
}

struct FileCase {
  const char* name;
  const char* default_action;
  const char* exe;
  const char* path;
  Local local;
  bool deny;
  const char* source;  // the event's source afterwards ("" when no event)
  int32_t rule_id;
};

TEST(OrgFileAcl, DecidesBesideTheLocalPolicyInOrder) {
  const FileCase cases[] = {
      // The organisation's deny entry decides first, whatever the local side says.
      {"org deny over local allow", "deny", "/usr/bin/editor", "/work/keys/id", Local::kAllowRule, true, "org_deny", 7},
      {"org deny over local deny", "deny", "/usr/bin/editor", "/work/keys/id", Local::kDenyRule, true, "org_deny", 7},
      {"org deny on an unwatched caller", "allow", "/usr/bin/editor", "/work/keys/id", Local::kUnwatched, true,
       "org_deny", 7},
      // An organisation allow never lifts a local deny.
      {"local deny over org allow", "deny", "/usr/bin/editor", "/work/notes", Local::kDenyRule, true, "local_deny", 0},
      {"org allow, no local rule", "deny", "/usr/bin/editor", "/work/notes", Local::kNoRule, false, "", 0},
      // A local rule decides before the organisation's default action.
      {"local allow before org default deny", "deny", "/usr/bin/editor", "/etc/hosts", Local::kAllowRule, false,
       "local_allow", 0},
      {"org default deny", "deny", "/usr/bin/editor", "/etc/hosts", Local::kNoRule, true, "org_deny", 7},
      {"org default log", "log", "/usr/bin/editor", "/etc/hosts", Local::kUnwatched, false, "org_log", 7},
      {"org default allow", "allow", "/usr/bin/editor", "/etc/hosts", Local::kNoRule, false, "", 0},
      // A process the list does not govern keeps the local verdict.
      {"ungoverned", "deny", "/usr/bin/other", "/work/keys/id", Local::kNoRule, false, "", 0},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    CFileACL acl;
    ASSERT_TRUE(acl.LoadFromJSON(EditorAcl(c.default_action)));
    EsfResult result = LocalResult(c.local);
    ApplyOrgFileAcl(acl, Open(c.exe, c.path), result);
    EXPECT_EQ(result.decision == EsfDecision::kDeny, c.deny);
    EXPECT_EQ(result.event.source, c.source);
    EXPECT_EQ(result.event.rule_id, c.rule_id);
    if (std::string(c.source).rfind("org_", 0) == 0) {
      EXPECT_TRUE(result.emit_event);
      EXPECT_EQ(result.event.target_path, c.path);
      EXPECT_EQ(result.event.pid, 4242);
      EXPECT_EQ(result.event.parent_path, c.exe);
      EXPECT_EQ(result.event.matched_rule_id, "7");
      EXPECT_EQ(result.event.event_type, c.deny ? "file_denied" : "file_log");
    }
    const bool governed = std::string(c.exe) == "/usr/bin/editor";
    // A governed caller is never muted and its verdict is never cached.
    EXPECT_EQ(result.mute_caller, !governed && c.local == Local::kUnwatched);
    if (governed) {
      EXPECT_FALSE(result.cacheable);
    }
  }
}

TEST(OrgFileAcl, ObservingModeAndBreakGlassLogTheOrganisationsDeny) {
  CFileACL acl;
  ASSERT_TRUE(acl.LoadFromJSON(EditorAcl("deny")));
  for (int variant = 0; variant < 2; ++variant) {
    FakeEsMessage rec = Open("/usr/bin/editor", "/work/keys/id");
    if (variant == 0) {
      rec.working_mode = 0;
    } else {
      rec.break_glass_active = true;
    }
    EsfResult result = LocalResult(Local::kNoRule);
    ApplyOrgFileAcl(acl, rec, result);
    EXPECT_EQ(result.decision, EsfDecision::kAllow);
    EXPECT_EQ(result.event.event_type, "file_log");
    EXPECT_EQ(result.event.action, "logged");
    EXPECT_EQ(result.event.source, "org_deny");
  }
}

TEST(OrgFileAcl, AnEmptyListAndANewerListReplaceWhatDecides) {
  CFileACL acl;
  ASSERT_TRUE(acl.LoadFromJSON(EditorAcl("deny")));
  EsfResult denied = LocalResult(Local::kNoRule);
  ApplyOrgFileAcl(acl, Open("/usr/bin/editor", "/work/keys/id"), denied);
  ASSERT_EQ(denied.decision, EsfDecision::kDeny);

  // A newer list denies something else: the old entry no longer decides.
  ASSERT_TRUE(acl.LoadFromJSON(
      R"({"default_action":"allow","rules":[{"id":9,"process":{"path":"/usr/bin/editor"},)"
      R"("denied_paths":[{"path":"/work/other/*","access":"r"}]}]})"));
  EsfResult old_path = LocalResult(Local::kNoRule);
  ApplyOrgFileAcl(acl, Open("/usr/bin/editor", "/work/keys/id"), old_path);
  EXPECT_EQ(old_path.decision, EsfDecision::kAllow);
  EsfResult new_path = LocalResult(Local::kNoRule);
  ApplyOrgFileAcl(acl, Open("/usr/bin/editor", "/work/other/x"), new_path);
  EXPECT_EQ(new_path.decision, EsfDecision::kDeny);
  EXPECT_EQ(new_path.event.rule_id, 9);

  // An empty list governs nothing: the local verdict stands, muting too.
  ASSERT_TRUE(acl.LoadFromJSON(R"({"rules":[]})"));
  EsfResult empty = LocalResult(Local::kUnwatched);
  ApplyOrgFileAcl(acl, Open("/usr/bin/editor", "/work/other/x"), empty);
  EXPECT_EQ(empty.decision, EsfDecision::kAllow);
  EXPECT_FALSE(empty.emit_event);
  EXPECT_TRUE(empty.mute_caller);
}

TEST(OrgFileAcl, EachOperationAsksForItsOwnAccessOnEachOperand) {
  // The editor may only read under /work; writes and deletes there are not
  // admitted, and /work/keys is denied for every kind of access.
  CFileACL acl;
  ASSERT_TRUE(acl.LoadFromJSON(
      R"({"default_action":"deny","rules":[{"id":5,"process":{"path":"/usr/bin/editor"},)"
      R"("allowed_paths":[{"path":"/work/*","access":"r"}],)"
      R"("denied_paths":[{"path":"/work/keys/*","access":"r,w,delete,rename,truncate"}]}]})"));
  auto decide = [&](FakeEsMessage rec) {
    EsfResult result = LocalResult(Local::kNoRule);
    ApplyOrgFileAcl(acl, rec, result);
    return result;
  };
  EXPECT_EQ(decide(Open("/usr/bin/editor", "/work/a", 1)).decision, EsfDecision::kAllow);
  EXPECT_EQ(decide(Open("/usr/bin/editor", "/work/a", 3)).decision, EsfDecision::kDeny);
  FakeEsMessage unlink = Open("/usr/bin/editor", "/work/a");
  unlink.kind = FakeEsMessage::Kind::kUnlink;
  EXPECT_EQ(decide(unlink).decision, EsfDecision::kDeny);

  // A rename into the denied folder names the destination as the target.
  FakeEsMessage rename = Open("/usr/bin/editor", "/tmp/x");
  rename.kind = FakeEsMessage::Kind::kRename;
  rename.rename_destination = "/work/keys/id";
  EsfResult moved = decide(rename);
  EXPECT_EQ(moved.decision, EsfDecision::kDeny);
  EXPECT_EQ(moved.event.target_path, "/work/keys/id");
  EXPECT_EQ(moved.event.secondary_path, "/tmp/x");
  EXPECT_EQ(moved.event.source, "org_deny");

  // A private mapping changes no file: nothing to ask.
  FakeEsMessage mmap = Open("/usr/bin/editor", "/work/keys/id");
  mmap.kind = FakeEsMessage::Kind::kMmap;
  mmap.mmap_flags = vantorell::macos_consts::kMapPrivate;
  EXPECT_EQ(decide(mmap).decision, EsfDecision::kAllow);
}

TEST(OrgProcessAcl, AGovernedParentStartsOnlyItsAllowedChildren) {
  CProcessACL acl;
  ASSERT_TRUE(acl.LoadFromJSON(
      R"({"rules":[{"id":3,"parent":{"path":"/opt/tools/*"},"allowed_children":[{"path":"/usr/bin/git"}]}]})"));
  auto exec = [](const std::string& parent, const std::string& child) {
    FakeEsMessage rec;
    rec.kind = FakeEsMessage::Kind::kExec;
    rec.pid = 77;
    rec.exe_path = parent;
    rec.target_path = child;
    rec.working_mode = 1;
    return rec;
  };
  AppListExecResult allowed;
  ApplyOrgProcessAcl(acl, exec("/opt/tools/claude", "/usr/bin/git"), allowed);
  EXPECT_EQ(allowed.decision, EsfDecision::kAllow);
  EXPECT_FALSE(allowed.emit_event);

  AppListExecResult denied;
  denied.cacheable = true;
  denied.mute_hint = 2;
  ApplyOrgProcessAcl(acl, exec("/opt/tools/claude", "/usr/bin/curl"), denied);
  EXPECT_EQ(denied.decision, EsfDecision::kDeny);
  EXPECT_FALSE(denied.cacheable);
  EXPECT_EQ(denied.mute_hint, 0);
  EXPECT_EQ(denied.event.event_type, "process_denied");
  EXPECT_EQ(denied.event.source, "org_deny");
  EXPECT_EQ(denied.event.rule_id, 3);
  EXPECT_EQ(denied.event.target_path, "/usr/bin/curl");

  AppListExecResult ungoverned;
  ApplyOrgProcessAcl(acl, exec("/usr/bin/zsh", "/usr/bin/curl"), ungoverned);
  EXPECT_EQ(ungoverned.decision, EsfDecision::kAllow);
  EXPECT_FALSE(ungoverned.emit_event);
}

}  // namespace
