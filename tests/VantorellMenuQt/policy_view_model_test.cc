// The policy view model against a FakeDaemon that keeps a local policy:
// refresh, the save under the version check and the policy-write right, its
// refusals, the AI-tool addition, and the interleavings a user can cause
// (an edit or a refresh while a save is in flight), ordered by hand through
// held replies and an injected executor.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <deque>
#include <thread>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"
#include "support/ScriptedLAContext.h"

namespace vantorell::menu {
namespace {

using testing::FakeDaemonScript;
using testing::PolicyScene;
using testing::WaitFor;

FileRule DenyFile(const std::string& id, const std::string& path) {
  FileRule r;
  r.id = id;
  r.path = path;
  r.operation = FileOperation::any;
  r.action = RuleAction::deny;
  return r;
}

JSONValue Selection(const char* text) {
  rapidjson::Document doc = ParseJsonDocument(text);
  return JSONValue::decode(JsonNode(doc, ""));
}

// Runs each job on a thread of its own when the test says so, in the order
// the test chooses.
class ManualExecutor {
 public:
  ~ManualExecutor() {
    for (std::thread& t : threads_) t.join();
  }
  PolicyViewModel::Executor executor() {
    return [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
  }
  size_t queued() const { return jobs_.size(); }
  void run(size_t index) {
    std::function<void()> job = std::move(jobs_[index]);
    jobs_.erase(jobs_.begin() + static_cast<long>(index));
    threads_.emplace_back(std::move(job));
  }

 private:
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
};

struct Harness {
  explicit Harness(PolicyScene& scene, PolicyViewModel::Executor executor = {})
      : auth(std::make_shared<FakeAuthorizationServices>()),
        vm(PolicyViewModel::Options{scene.socketPath(), auth, std::move(executor)}) {}

  bool refresh() {
    bool done = false;
    vm.refresh([&] { done = true; });
    return WaitFor([&] { return done; });
  }
  std::optional<bool> save() {
    std::optional<bool> result;
    vm.saveDraft([&](bool ok) { result = ok; });
    WaitFor([&] { return result.has_value(); });
    return result;
  }
  std::string errorText() const {
    if (!vm.lastError()) return "none";
    return std::string(PolicyErrorKindName(vm.lastError()->kind)) + ": " + vm.lastError()->message;
  }

  std::shared_ptr<FakeAuthorizationServices> auth;
  PolicyViewModel vm;
};

TEST(PolicyViewModel, FreshModelShowsNothingAndAMissingVolumeTableIsNoError) {
  PolicyScene scene;
  Harness h(scene);
  EXPECT_EQ(h.vm.held().state(), PolicyReadState::notRead);
  EXPECT_EQ(h.vm.displayed(), nullptr);
  EXPECT_FALSE(h.vm.isDirty());
  EXPECT_EQ(h.vm.pendingChangeCount(), 0);
  EXPECT_FALSE(h.vm.canSave());
  EXPECT_FALSE(h.vm.externalChangeAdvisory());
  EXPECT_EQ(h.vm.volumes(), VolumeTableReply());
  bool done = false;
  h.vm.refreshVolumes([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_EQ(h.vm.volumes(), VolumeTableReply::unavailableReply());  // the daemon has no table
  EXPECT_FALSE(h.vm.lastError());
}

// Until the saved policy is read nothing is shown or edited, and nothing is
// ever saved over it: a model that has not asked yet, one whose read found
// no daemon, and one the daemon refused (naming the stored version or not).
// Once a read succeeds the same model edits and saves against the daemon's
// version.
TEST(PolicyViewModel, NothingIsShownEditedOrSavedUntilTheSavedPolicyIsRead) {
  struct Case {
    const char* name;
    bool daemon;                       // false: the read finds no daemon
    std::optional<std::string> reply;  // the daemon's answer to the read
    PolicyReadState state;
    std::optional<int64_t> refusedVersion;
  };
  const Case cases[] = {
      {"not asked yet", true, std::nullopt, PolicyReadState::notRead, std::nullopt},
      {"no daemon", false, std::nullopt, PolicyReadState::notRead, std::nullopt},
      {"refused at version 0",
       true,
       R"({"ok":false,"code":"E_POLICY_TOO_LARGE","error":"the saved local policy is too large to read","version":0})",
       PolicyReadState::unreadable,
       0},
      // A refusal not about the stored policy says nothing of it.
      {"refused naming no version", true, R"({"error":"not available"})", PolicyReadState::notRead, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolicyScene scene(0, R"({"version":0,"default_action":"log","process_rules":[],"network_rules":[],"agents":[],)"
                         R"("file_rules":[{"id":"kept","path":"/k/**","operation":"any","action":"deny","no_event":false,"enabled":true}]})");
    scene.setReadReply(c.reply);
    Harness h(scene);
    PolicyViewModel offline(PolicyViewModel::Options{scene.socketPath() + ".missing", h.auth, {}});
    PolicyViewModel& vm = c.daemon ? h.vm : offline;
    if (c.reply || !c.daemon) {
      bool done = false;
      vm.refresh([&] { done = true; });
      ASSERT_TRUE(WaitFor([&] { return done; }));
    }
    EXPECT_EQ(vm.held().state(), c.state);
    EXPECT_EQ(vm.displayed(), nullptr);
    EXPECT_EQ(vm.localPolicy(), nullptr);
    EXPECT_EQ(vm.localPolicyVersion(), std::nullopt);
    EXPECT_EQ(vm.unreadable() ? vm.unreadable()->version : std::nullopt, c.refusedVersion);

    EXPECT_FALSE(vm.addDenyFile(DenyFile("new", "/n/**")));
    EXPECT_EQ(vm.lastError()->message, vm.held().whyNoRules());
    EXPECT_FALSE(vm.importPolicy(LocalPolicy()));
    EXPECT_FALSE(vm.setVendorTracking("claude", false));
    EXPECT_FALSE(vm.isDirty());
    std::optional<bool> saved;
    vm.saveDraft([&](bool ok) { saved = ok; });
    EXPECT_EQ(saved, false);
    std::optional<bool> added;
    vm.addLocalAgent(Selection(R"({"pid":42})"), std::nullopt, [&](bool ok, std::optional<std::string>) { added = ok; });
    ASSERT_TRUE(WaitFor([&] { return added.has_value(); }));
    EXPECT_EQ(added, false);
    EXPECT_EQ(h.auth->record().created, 0);  // the user was never asked
    EXPECT_TRUE(scene.requestsFor("set_local_policy").empty());

    if (!c.daemon) continue;
    scene.setReadReply(std::nullopt);
    ASSERT_TRUE(h.refresh());
    ASSERT_TRUE(h.vm.isRead()) << h.errorText();
    ASSERT_TRUE(h.vm.addDenyFile(DenyFile("new", "/n/**")));
    EXPECT_EQ(h.save(), true);
    const std::vector<std::string> sets = scene.requestsFor("set_local_policy");
    ASSERT_EQ(sets.size(), 1u);
    rapidjson::Document doc = ParseJsonDocument(sets[0]);
    EXPECT_EQ(doc["expected_version"].GetInt64(), 0);
    ASSERT_EQ(doc["policy"]["file_rules"].Size(), 2u);  // the saved rule, then the new one
    EXPECT_STREQ(doc["policy"]["file_rules"][0]["id"].GetString(), "kept");
  }
}

TEST(PolicyViewModel, SaveSendsTheDraftUnderTheLiveVersionAndAdoptsTheSavedPolicy) {
  PolicyScene scene(4);
  Harness h(scene);
  ASSERT_TRUE(h.refresh());
  ASSERT_EQ(h.vm.localPolicyVersion(), 4);
  ASSERT_TRUE(h.vm.addDenyFile(DenyFile("d1", "/Users/x/secret/**")));
  EXPECT_EQ(h.vm.pendingChangeCount(), 1);
  EXPECT_TRUE(h.vm.canSave());

  EXPECT_EQ(h.save(), true);
  std::vector<std::string> sets = scene.requestsFor("set_local_policy");
  ASSERT_EQ(sets.size(), 1u);
  rapidjson::Document doc = ParseJsonDocument(sets[0]);
  ASSERT_TRUE(doc.IsObject());
  EXPECT_EQ(doc["expected_version"].GetInt64(), 4);
  EXPECT_TRUE(doc["user_authenticated"].GetBool());
  EXPECT_EQ(std::string(doc["auth_ref"].GetString()).size(), 44u);
  EXPECT_FALSE(doc["policy"].HasMember("default_action"));
  ASSERT_EQ(doc["policy"]["file_rules"].Size(), 1u);
  EXPECT_FALSE(doc["policy"]["file_rules"][0].HasMember("source"));
  EXPECT_EQ(h.auth->record().freed.size(), 1u);  // the right is released

  EXPECT_EQ(h.vm.localPolicyVersion(), 5);
  EXPECT_FALSE(h.vm.isDirty());
  EXPECT_FALSE(h.vm.liveCachedAtBaseline());
  EXPECT_FALSE(h.vm.pending());
  EXPECT_FALSE(h.vm.lastError());
  // The refresh, the read of what is stored just before sending, and the re-fetch after the save.
  EXPECT_EQ(scene.requestsFor("get_local_policy").size(), 3u);
}

// The periodic reload brings the same policy back almost always: only a
// reload that changes something is reported, so the views do not redraw
// (and re-analyse the rules) every turn.
TEST(PolicyViewModel, ARefreshReportsOnlyWhatChanged) {
  LocalPolicy first;
  NetworkRule lan;
  lan.id = "lan";
  lan.destinations = {Destination::make(DestKind::cidr, "10.0.0.0/8", 0, 0, NetProto::any)};
  first.networkRules = {lan};
  PolicyScene scene(4, first.toJson());
  Harness h(scene);
  int changes = 0;
  QObject::connect(&h.vm, &PolicyViewModel::changed, [&] { ++changes; });
  ASSERT_TRUE(h.refresh());
  EXPECT_EQ(changes, 1);  // the first policy
  const uuid::Bytes destination = h.vm.displayed()->networkRules.at(0).destinations.at(0).id;
  ASSERT_TRUE(h.refresh());  // read again: new destination identities, the same policy
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(h.vm.displayed()->networkRules.at(0).destinations.at(0).id, destination);
  LocalPolicy next;
  next.fileRules = {DenyFile("d1", "/Users/x/**")};
  scene.setLive(5, next.toJson());
  ASSERT_TRUE(h.refresh());
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(h.vm.displayed()->fileRules.size(), 1u);
  ASSERT_TRUE(h.refresh());
  EXPECT_EQ(changes, 2);
}

TEST(PolicyViewModel, RefusedSavesKeepTheDraftAndSayWhy) {
  struct Case {
    const char* reply;
    const char* error;
  };
  const Case cases[] = {
      // Refused for its version: what is stored is read again, and said in
      // the user's words, never the daemon's versions.
      {R"({"ok":false,"code":"E_VERSION_CONFLICT","error":"expected 4, current 5"})",
       "conflict: The policy changed since it was opened, so nothing was saved"},
      {R"({"ok":false,"code":"E_VERSION_CONFLICT"})", "conflict: The policy changed since it was opened"},
      {R"({"ok":false,"code":"E_AUTH_FAILED"})", "auth: Authorization required"},
      {R"({"ok":false,"code":"E_RULE_INVALID","error":"bad rule"})", "business: bad rule"},
      // The rule the daemon names by its id: an override in it shown, not
      // obeyed; its own escapes read as it wrote them.
      {R"({"ok":false,"code":"E_RULE_INVALID","error":"file_rule 'a\u202Eb\\x07c' path is too long"})",
       "business: file_rule 'a\\u{202E}b\\x07c' path is too long"},
      {R"({"ok":false})", "business: The Orvane service refused the save without saying why. Nothing was changed."},
      {R"({"error":"permission denied: root required"})", "transport: "},  // no "ok": unreadable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    PolicyScene scene(4);
    scene.setSaveReply(c.reply);
    Harness h(scene);
    ASSERT_TRUE(h.refresh());
    ASSERT_TRUE(h.vm.addDenyFile(DenyFile("d1", "/a/**")));
    PolicyDraft before = *h.vm.draft();
    EXPECT_EQ(h.save(), false);
    EXPECT_EQ(h.errorText().rfind(c.error, 0), 0u) << h.errorText();
    EXPECT_EQ(h.vm.draft(), before);
    EXPECT_FALSE(h.vm.pending());
    EXPECT_EQ(h.vm.localPolicyVersion(), 4);
    EXPECT_EQ(h.auth->record().freed.size(), 1u);
  }
}

TEST(PolicyViewModel, AuthorisationCancelledSendsNothingAndSaysNothingOtherFailuresSay) {
  struct Case {
    FakeAuthorizationServices::Step step;
    AuthorizationStatus status;
    const char* error;
  };
  const Case cases[] = {
      {FakeAuthorizationServices::Step::copyRight, errAuthorizationCanceled, "none"},
      // What the user reads is a sentence, never the service's case and status.
      {FakeAuthorizationServices::Step::copyRight, errAuthorizationDenied, "auth: Wrong password. Nothing was changed."},
      {FakeAuthorizationServices::Step::create, errAuthorizationCanceled,
       "auth: The system's permission service didn't answer, so nothing was changed."},
  };
  for (const Case& c : cases) {
    PolicyScene scene(4);
    Harness h(scene);
    ASSERT_TRUE(h.refresh());
    ASSERT_TRUE(h.vm.addDenyFile(DenyFile("d1", "/a/**")));
    h.auth->fail(c.step, c.status);
    EXPECT_EQ(h.save(), false);
    EXPECT_EQ(h.errorText().rfind(c.error, 0), 0u) << h.errorText();
    EXPECT_TRUE(scene.requestsFor("set_local_policy").empty());
    EXPECT_TRUE(h.vm.isDirty());
    EXPECT_FALSE(h.vm.pending());
  }
}

// An authority slow to answer (it cannot be interrupted): closing the window
// returns at once, and the right that comes late is freed, never used.
TEST(PolicyViewModel, GoingWhileTheRightIsAskedWaitsForNothing) {
  PolicyScene scene(4);
  HeldCheck authority;
  auto auth = std::make_shared<HeldAuthority>(authority);
  auto vm = std::make_unique<PolicyViewModel>(PolicyViewModel::Options{scene.socketPath(), auth, {}});
  bool refreshed = false;
  vm->refresh([&] { refreshed = true; });
  ASSERT_TRUE(WaitFor([&] { return refreshed; }));
  ASSERT_TRUE(vm->addDenyFile(DenyFile("d1", "/a/**")));
  bool answered = false;
  vm->saveDraft([&](bool) { answered = true; });
  ASSERT_TRUE(WaitFor([&] { return authority.entered(); }));
  vm.reset();
  EXPECT_FALSE(authority.answered());
  authority.release();
  UncancellablePool().waitForDone();
  QCoreApplication::processEvents();
  EXPECT_FALSE(answered);
  EXPECT_EQ(auth->record().freed.size(), 1u);
  EXPECT_TRUE(scene.requestsFor("set_local_policy").empty());
}

TEST(PolicyViewModel, EditMadeWhileTheSaveIsInFlightStaysInTheDraft) {
  PolicyScene scene(4);
  Harness h(scene);
  ASSERT_TRUE(h.refresh());
  ASSERT_TRUE(h.vm.addDenyFile(DenyFile("sent", "/a/**")));
  // The read of what is stored goes ahead; the save's reply waits for the test.
  scene.daemon().enqueue(scene.byVerb());
  scene.daemon().enqueue(FakeDaemonScript().readRequest().waitForRelease().write(
      R"({"ok":true,"new_version":5,"version":5})"
      "\n"));
  std::optional<bool> result;
  h.vm.saveDraft([&](bool ok) { result = ok; });
  ASSERT_TRUE(WaitFor([&] { return scene.requestsFor("set_local_policy").size() == 1; }));
  EXPECT_TRUE(h.vm.pending());
  EXPECT_FALSE(h.vm.canSave());
  std::optional<bool> second;
  h.vm.saveDraft([&](bool ok) { second = ok; });
  EXPECT_EQ(second, false);  // refused at once while one is in flight

  ASSERT_TRUE(h.vm.addDenyFile(DenyFile("later", "/b/**")));
  scene.setLive(5, R"({"version":5,"process_rules":[],"file_rules":[)"
                   R"({"id":"sent","path":"/a/**","operation":"any","action":"deny","no_event":false,"enabled":true}]})");
  scene.daemon().release();
  ASSERT_TRUE(WaitFor([&] { return result.has_value(); }));
  EXPECT_EQ(result, true);

  ASSERT_TRUE(h.vm.draft());
  ASSERT_EQ(h.vm.draft()->policy.fileRules.size(), 2u);
  EXPECT_EQ(h.vm.draft()->policy.fileRules[1].id, "later");
  EXPECT_EQ(h.vm.draft()->baselineVersion, 5);
  EXPECT_EQ(h.vm.localPolicyVersion(), 5);
  EXPECT_EQ(h.vm.pendingChangeCount(), 1);
  EXPECT_FALSE(h.vm.externalChangeAdvisory());
}

// A reload landing while the user is asked for the right: one that brings
// a newer version moves the version the save is sent under; one that finds
// the saved policy unreadable leaves none to send under, so nothing is sent,
// and the draft stays (not shown over rules that can't be read).
TEST(PolicyViewModel, RefreshLandingDuringTheAuthorisationDecidesWhatTheSaveSends) {
  for (bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "the reload is refused" : "the reload brings version 5");
    PolicyScene scene(4);
    ManualExecutor jobs;
    Harness h(scene, jobs.executor());
    h.vm.refresh();
    jobs.run(0);
    ASSERT_TRUE(WaitFor([&] { return h.vm.localPolicyVersion() == 4; }));
    ASSERT_TRUE(h.vm.addDenyFile(DenyFile("d1", "/a/**")));

    std::optional<bool> result;
    h.vm.saveDraft([&](bool ok) { result = ok; });
    ASSERT_EQ(jobs.queued(), 1u);  // the authorisation, still waiting for the user
    if (unreadable) {
      scene.setReadReply(R"({"ok":false,"code":"E_POLICY_TOO_LARGE","error":"too large to read","version":5})");
    } else {
      scene.setLive(5, PolicyScene::kEmptyPolicy);
    }
    h.vm.refresh();
    jobs.run(1);
    ASSERT_TRUE(WaitFor([&] { return unreadable ? h.vm.unreadable().has_value() : h.vm.localPolicyVersion() == 5; }));
    EXPECT_EQ(h.vm.draft()->baselineVersion, 4);  // a draft survives every refresh
    EXPECT_EQ(h.vm.pendingChangeCount(), 1);     // measured against what it started from
    EXPECT_EQ(h.vm.displayed() == nullptr, unreadable);
    EXPECT_EQ(h.vm.externalChangeAdvisory().has_value(), !unreadable);

    jobs.run(0);  // the user grants the right
    if (unreadable) {
      ASSERT_TRUE(WaitFor([&] { return result.has_value(); }));
      EXPECT_EQ(result, false);
      EXPECT_TRUE(scene.requestsFor("set_local_policy").empty());
      EXPECT_EQ(h.errorText(), std::string("business: ") + PolicyViewModel::kUnreadableMessage);
      EXPECT_TRUE(h.vm.isDirty());
      EXPECT_EQ(h.auth->record().freed.size(), 1u);
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return jobs.queued() == 1; }));
    jobs.run(0);  // the save
    ASSERT_TRUE(WaitFor([&] { return jobs.queued() == 1; }));
    jobs.run(0);  // the re-fetch
    ASSERT_TRUE(WaitFor([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    ASSERT_EQ(scene.requestsFor("set_local_policy").size(), 1u);
    EXPECT_NE(scene.requestsFor("set_local_policy")[0].find(R"("expected_version":5)"), std::string::npos);
  }
}

// A rule saved elsewhere, as the daemon stores it.
const char kTheirs[] =
    R"({"version":5,"process_rules":[],"file_rules":[)"
    R"({"id":"theirs","path":"/t/**","operation":"any","action":"deny","no_event":false,"enabled":true}]})";

// A save goes only over the rules its draft was started from. Rules stored
// since (found by the read just before sending, or by a reload before the
// save) stop it: nothing is sent, the user is told, the draft stays and the
// stored rules are held, so the notice shows them. Choosing Keep editing over
// them lets the save go against the version read. A version moved over the
// same rules loses nothing and is sent against.
TEST(PolicyViewModel, ASaveNeverGoesOverRulesStoredSinceTheDraftBegan) {
  struct Row {
    const char* name;
    int64_t version;   // stored when the user saves
    bool theirs;       // with a rule saved elsewhere (else the same, empty, rules)
    bool reloadFirst;  // read by a reload before the save
  };
  const Row rows[] = {{"a rule of theirs at a newer version, found just before sending", 5, true, false},
                      {"other rules at the same version (replaced while the daemon was down)", 4, true, false},
                      {"a rule of theirs, read by a reload before the save", 5, true, true},
                      {"a newer version of the same rules", 5, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PolicyScene scene(4);
    Harness h(scene);
    ASSERT_TRUE(h.refresh());
    ASSERT_TRUE(h.vm.addDenyFile(DenyFile("mine", "/a/**")));
    scene.setLive(row.version, row.theirs ? kTheirs : PolicyScene::kEmptyPolicy);
    if (row.reloadFirst) {
      ASSERT_TRUE(h.refresh());
    }
    std::optional<bool> saved = h.save();
    if (row.theirs) {
      EXPECT_EQ(saved, false);
      EXPECT_TRUE(scene.requestsFor("set_local_policy").empty());
      EXPECT_EQ(h.errorText(), std::string("conflict: ") + PolicyViewModel::kChangedSinceOpenedMessage);
      ASSERT_TRUE(h.vm.isDirty());
      EXPECT_EQ(h.vm.draft()->policy.fileRules.at(0).id, "mine");
      EXPECT_EQ(h.vm.localPolicyVersion(), row.version);
      EXPECT_EQ(h.vm.localPolicy()->fileRules.at(0).id, "theirs");
      EXPECT_TRUE(h.vm.externalChangeAdvisory());
      EXPECT_FALSE(h.vm.pending());
      EXPECT_EQ(h.auth->record().freed.size(), 1u);
      h.vm.dismissExternalChangeAdvisory();  // Keep editing
      saved = h.save();
    }
    EXPECT_EQ(saved, true) << h.errorText();
    ASSERT_EQ(scene.requestsFor("set_local_policy").size(), 1u);
    rapidjson::Document doc = ParseJsonDocument(scene.requestsFor("set_local_policy")[0]);
    EXPECT_EQ(doc["expected_version"].GetInt64(), row.version);
    EXPECT_FALSE(h.vm.isDirty());
  }
}

// The AI tool goes in with the rules held as the document: rules stored
// since stop it, and are held for the next try.
TEST(PolicyViewModel, AddLocalAgentNeverGoesOverRulesStoredSinceTheyWereRead) {
  PolicyScene scene(4);
  Harness h(scene);
  ASSERT_TRUE(h.refresh());
  scene.setLive(5, kTheirs);
  std::optional<bool> added;
  std::optional<std::string> reason;
  auto answer = [&](bool ok, std::optional<std::string> why) {
    added = ok;
    reason = why;
  };
  h.vm.addLocalAgent(Selection(R"({"pid":42,"cookie":7})"), std::nullopt, answer);
  ASSERT_TRUE(WaitFor([&] { return added.has_value(); }));
  EXPECT_EQ(added, false);
  EXPECT_EQ(reason, PolicyViewModel::kChangedBeforeAgentAddMessage);
  EXPECT_TRUE(scene.requestsFor("set_local_policy").empty());
  EXPECT_EQ(h.vm.localPolicy()->fileRules.at(0).id, "theirs");

  added.reset();
  h.vm.addLocalAgent(Selection(R"({"pid":42,"cookie":7})"), std::nullopt, answer);
  ASSERT_TRUE(WaitFor([&] { return added.has_value(); }));
  EXPECT_EQ(added, true);
  rapidjson::Document doc = ParseJsonDocument(scene.requestsFor("set_local_policy").at(0));
  EXPECT_EQ(doc["expected_version"].GetInt64(), 5);
  EXPECT_STREQ(doc["policy"]["file_rules"][0]["id"].GetString(), "theirs");
}

// The daemon started again: the rules read before are not read any more
// (the draft stays, unshown, and nothing edits it), and a read asked of the
// daemon before is not taken; the next read is.
TEST(PolicyViewModel, ARestartedDaemonsRulesAreNotReadUntilReadAgain) {
  PolicyScene scene(4);
  ManualExecutor jobs;
  Harness h(scene, jobs.executor());
  h.vm.refresh();
  jobs.run(0);
  ASSERT_TRUE(WaitFor([&] { return h.vm.localPolicyVersion() == 4; }));
  ASSERT_TRUE(h.vm.addDenyFile(DenyFile("mine", "/a/**")));
  bool before = false;
  h.vm.refresh([&] { before = true; });

  h.vm.forgetReadPolicy();
  EXPECT_EQ(h.vm.held().state(), PolicyReadState::notRead);
  EXPECT_EQ(h.vm.displayed(), nullptr);
  EXPECT_TRUE(h.vm.isDirty());
  EXPECT_FALSE(h.vm.addDenyFile(DenyFile("more", "/b/**")));
  EXPECT_EQ(h.errorText(), std::string("business: ") + PolicyViewModel::kNotReadMessage);
  scene.setLive(5, kTheirs);
  jobs.run(0);
  ASSERT_TRUE(WaitFor([&] { return before; }));
  EXPECT_EQ(h.vm.held().state(), PolicyReadState::notRead);

  bool after = false;
  h.vm.refresh([&] { after = true; });
  jobs.run(0);
  ASSERT_TRUE(WaitFor([&] { return after; }));
  EXPECT_EQ(h.vm.localPolicyVersion(), 5);
  EXPECT_TRUE(h.vm.externalChangeAdvisory());
}

TEST(PolicyViewModel, RefreshErrorIsClearedByTheNextRefreshButOtherErrorsStay) {
  PolicyScene scene(4);
  Harness h(scene);
  PolicyViewModel offline(PolicyViewModel::Options{scene.socketPath() + ".missing", h.auth, {}});
  bool done = false;
  offline.refresh([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  ASSERT_TRUE(offline.lastError());
  EXPECT_EQ(offline.lastError()->kind, PolicyErrorKind::transport);

  // The same model once the daemon answers: its refresh error goes away, an
  // import error published in between does not.
  ASSERT_TRUE(h.refresh());
  h.vm.surfaceImportError("File is not a valid Orvane policy.");
  ASSERT_TRUE(h.refresh());
  EXPECT_EQ(h.errorText(), "business: File is not a valid Orvane policy.");
}

TEST(PolicyViewModel, ExternalChangeAdvisoryCountsLiveChangesUntilDismissedForThatVersion) {
  PolicyScene scene(4);
  Harness h(scene);
  ASSERT_TRUE(h.refresh());
  ASSERT_TRUE(h.vm.addDenyFile(DenyFile("mine", "/a/**")));
  const std::string oneRule =
      R"({"version":5,"process_rules":[],"file_rules":[)"
      R"({"id":"theirs","path":"/t/**","operation":"any","action":"deny","no_event":false,"enabled":true}]})";
  scene.setLive(5, oneRule);
  ASSERT_TRUE(h.refresh());
  EXPECT_EQ(h.vm.externalChangeAdvisory(), (ExternalChangeAdvisory{4, 5, 1}));
  h.vm.dismissExternalChangeAdvisory();
  EXPECT_FALSE(h.vm.externalChangeAdvisory());
  scene.setLive(6, oneRule);
  ASSERT_TRUE(h.refresh());
  EXPECT_EQ(h.vm.externalChangeAdvisory(), (ExternalChangeAdvisory{4, 6, 1}));
  h.vm.discardDraft();
  EXPECT_FALSE(h.vm.externalChangeAdvisory());
  EXPECT_FALSE(h.vm.dismissedAdvisoryVersion());
}

TEST(PolicyViewModel, DuplicateIdsStopTheSaveNamingTheFirstListThatRepeats) {
  PolicyScene scene(4);
  Harness h(scene);
  ASSERT_TRUE(h.refresh());
  LocalPolicy p;
  p.fileRules = {DenyFile("x", "/a"), DenyFile("x", "/b")};
  ProcessRule pr;
  pr.id = "p";
  pr.agent = "*";
  pr.app = "curl";
  p.processRules = {pr, pr};
  ASSERT_TRUE(h.vm.importPolicy(p));
  EXPECT_EQ(h.save(), false);
  EXPECT_EQ(h.errorText(),
            "business: Cannot save: draft has duplicate rule ids in process rules. Each rule needs a unique id; "
            "remove or rename the duplicates to continue.");
  EXPECT_FALSE(h.vm.pending());
  EXPECT_EQ(h.auth->record().created, 0);
}

TEST(PolicyViewModel, ImportKeepsTheOpenDraftsBaselineAndRefusesSlotMarkers) {
  PolicyScene scene(4);
  Harness h(scene);
  ASSERT_TRUE(h.refresh());
  ASSERT_TRUE(h.vm.addDenyFile(DenyFile("d1", "/a")));
  scene.setLive(7, PolicyScene::kEmptyPolicy);
  ASSERT_TRUE(h.refresh());
  LocalPolicy imported;
  imported.version = 3;
  imported.fileRules = {DenyFile("i1", "/i")};
  ASSERT_TRUE(h.vm.importPolicy(imported));
  EXPECT_EQ(h.vm.draft()->baselineVersion, 4);
  EXPECT_EQ(h.vm.draft()->policy.version, 3);
  EXPECT_EQ(h.vm.liveCachedAtBaseline()->version, 0);  // still the one taken at version 4

  imported.hadSlotMarkers = true;
  EXPECT_FALSE(h.vm.importPolicy(imported));
  EXPECT_EQ(h.errorText(), std::string("business: ") + PolicyViewModel::kSlotMarkerMessage);
}

const char kSlotPolicy[] =
    R"({"version":9,"process_rules":[{"_personal_slot":true}],"file_rules":[]})";

TEST(PolicyViewModel, LivePolicyWithSlotMarkersRefusesEditsAndTheAgentAdditionBeforeAskingForTheRight) {
  PolicyScene scene(9, kSlotPolicy);
  Harness h(scene);
  ASSERT_TRUE(h.refresh());
  ASSERT_TRUE(h.vm.localPolicy()->hadSlotMarkers);
  EXPECT_FALSE(h.vm.deleteFile("x"));
  EXPECT_FALSE(h.vm.isDirty());
  EXPECT_EQ(h.errorText(), std::string("business: ") + PolicyViewModel::kSlotMarkerMessage);

  h.vm.clearError();
  std::optional<bool> added;
  std::optional<std::string> reason;
  h.vm.addLocalAgent(Selection(R"({"pid":42})"), std::nullopt, [&](bool ok, std::optional<std::string> why) {
    added = ok;
    reason = why;
  });
  ASSERT_TRUE(WaitFor([&] { return added.has_value(); }));
  EXPECT_EQ(added, false);
  EXPECT_EQ(reason, std::string(PolicyViewModel::kSlotMarkerMessage));
  EXPECT_EQ(h.errorText(), std::string("business: ") + PolicyViewModel::kSlotMarkerMessage);
  EXPECT_EQ(h.auth->record().created, 0);  // the user was never asked
  EXPECT_TRUE(scene.requestsFor("set_local_policy").empty());
  EXPECT_FALSE(h.vm.pending());
}

TEST(PolicyViewModel, AddLocalAgentSendsTheLivePolicyWithTheSelectionAndReloads) {
  PolicyScene scene(4);
  Harness h(scene);
  ASSERT_TRUE(h.refresh());
  JSONValue selection = Selection(R"({"pid":42,"cookie":7})");

  ASSERT_TRUE(h.vm.addDenyFile(DenyFile("d1", "/a")));
  std::optional<bool> added;
  std::optional<std::string> reason;
  auto answer = [&](bool ok, std::optional<std::string> why) {
    added = ok;
    reason = why;
  };
  h.vm.addLocalAgent(selection, std::string("My Tool"), answer);
  EXPECT_EQ(added, false);
  EXPECT_EQ(h.errorText(), "business: Save or discard your changes first.");
  EXPECT_EQ(reason, "Save or discard your changes first.");
  h.vm.discardDraft();

  added.reset();
  h.vm.addLocalAgent(selection, std::string("My Tool"), answer);
  ASSERT_TRUE(WaitFor([&] { return added.has_value(); }));
  EXPECT_EQ(added, true);
  std::vector<std::string> sets = scene.requestsFor("set_local_policy");
  ASSERT_EQ(sets.size(), 1u);
  rapidjson::Document doc = ParseJsonDocument(sets[0]);
  EXPECT_EQ(doc["expected_version"].GetInt64(), 4);
  EXPECT_EQ(doc["agent_add"]["selection"]["pid"].GetInt(), 42);
  EXPECT_STREQ(doc["agent_add"]["display_name"].GetString(), "My Tool");
  EXPECT_EQ(h.vm.localPolicyVersion(), 5);
  EXPECT_FALSE(h.vm.pending());

  scene.setSaveReply(R"({"ok":false,"code":"E_AGENT_SELECTION_STALE","error":"agent selection could not be captured"})");
  added.reset();
  reason = "not asked";
  h.vm.addLocalAgent(selection, std::nullopt, answer);
  ASSERT_TRUE(WaitFor([&] { return added.has_value(); }));
  EXPECT_EQ(h.errorText(), "business: agent selection could not be captured");
  EXPECT_EQ(reason, std::nullopt);  // the sheet's own line says it better
  scene.setSaveReply(R"({"error":"permission denied: root required"})");
  added.reset();
  h.vm.addLocalAgent(selection, std::nullopt, answer);
  ASSERT_TRUE(WaitFor([&] { return added.has_value(); }));
  // The gate's refusal in words of its own, not "the service is out of reach".
  const std::string gate =
      "The Orvane service takes this only from the person signed in at this Mac or an administrator, and this "
      "account isn't taken as either. Nothing was changed.";
  EXPECT_EQ(h.errorText(), "transport: " + gate);
  EXPECT_EQ(reason, gate);
}

}  // namespace
}  // namespace vantorell::menu
