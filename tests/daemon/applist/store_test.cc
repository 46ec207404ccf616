// The versioned store: load failures, applies, conflicts, write failures,
// the shipped-rule upgrade, and seeding from the starter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>
#include <thread>

#include "daemon/applist/local_policy_stand_in.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/local_policy_validation.h"
#include "shared/fs/kept_file.h"
#include "shared/protocol/policy_limits.h"
#include "temp_dir.h"

namespace vantorell::applist {
namespace {

using testing::ReadFileText;
using testing::TempDir;
using testing::WriteFileText;

// Only the structural read is done, not the store's validation, so tests can also build candidates
// that Apply must refuse, such as a file rule with a relative path.
LocalPolicy Read(const std::string& text) {
  LocalPolicy doc;
  std::string error;
  EXPECT_TRUE(LocalPolicyStore::Deserialize(text, doc, error)) << error;
  return doc;
}

// Looks for the marker anywhere in the name and only in the folder itself, not below it. Seeding
// puts its temporary copy beside the policy, so the folder of the policy is the one to pass.
bool NoSeedLeftovers(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".seed.") != std::string::npos) return false;
  }
  return true;
}

// A missing file is no rules, as a first start has; a file that does not
// load is rules nobody can read, and with nothing to stand in for them (a
// store that keeps no copy and knows no starter) the AI tools are locked
// down.
TEST(Store, AMissingFileIsNoRulesAndOneThatDoesNotLoadLocksTheToolsDown) {
  TempDir dir;
  // Each row puts something at the path, then names the expected failure and the reason text that
  // follows the path in the log line. The prefixes "deserialize:" and "validation:" tell a text
  // that could not be read from one that was read but holds a rule that is not allowed.
  struct Case {
    std::string what;
    std::function<void(const std::string&)> make;
    LocalPolicyStore::LoadFailure failure;
    std::string text;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, LocalPolicyStore::LoadFailure::kMissing, "file is missing"},
      {"folder", [](const std::string& p) { mkdir(p.c_str(), 0755); }, LocalPolicyStore::LoadFailure::kUnusable,
       "not a regular file"},
      {"dangling link", [](const std::string& p) { symlink("/nonexistent/x", p.c_str()); },
       LocalPolicyStore::LoadFailure::kUnusable, "a link"},
      {"empty", [](const std::string& p) { WriteFileText(p, ""); }, LocalPolicyStore::LoadFailure::kUnusable,
       "file is empty"},
      {"bad json", [](const std::string& p) { WriteFileText(p, "{"); }, LocalPolicyStore::LoadFailure::kUnusable,
       "deserialize: JSON parse error or root is not an object"},
      {"bad rule",
       [](const std::string& p) {
         // The file says version 4, yet the snapshot is expected at version 0: nothing of a
         // refused file is taken over, its version included.
         WriteFileText(p, R"({"version":4,"file_rules":[{"id":"f","path":"","operation":"any","action":"deny"}]})");
       },
       LocalPolicyStore::LoadFailure::kUnusable, "validation: E_RULE_INVALID \u2014 file_rule has empty path"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The rows share one folder, so each gets a file name of its own and can't meet what an
    // earlier row left there.
    const std::string path = dir / ("p" + std::to_string(n++) + ".json");
    c.make(path);
    ::testing::internal::CaptureStderr();
    // The constructor does the load and logs its failure, so the capture has to be in place before
    // the store is built.
    LocalPolicyStore store(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string failed = "vantorell: local policy load failed (path=" + path + "): " + c.text + "\n";
    EXPECT_EQ(store.LastLoadFailure(), c.failure) << c.what;
    auto snap = store.GetSnapshot();
    EXPECT_EQ(snap->version, 0);
    EXPECT_TRUE(snap->FormsValid());
    if (c.failure == LocalPolicyStore::LoadFailure::kMissing) {
      EXPECT_EQ(err, failed) << c.what;
      EXPECT_EQ(store.InForceInstead(), LocalPolicyStore::StandIn::kNone);
      // The cast selects the comparison of the base class, so only the policy document itself is
      // compared and not what the snapshot's own type adds to it.
      EXPECT_EQ(static_cast<const PolicyDocument&>(*snap), PolicyDocument{}) << c.what;
      continue;
    }
    EXPECT_EQ(err.rfind(failed, 0), 0u) << c.what << ": " << err;
    EXPECT_NE(err.find("the AI tools are locked down"), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(store.InForceInstead(), LocalPolicyStore::StandIn::kLockdown) << c.what;
    EXPECT_EQ(static_cast<const PolicyDocument&>(*snap), static_cast<const PolicyDocument&>(LockdownPolicy()))
        << c.what;
  }
}

// One store is taken through a chain of saves, and each expected version depends on the step
// before: 0 to 1 for the repair, 2 and 3 for the two agent lists, 4 for the added file rule. The
// conflict and the invalid candidate use up no number, so the reopened store saves version 5. A
// step put in between shifts every number after it.
TEST(Store, ApplyVersionsConflictsAndRepair) {
  TempDir dir;
  const std::string path = dir / "applist_local_policy.json";
  // An empty file is present but unusable. The policy in force is then at version 0, so 0 is the
  // version a repairing save has to expect.
  WriteFileText(path, "");
  ::testing::internal::CaptureStderr();
  LocalPolicyStore store(path);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(store.LastLoadFailure(), LocalPolicyStore::LoadFailure::kUnusable);

  LocalPolicy candidate = Read(R"({"version":99,"process_rules":[{"id":"r","app":"/bin/x","action":"deny"}]})");
  ApplyOutcome first = store.Apply(candidate, 0);
  EXPECT_EQ(first.status, ApplyOutcome::kOk);
  EXPECT_EQ(first.version, 1);  // the candidate's own version is ignored
  EXPECT_EQ(first.code, "");
  EXPECT_FALSE(first.agents_changed);
  // A successful save also ends the failed state from the load, without the store being built
  // again.
  EXPECT_EQ(store.LastLoadFailure(), LocalPolicyStore::LoadFailure::kNone);
  EXPECT_EQ(ReadFileText(path),
            R"({"version":1,"default_action":"log","process_rules":[{"id":"r","agent":"*","app":"/bin/x","action":"deny","no_event":false,"enabled":true,"source":"local"}],"file_rules":[],"network_rules":[],"agents":[]})");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A saved policy can be read and written by its owner only. A seeded one gets 0644 instead, as
  // the seeding test shows.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same call again, now with an outdated expectation. On a conflict the outcome carries the
  // version in force, here 1, so the caller can see how far behind it is.
  ApplyOutcome stale = store.Apply(candidate, 0);
  EXPECT_EQ(stale.status, ApplyOutcome::kConflict);
  EXPECT_EQ(stale.code, "E_VERSION_CONFLICT");
  EXPECT_EQ(stale.message, "expected 0, current 1");
  EXPECT_EQ(stale.version, 1);

  // Kept until after the later saves, where it must still show version 1 and no agents.
  auto snap = store.GetSnapshot();
  EXPECT_TRUE(snap->FormsValid());
  ASSERT_EQ(snap->process_rule_forms.size(), 1u);
  EXPECT_TRUE(snap->process_rule_forms[0].ok);

  // Only the agents' identity-bearing members count; order matters.
  LocalPolicy with_agents = Read(R"({"version":1,"agents":[{"name":"a"},{"name":"b"}]})");
  EXPECT_TRUE(store.Apply(with_agents, 1).agents_changed);
  LocalPolicy reordered = Read(R"({"version":1,"agents":[{"name":"b"},{"name":"a"}]})");
  // The same two agents in swapped order count as a change.
  EXPECT_TRUE(store.Apply(reordered, 2).agents_changed);
  // Only a file rule is added and the agents stay as they were last saved, so this save must raise
  // the version without reporting changed agents.
  FileRule tmp_rule;
  tmp_rule.id = "f";
  tmp_rule.path = "/tmp/**";
  tmp_rule.action = RuleAction::kDeny;
  reordered.file_rules.push_back(tmp_rule);
  ApplyOutcome rules_only = store.Apply(reordered, 3);
  EXPECT_EQ(rules_only.status, ApplyOutcome::kOk);
  EXPECT_FALSE(rules_only.agents_changed);
  EXPECT_EQ(rules_only.version, 4);

  // A held snapshot stays as it was after later applies.
  EXPECT_EQ(snap->version, 1);
  EXPECT_EQ(snap->agents.size(), 0u);

  // Invalid candidates never reach the file.
  LocalPolicy bad = Read(R"({"version":1,"file_rules":[{"id":"f","path":"x","operation":"any","action":"deny"}]})");
  ApplyOutcome invalid = store.Apply(bad, 4);
  // Unlike a conflict, a refusal for an invalid rule leaves the outcome's version at 0, so that
  // field can't be taken as the current version. The snapshot taken next shows that version 4 is
  // still in force.
  EXPECT_EQ(invalid.status, ApplyOutcome::kInvalid);
  EXPECT_EQ(invalid.code, "E_RULE_INVALID");
  EXPECT_EQ(invalid.message, "file_rule path must be absolute");
  EXPECT_EQ(invalid.version, 0);
  EXPECT_EQ(store.GetSnapshot()->version, 4);

  // A new store reads the file with its own version and expects it.
  LocalPolicyStore reopened(path);
  EXPECT_EQ(reopened.LastLoadFailure(), LocalPolicyStore::LoadFailure::kNone);
  EXPECT_EQ(reopened.GetSnapshot()->version, 4);
  // The expected version comes from the file alone: the second store was never told of the first
  // one's saves, yet 4 is accepted and 5 is the result.
  EXPECT_EQ(reopened.Apply(reordered, 4).version, 5);
}

// Elements of the list are either rules or slot markers. Markers have no id and are skipped, while
// the order of the rules is kept, so results can be compared with a plain list.
std::vector<std::string> FileRuleIds(const LocalPolicy& policy) {
  std::vector<std::string> ids;
  for (const auto& element : policy.file_rules) {
    if (const FileRule* rule = std::get_if<FileRule>(&element)) ids.push_back(rule->id);
  }
  return ids;
}

// Returns full paths, not bare names, so a caller can open the file and also find the same path in
// the log text.
std::vector<std::string> KeptAside(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".unreadable-") != std::string::npos) names.push_back(e.path());
  }
  return names;
}

// Deliberately not in the form the writer produces: the default action, the empty lists and the
// default members are left out. A copy equal to this text was therefore taken from the bytes of
// the file and not written anew from the parsed policy.
const char kAdmitted[] =
    R"({"version":7,"process_rules":[{"id":"push","app":"git","argv_pattern":"push ** --force **","action":"deny"}],)"
    R"("file_rules":[{"id":"ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny"},)"
    R"({"id":"projects","path":"/Users/*/projects/**","operation":"any","action":"allow"}]})";
const char kStarter[] =
    R"({"version":2,"file_rules":[{"id":"s-deny","path":"/secret/**","operation":"any","action":"deny"},)"
    R"({"id":"s-allow","path":"/Users/*/projects/**","operation":"any","action":"allow"}],)"
    R"("agents":[{"name":"mytool"},{"name":"othertool","enabled":false}]})";

// A file that does not load never switches the denies off: the policy last
// admitted stands in, read from the copy kept beside the file; without a
// usable copy, the starter's deny rules; without either, the lockdown.
TEST(Store, AFileThatDoesNotLoadIsStoodInForByTheLastAdmittedPolicyOrTheStartersDenies) {
  using StandIn = LocalPolicyStore::StandIn;
  // The first 60 characters end inside the first rule, with the object and the list still open, so
  // what remains can't be parsed.
  const auto cut = [](const std::string& p) { WriteFileText(p, ReadFileText(p).substr(0, 60)); };
  // The damage is done after a first store has loaded the good policy and before a second one
  // loads what is left. The remaining members describe what that second store must have in force.
  struct Case {
    std::string what;
    std::function<void(const std::string& policy, const std::string& copy)> damage;
    bool starter;
    StandIn stand_in;
    int32_t version;
    std::vector<std::string> file_rules;
    size_t agents;
  };
  // The expected version shows where the policy came from. The last admitted one keeps its own 7,
  // while the starter's deny rules are at 0 although the starter file says 2, and the lockdown is
  // at 0 too.
  const Case cases[] = {
      {"cut short",
       [&](const std::string& p, const std::string&) { cut(p); },
       true,
       StandIn::kLastAdmitted,
       7,
       {"ssh", "projects"},
       0},
      {"a folder in its place",
       [](const std::string& p, const std::string&) {
         // The file has to go first, because mkdir fails when the name is already taken.
         std::filesystem::remove(p);
         mkdir(p.c_str(), 0755);
       },
       true,
       StandIn::kLastAdmitted,
       7,
       {"ssh", "projects"},
       0},
      {"the copy cut short too",
       [&](const std::string& p, const std::string& c) {
         cut(p);
         cut(c);
       },
       true,
       StandIn::kStarterDenyRules,
       0,
       {"s-deny"},
       1},
      {"the copy a link to a good policy",
       [&](const std::string& p, const std::string& c) {
         cut(p);
         // The target of the link holds a perfectly good policy, so only the fact that the copy is
         // a link can be the reason for passing it over.
         WriteFileText(c + ".elsewhere", kAdmitted);
         std::filesystem::remove(c);
         symlink((c + ".elsewhere").c_str(), c.c_str());
       },
       true,
       StandIn::kStarterDenyRules,
       0,
       {"s-deny"},
       1},
      {"no copy and no starter",
       [&](const std::string& p, const std::string& c) {
         cut(p);
         std::filesystem::remove(c);
       },
       false,
       StandIn::kLockdown,
       0,
       {kLockdownRuleId},
       0},
      {"the copy cut short and the starter broken",
       [&](const std::string& p, const std::string& c) {
         cut(p);
         cut(c);
         // Only the policy and the copy are passed in, so the starter is found through the
         // policy's folder. The cut ends inside its first file rule, so no deny rule can be taken
         // from it either.
         cut(std::filesystem::path(p).parent_path() / "starter.json");
       },
       true,
       StandIn::kLockdown,
       0,
       {kLockdownRuleId},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row: a copy or starter left by an earlier row would otherwise stand in
    // where nothing should.
    TempDir dir;
    const std::string path = dir / "p.json";
    LocalPolicyStore::Options options;
    // Both stores get these options. The first needs them to write the copy, the second to look
    // for it.
    options.keep_admitted_copy = true;
    if (c.starter) {
      options.starter_path = dir / "starter.json";
      WriteFileText(options.starter_path, kStarter);
    }
    WriteFileText(path, kAdmitted);
    {
      // Loading alone makes the copy; no save is needed. The store is gone at the end of this
      // block, before its files are damaged.
      LocalPolicyStore admitted(path, options);
      ASSERT_EQ(admitted.LastLoadFailure(), LocalPolicyStore::LoadFailure::kNone);
    }
    const std::string copy = AdmittedCopyPath(path);
    ASSERT_EQ(ReadFileText(copy), kAdmitted);
    struct stat st {};
    // lstat doesn't follow links, so the mode that is checked is that of the copy itself.
    ASSERT_EQ(lstat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    c.damage(path, copy);
    ::testing::internal::CaptureStderr();
    LocalPolicyStore store(path, options);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.LastLoadFailure(), LocalPolicyStore::LoadFailure::kUnusable);
    EXPECT_FALSE(store.LastLoadError().empty());
    EXPECT_NE(err.find("vantorell: local policy load failed (path=" + path + "): " + store.LastLoadError()),
              std::string::npos)
        << err;
    EXPECT_EQ(store.InForceInstead(), c.stand_in);
    // Only the last admitted policy counts as the user's own. The starter's deny rules and the
    // lockdown do not, although they are in force.
    EXPECT_EQ(store.HoldsUsersPolicy(), c.stand_in == StandIn::kLastAdmitted);
    auto snap = store.GetSnapshot();
    EXPECT_EQ(snap->version, c.version);
    EXPECT_EQ(FileRuleIds(*snap), c.file_rules);
    EXPECT_EQ(snap->agents.size(), c.agents);
    EXPECT_TRUE(snap->FormsValid());
    // The lockdown has a log text of its own, because in that case there is no earlier policy or
    // starter to name as the replacement.
    EXPECT_NE(err.find(c.stand_in == StandIn::kLockdown ? "nothing stands in" : "enforced in place of"),
              std::string::npos)
        << err;
  }
}

// The save that replaces a file that did not load keeps that file aside
// under a name of its own, and what it saves becomes the admitted copy. The
// same write sweeps a seeding copy a kill left behind.
TEST(Store, ASaveOverAFileThatDidNotLoadKeepsItAside) {
  TempDir dir;
  const std::string path = dir / "p.json";
  LocalPolicyStore::Options options;
  options.keep_admitted_copy = true;
  // Loaded intact once, so that a copy at version 7 exists before the file is damaged.
  WriteFileText(path, kAdmitted);
  { LocalPolicyStore admitted(path, options); }
  // Cut inside the file rules, so the text no longer parses but still holds most of what the user
  // wrote. That is the content the save must not lose.
  const std::string damaged = std::string(kAdmitted).substr(0, 200);
  WriteFileText(path, damaged);
  const std::string leftover = path + ".seed.Ab3xZ9";
  WriteFileText(leftover, kStarter);
  // Access and modification time both go back an hour, so the file looks long abandoned and not
  // like a copy that is being made right now.
  const struct timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimes(leftover.c_str(), old), 0);

  ::testing::internal::CaptureStderr();
  LocalPolicyStore store(path, options);
  ASSERT_EQ(store.InForceInstead(), LocalPolicyStore::StandIn::kLastAdmitted);
  // Loading leaves the damaged file where it is. It is moved out of the way only when a save is
  // about to take its place.
  ASSERT_TRUE(KeptAside(dir.path()).empty());
  const ApplyOutcome saved = store.Apply(Read(kStarter), 7);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(saved.status, ApplyOutcome::kOk) << saved.message;
  EXPECT_EQ(saved.version, 8);
  const std::vector<std::string> aside = KeptAside(dir.path());
  ASSERT_EQ(aside.size(), 1u);
  // The damaged text is kept byte for byte, so rules can still be recovered from it by hand.
  EXPECT_EQ(ReadFileText(aside[0]), damaged);
  EXPECT_NE(err.find("the file that did not load is kept as " + aside[0]), std::string::npos) << err;
  // The copy has to follow each save. If it stayed at version 7, the next damaged file would bring
  // back the policy from before this save.
  EXPECT_EQ(ReadFileText(AdmittedCopyPath(path)), ReadFileText(path));
  EXPECT_EQ(store.LastLoadFailure(), LocalPolicyStore::LoadFailure::kNone);
  EXPECT_EQ(store.InForceInstead(), LocalPolicyStore::StandIn::kNone);
  EXPECT_FALSE(std::filesystem::exists(leftover));

  // Loaded again: the saved file, with no stand-in.
  LocalPolicyStore reopened(path, options);
  EXPECT_EQ(reopened.GetSnapshot()->version, 8);
  EXPECT_EQ(reopened.InForceInstead(), LocalPolicyStore::StandIn::kNone);
}

// A file changed by hand while the daemon runs holds rules the daemon never
// read: a save keeps it beside the new one. A save over the daemon's own
// last write keeps nothing.
TEST(Store, ASaveOverAFileChangedSinceItWasReadKeepsItAside) {
  TempDir dir;
  const std::string path = dir / "p.json";
  WriteFileText(path, kAdmitted);
  // The options are left at their defaults, so no admitted copy is kept: setting a changed file
  // aside doesn't depend on that copy.
  LocalPolicyStore store(path, {});
  // Scans the folder anew at each call, so the same check can be made after every save.
  auto changed = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().find(".changed-") != std::string::npos) names.push_back(e.path());
    }
    return names;
  };
  // The file still holds what this store read at its start, so this save loses nothing and nothing
  // is kept.
  ASSERT_EQ(store.Apply(Read(kStarter), 7).status, ApplyOutcome::kOk);
  EXPECT_TRUE(changed().empty());

  // One added newline is enough: the policy would parse to the same rules as before, but the bytes
  // are not those the daemon wrote last.
  const std::string by_hand = std::string(kAdmitted) + "\n";
  WriteFileText(path, by_hand);
  ::testing::internal::CaptureStderr();
  // The version expected is the store's own 8, although the file on disk now says 7. The edit is
  // not loaded and causes no conflict; it is only kept aside.
  ASSERT_EQ(store.Apply(Read(kStarter), 8).status, ApplyOutcome::kOk);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> kept = changed();
  ASSERT_EQ(kept.size(), 1u) << err;
  EXPECT_EQ(ReadFileText(kept[0]), by_hand);
  EXPECT_NE(err.find("changed outside the daemon since it was read; it is kept as " + kept[0]), std::string::npos)
      << err;
  // The listing of kept files must recognise the name the store chose, and it gives names without
  // their folder.
  EXPECT_EQ(vantorell::fs::KeptFilesSetAsideIn({dir.path()}),
            std::vector<std::string>{std::filesystem::path(kept[0]).filename().string()});
  // The save before this one made the daemon's own text the known content again, so the count
  // stays at one.
  ASSERT_EQ(store.Apply(Read(kStarter), 9).status, ApplyOutcome::kOk);
  EXPECT_EQ(changed().size(), 1u);
}

// Whether the policy in force is the user's: not while the file is missing
// with no copy, nor while it holds the starter as seeded; a file of the
// user's that loads is, and so is any save, the starter's rules included.
TEST(Store, OnlyAPolicyTheUserSavedOrRestoredIsTheirs) {
  TempDir dir;
  const std::string path = dir / "p.json";
  LocalPolicyStore::Options options;
  options.keep_admitted_copy = true;
  options.starter_path = dir / "starter.json";
  WriteFileText(options.starter_path, kStarter);
  {
    // A starter is configured and present here, but a missing file doesn't bring it into force by
    // itself; copying it to the policy's place is the separate seeding step below.
    LocalPolicyStore missing(path, options);
    EXPECT_EQ(missing.LastLoadFailure(), LocalPolicyStore::LoadFailure::kMissing);
    EXPECT_FALSE(missing.HoldsUsersPolicy());
  }
  ASSERT_EQ(SeedLocalPolicyIfAbsent(path, options.starter_path), SeedResult::kSeeded);
  LocalPolicyStore seeded(path, options);
  EXPECT_EQ(seeded.LastLoadFailure(), LocalPolicyStore::LoadFailure::kNone);
  // The seeded file loads without any failure, so a clean load is not enough to make the policy
  // the user's.
  EXPECT_FALSE(seeded.HoldsUsersPolicy());
  // Seeding keeps the starter's version, so 2 is expected here. The rules saved are the same as
  // before; it is the save that turns them into the user's policy.
  ASSERT_EQ(seeded.Apply(Read(kStarter), 2).status, ApplyOutcome::kOk);
  EXPECT_TRUE(seeded.HoldsUsersPolicy());
  WriteFileText(path, kAdmitted);
  // A new store reads the replaced file, because the one above doesn't notice a change on disk.
  EXPECT_TRUE(LocalPolicyStore(path, options).HoldsUsersPolicy());
}

// Past the saved size an older file is flagged as any bound is while a
// reply still carries it whole; only past that is it too large to read.
TEST(Store, APolicyPastTheSavedSizeIsTooLargeOnlyWhenNoReplyCarriesIt) {
  namespace limits = orvane::protocol;
  // The padding is plain letters that need no escaping, so each one adds exactly one byte to the
  // written text.
  const auto text = [](size_t pad) {
    return R"({"version":3,"process_rules":[{"id":"p","app":"/bin/x","argv_pattern":")" + std::string(pad, 'a') +
           R"(","action":"deny"}]})";
  };
  // Measures the form the policy would have once saved, with all defaults written out, and not the
  // shorter text that is put in the file.
  const auto measured = [&](size_t pad) {
    const LocalPolicy doc = Read(text(pad));
    return MeasuredWrittenSize(LocalPolicyStore::Serialize(doc), doc.version);
  };
  // The size without any padding but with the argv_pattern key in place. If one letter measured
  // 301 bytes, the frame would be 300, and a target of 1000 would need 700 letters. Starting from
  // no letters would leave out the key and make each size too large.
  const size_t frame = measured(1) - 1;  // an empty pattern is not written
  // The saved size is measured before any other bound, so one long text
  // makes each size exactly.
  const std::pair<size_t, LocalPolicyStore::LoadFailure> cases[] = {
      {limits::kMaxSerializedPolicyBytes + 1, LocalPolicyStore::LoadFailure::kOverBound},
      {limits::kMaxReadablePolicyBytes, LocalPolicyStore::LoadFailure::kOverBound},
      {limits::kMaxReadablePolicyBytes + 1, LocalPolicyStore::LoadFailure::kTooLarge},
  };
  TempDir dir;
  for (const auto& [size, failure] : cases) {
    SCOPED_TRACE(size);
    // Checks the arithmetic first, so that a wrong frame shows up here and not as a puzzling
    // result at a limit.
    ASSERT_EQ(measured(size - frame), size);
    WriteFileText(dir / "p.json", text(size - frame));
    ::testing::internal::CaptureStderr();
    LocalPolicyStore store(dir / "p.json");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.LastLoadFailure(), failure);
    // Both kinds of failure give the same text with the limit for saving, also when the size is
    // past the larger limit for reading.
    EXPECT_EQ(store.LastLoadBound(), "the policy is " + std::to_string(size) + " bytes once saved; the limit is " +
                                         std::to_string(limits::kMaxSerializedPolicyBytes));
    // In force all the same.
    EXPECT_EQ(store.GetSnapshot()->version, 3);
  }
}

// Four writers make ten saves each while a reader keeps taking snapshots. The file is missing at
// first, so the versions run from 0 to 40.
TEST(Store, ConcurrentAppliesAreSerialisedAndReadersSeeWholeDocuments) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  LocalPolicyStore store(dir / "p.json");
  ::testing::internal::GetCapturedStderr();
  std::mutex mutex;
  // Filled by all the writers, hence the mutex. The calls to the store are made without holding
  // it, so it is the store's own locking that is tested.
  std::set<int32_t> versions;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      auto snap = store.GetSnapshot();
      // A published document always carries forms for exactly its own rules.
      EXPECT_TRUE(snap->FormsValid());
      // Version 0 has no rules and every saved policy has exactly one. Any other pair would mean
      // that the reader saw the version of one document with the rules of another.
      EXPECT_EQ(snap->file_rules.size(), snap->version == 0 ? 0u : 1u);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // The counter goes up only after a successful save, so a conflict repeats the same turn and
      // each writer ends with ten saves.
      for (int i = 0; i < 10;) {
        LocalPolicy doc = Read(R"({"version":0,"file_rules":[{"id":"w)" + std::to_string(w) +
                               R"(","path":"/a/**","operation":"any","action":"deny"}]})");
        // Reading the version and saving are two steps, and another writer may save in between.
        // The store then refuses the outdated version rather than overwriting the newer policy.
        ApplyOutcome out = store.Apply(doc, store.GetSnapshot()->version);
        if (out.status == ApplyOutcome::kConflict) continue;  // reload and retry
        ASSERT_EQ(out.status, ApplyOutcome::kOk);
        std::lock_guard<std::mutex> lock(mutex);
        // Inserting fails if the number is already there, which would mean that two saves were
        // both accepted as the same version.
        EXPECT_TRUE(versions.insert(out.version).second);
        ++i;
      }
    });
  }
  // The writers are joined before the flag is set, so the reader runs through all the saves.
  // Without the flag its loop would not end and the join after it would wait forever.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  // With 40 different versions above 0 and a highest of 40, each number from 1 to 40 was given out
  // exactly once.
  EXPECT_EQ(versions.size(), 40u);
  EXPECT_EQ(*versions.rbegin(), 40);
  EXPECT_EQ(store.GetSnapshot()->version, 40);
}

TEST(Store, WriteFailureAndVersionLimitChangeNothing) {
  TempDir dir;
  // A folder that does not exist: every write fails.
  ::testing::internal::CaptureStderr();
  // The missing folder makes the load report a missing file, and it is not created for the save
  // either.
  LocalPolicyStore unwritable(dir / "missing/applist_local_policy.json");
  ::testing::internal::GetCapturedStderr();
  auto before = unwritable.GetSnapshot();
  ApplyOutcome io = unwritable.Apply(LocalPolicy(), 0);
  EXPECT_EQ(io.status, ApplyOutcome::kIo);
  EXPECT_EQ(io.code, "E_IO");
  EXPECT_EQ(io.message, "write failed");
  EXPECT_EQ(io.version, 0);
  // Compares the pointers, not the contents: after a failed write the very same snapshot must
  // still be published.
  EXPECT_EQ(unwritable.GetSnapshot(), before);
  // A failed save must not clear the state from the load, since there is still no file.
  EXPECT_EQ(unwritable.LastLoadFailure(), LocalPolicyStore::LoadFailure::kMissing);

  const std::string path = dir / "top.json";
  const std::string top = R"({"version":2147483647,"default_action":"log"})";
  WriteFileText(path, top);
  LocalPolicyStore at_limit(path);
  ASSERT_EQ(at_limit.GetSnapshot()->version, INT_MAX);
  // The expected version is right, so this is no conflict, but there is no higher number to give:
  // adding one to INT_MAX would overflow. The status is the same as for a failed write, and only
  // the message tells the two apart.
  ApplyOutcome refused = at_limit.Apply(LocalPolicy(), INT_MAX);
  EXPECT_EQ(refused.status, ApplyOutcome::kIo);
  EXPECT_EQ(refused.code, "E_IO");
  EXPECT_NE(refused.message.find("highest"), std::string::npos) << refused.message;
  EXPECT_EQ(ReadFileText(path), top);
  EXPECT_EQ(at_limit.GetSnapshot()->version, INT_MAX);
}

TEST(Store, ShippedRulesAreUpgradedOnLoadAndApply) {
  // The group and label that a shipped rule carries, joined into the rows that need both to match.
  const std::string group = R"("vendor_group":"sensitive-home-dirs","vendor_group_label":"Block sensitive home dirs")";
  struct Case {
    std::string rule;
    std::string served_path;
  };
  // A rule is upgraded only if it matches a shipped one in everything but its enabled state.
  // Another label, "Mine", or the operation "read" leaves the path alone. Template ids need no
  // group but must end in a plain number: tpl-deny-aws-3 is upgraded, while an ending of 03 or no
  // number at all is not. With the group present, deny-aws-2 is still not a shipped id.
  const Case cases[] = {
      {R"({"id":"deny-ssh","path":"/Users/*/.ssh/*","operation":"any","action":"deny",)" + group + "}",
       "/Users/*/.ssh/**"},
      {R"({"id":"deny-ssh","path":"/Users/*/.ssh/*","operation":"any","action":"deny","enabled":false,)" + group + "}",
       "/Users/*/.ssh/**"},
      {R"({"id":"deny-ssh","path":"/Users/*/.ssh/*","operation":"any","action":"deny","vendor_group":"sensitive-home-dirs","vendor_group_label":"Mine"})",
       "/Users/*/.ssh/*"},
      {R"({"id":"deny-ssh","path":"/Users/*/.ssh/*","operation":"read","action":"deny",)" + group + "}",
       "/Users/*/.ssh/*"},
      {R"({"id":"tpl-deny-aws-3","path":"/Users/*/.aws/*","operation":"any","action":"deny"})", "/Users/*/.aws/**"},
      {R"({"id":"tpl-deny-ssh-03","path":"/Users/*/.ssh/*","operation":"any","action":"deny"})", "/Users/*/.ssh/*"},
      {R"({"id":"tpl-deny-ssh-","path":"/Users/*/.ssh/*","operation":"any","action":"deny"})", "/Users/*/.ssh/*"},
      {R"({"id":"deny-aws-2","path":"/Users/*/.aws/*","operation":"any","action":"deny",)" + group + "}",
       "/Users/*/.aws/*"},
      {R"({"id":"orvane-suppress-claude-appsupport","path":"/Users/*/Library/Application Support/Claude/*","operation":"any","action":"allow","no_event":true,"vendor_group":"agent-self-noise","vendor_group_label":"Suppress AI agent self-maintenance"})",
       "/Users/*/Library/Application Support/Claude/**"},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir / ("p" + std::to_string(n++) + ".json");
    const std::string text = R"({"version":7,"file_rules":[)" + c.rule + "]}";
    WriteFileText(path, text);
    LocalPolicyStore store(path);
    auto snap = store.GetSnapshot();
    ASSERT_EQ(snap->file_rules.size(), 1u) << c.rule;
    EXPECT_EQ(std::get<FileRule>(snap->file_rules[0]).path, c.served_path) << c.rule;
    // Enforcement uses the served path too.
    const FileRule& served = std::get<FileRule>(snap->file_rules[0]);
    // A disabled rule has its path upgraded in the document as well, but its enforcement form is
    // left empty, so it matches nothing.
    EXPECT_EQ(snap->file_rule_forms[0].raw_path, served.enabled ? c.served_path : "");
    EXPECT_EQ(ReadFileText(path), text);  // loading never rewrites the file
    // The next apply writes the upgraded form.
    ASSERT_EQ(store.Apply(Read(text), 7).status, ApplyOutcome::kOk);
    EXPECT_NE(ReadFileText(path).find("\"path\":\"" + c.served_path + "\""), std::string::npos);
  }
}

TEST(Seed, CopiesTheStarterOnceAndReportsEachOutcome) {
  TempDir dir;
  const std::string policy = dir / "applist_local_policy.json";
  const std::string starter = dir / "applist_local_policy_starter.json";

  // Neither file exists yet: without a starter the policy must stay absent and no empty file may
  // be left in its place.
  EXPECT_EQ(SeedLocalPolicyIfAbsent(policy, starter), SeedResult::kNoStarter);
  EXPECT_FALSE(std::filesystem::exists(policy));

  // Not parsed: a broken starter is seeded as it is.
  std::string starter_text = "{\"version\":3, \"broken\n";
  starter_text += std::string(200000, ' ');  // more than one copy chunk
  WriteFileText(starter, starter_text);
  // Narrower than what is expected of the seeded file, so the check for 0644 shows that the mode
  // is set and not copied from the starter.
  chmod(starter.c_str(), 0600);
  EXPECT_EQ(SeedLocalPolicyIfAbsent(policy, starter), SeedResult::kSeeded);
  EXPECT_EQ(ReadFileText(policy), starter_text);
  struct stat st {};
  ASSERT_EQ(stat(policy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Only root can hand a file to root, so the owner is checked only when the test runs with those
  // rights.
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
  }
  EXPECT_EQ(SeedLocalPolicyIfAbsent(policy, starter), SeedResult::kNotAbsent);
  EXPECT_TRUE(NoSeedLeftovers(dir.path()));

  // Anything at the path counts as present, even a dangling link.
  const std::string dangling = dir / "dangling.json";
  symlink("/nonexistent/policy", dangling.c_str());
  // A check that follows links would take this path for absent, since the target doesn't exist.
  EXPECT_EQ(SeedLocalPolicyIfAbsent(dangling, starter), SeedResult::kNotAbsent);

  // A starter that is a symbolic link is not followed.
  const std::string linked = dir / "linked_starter.json";
  symlink(starter.c_str(), linked.c_str());
  EXPECT_EQ(SeedLocalPolicyIfAbsent(dir / "other.json", linked), SeedResult::kNoStarter);

  // Another writer creating the file between copy and link wins.
  const std::string raced = dir / "raced.json";
  // The callback runs after the first look at the path found nothing. That is why the result
  // differs from kNotAbsent, which is for a file that was there from the start.
  EXPECT_EQ(SeedLocalPolicyIfAbsent(raced, starter, [&] { WriteFileText(raced, "theirs"); }), SeedResult::kLostRace);
  EXPECT_EQ(ReadFileText(raced), "theirs");

  // A folder that cannot hold the temporary file.
  EXPECT_EQ(SeedLocalPolicyIfAbsent(dir / "nofolder/p.json", starter), SeedResult::kFailed);
  // A lost race and a failure have to clean up after themselves too, not only a seeding that
  // succeeds.
  EXPECT_TRUE(NoSeedLeftovers(dir.path()));

  const char* names[] = {"seeded", "not_absent", "no_starter", "failed", "lost_race"};
  // The array is indexed by the enum's numeric value, so this also fixes the order of the results,
  // from 0 for seeded to 4 for lost_race. A new result needs its name added here and in the count.
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(SeedResultName(static_cast<SeedResult>(i)), names[i]);
  EXPECT_STREQ(SeedResultName(static_cast<SeedResult>(9)), "unknown");
}

TEST(Seed, HookRunsOnTheClosedCompleteCopyBeforeLinking) {
  TempDir dir;
  const std::string policy = dir / "p.json";
  const std::string starter = dir / "s.json";
  WriteFileText(starter, R"({"version":1})");
  // The checks inside the callback prove nothing if it is never called, so the flag is tested
  // afterwards.
  bool hook_ran = false;
  EXPECT_EQ(SeedLocalPolicyIfAbsent(policy, starter,
                                    [&] {
                                      hook_ran = true;
                                      // The copy is complete and closed; the policy name is not linked yet.
                                      EXPECT_FALSE(std::filesystem::exists(policy));
                                      int temps = 0;
                                      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
                                        // Matches only at the start of the name, so the starter
                                        // s.json in the same folder is not counted.
                                        if (e.path().filename().string().rfind("p.json.seed.", 0) == 0) {
                                          ++temps;
                                          EXPECT_EQ(ReadFileText(e.path()), R"({"version":1})");
                                        }
                                      }
                                      // Exactly one: none would mean that the policy is not
                                      // prepared under another name first, and the loop above
                                      // would then have checked nothing.
                                      EXPECT_EQ(temps, 1);
                                      // Neither the copy nor the starter is still open.
                                      for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
                                        // An entry can vanish while the list is walked. The error
                                        // code keeps that from throwing, and the empty target that
                                        // results can't contain the folder's path.
                                        std::error_code ec;
                                        const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
                                        // The scan of the folder above has ended by now and its
                                        // descriptor is closed, so a match here would be a file
                                        // that seeding left open.
                                        EXPECT_EQ(target.find(dir.path()), std::string::npos) << target;
                                      }
                                    }),
            SeedResult::kSeeded);
  EXPECT_TRUE(hook_ran);
  EXPECT_TRUE(NoSeedLeftovers(dir.path()));
}

// The result is what comes before the last slash. A bare file name gives ".", the current folder.
// A file directly under the root gives an empty string, which still forms a correct path once a
// slash and a name are added to it.
TEST(Store, PolicyFolderOfDbPath) {
  EXPECT_EQ(PolicyFolderOfDbPath("/Library/Application Support/Orvane/events.db"), "/Library/Application Support/Orvane");
  EXPECT_EQ(PolicyFolderOfDbPath("events.db"), ".");
  EXPECT_EQ(PolicyFolderOfDbPath("/events.db"), "");
}

}  // namespace
}  // namespace vantorell::applist
