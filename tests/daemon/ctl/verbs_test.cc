// The verb handlers over real components (event store, policy store,
// network-state publisher) with a fake authority.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fstream>

#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/local_policy_validation.h"
#include "daemon/applist/network_state_publisher.h"
#include "daemon/applist/watch_app_list.h"
#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/event_record.h"
#include "daemon/store/event_writer.h"
#include "platform/process/process_facts.h"
#include "shared/json/json_text.h"
#include "shared/protocol/policy_limits.h"
#include "tests/support/hostile_json.h"
#include "tests/support/files.h"
#include "tests/support/fakes/fake_authorization_authority.h"

namespace {

using vantorell::ctl::ControlVerbDeps;
using vantorell::ctl::ControlVerbs;
namespace applist = vantorell::applist;
namespace mac = vantorell::mac;

// The version inside this document stays 0 however often it is saved. Conflicts are judged by the
// request's expected_version, so a save at stored version 1 still succeeds with this text and
// gives version 2.
const char kEmptyPolicy[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[]})";

// The handlers run here without a socket: tests call them directly with a hand-made CtlContext.
// They work on a real store and policy file in a scratch folder, and the fakes are plain members
// that a test can change between calls.
class Verbs : public ::testing::Test {
 protected:
  // Order matters: the publisher takes a raw pointer to the policy store and the writer takes the
  // address of db_, so both come after what they point to. Make runs last because it copies
  // authority_ as it stands at that moment. Uid 501 is the console user here as well as the one
  // given to the authority.
  void SetUp() override {
    dir_ = testsupport::MakeTempDir(testsupport::ScratchPath("ctl-v-"));
    ASSERT_EQ(db_.Init(dir_ + "/orvane.db"), 0);
    policy_ = std::make_unique<applist::LocalPolicyStore>(dir_ + "/applist_local_policy.json");
    publisher_ = std::make_unique<applist::NetworkStatePublisher>(policy_.get(), &watch_);
    publisher_->SetBroadcaster([this](const std::string& p) { broadcasts_.push_back(p); });
    writer_ = std::make_unique<EventWriter>(&db_);
    authority_ = std::make_shared<mac::FakeAuthorizationAuthority>(501, "pw");
    Make(true);
  }
  // The handlers go first because they reach into the other members, then the writer, which holds
  // the address of db_, and then the database is closed. The folder is removed last, once the
  // database in it is no longer open.
  void TearDown() override {
    verbs_.reset();
    writer_.reset();
    db_.Close();
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Builds the handlers anew for one edition and leaves the event store, policy file and authority
  // as they are, so a test can switch edition halfway and keep its data and references. Most
  // dependencies are lambdas that read the fixture when called: a later change to console_,
  // in_memory_ or sync_rc_ takes effect without another Make. The process table and the edition
  // are fixed here. Offline mode follows the personal edition.
  void Make(bool personal) {
    ControlVerbDeps d;
    d.personal_edition = personal;
    d.policy_store = [this] { return policy_.get(); };
    d.watch_list = [this] { return &watch_; };
    d.network = [this] { return publisher_.get(); };
    d.event_store = &db_;
    d.event_writer = [this] { return writer_.get(); };
    d.events_in_memory = [this] { return in_memory_; };
    d.authority = authority_;
    d.console_uid = [this] { return console_; };
    d.request_reload = [this] { ++reloads_; };
    d.starter_policy_path = dir_ + "/starter.json";
    d.offline_mode = personal;
    d.sync_now = [this] { return sync_rc_; };
    // Copied at this point, so a test that fills procs_ has to call Make again before the handlers
    // see it.
    if (procs_) d.process_table = procs_;
    verbs_ = std::make_unique<ControlVerbs>(d);
  }
  // Gets an auth_ref the way a client would: the fake authority grants the policy write right to
  // the given uid, and its external form is sent as base64. The authority keeps that uid as its
  // caller afterwards. References outlive a call of Make, since authority_ itself is not replaced.
  std::string Ref(uint32_t uid) {
    authority_->set_caller_uid(uid);
    mac::ExternalForm form{};
    EXPECT_EQ(authority_->ObtainRight(mac::kPolicyWriteRight, "pw", &form), 0);
    return mac::ExternalFormToBase64(form);
  }
  // The action alternates from "logged", so seven rows hold three denied ones (i = 1, 3 and 5). A
  // path over 1000 bytes is copied into four more fields, which makes rows large enough to fill a
  // reply with few of them. A failed insert ends this helper but not the calling test.
  void AddEvents(int n, const std::string& path = "/tmp/f") {
    for (int i = 0; i < n; ++i) {
      EventRecord r;
      r.event_type = "file_denied";
      r.timestamp = "2026-01-01T00:00:00Z";
      r.action = i % 2 ? "denied" : "logged";
      r.target_path = path + std::to_string(i);
      if (path.size() > 1000) r.parent_path = r.secondary_path = r.argv_chain = r.ancestor_chain = r.target_path;
      r.source = "local_file";
      ASSERT_EQ(db_.InsertEvent(r), 0);
    }
  }
  // A parse error is recorded without stopping the test, and the document is returned all the
  // same, so callers that index into the result count on the text having been an object.
  static rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    EXPECT_FALSE(d.HasParseError()) << text.substr(0, 200);
    return d;
  }

  std::string dir_;
  DidizodeConfig db_;
  std::unique_ptr<applist::LocalPolicyStore> policy_;
  applist::WatchAppList watch_;
  std::unique_ptr<applist::NetworkStatePublisher> publisher_;
  std::unique_ptr<EventWriter> writer_;
  std::shared_ptr<mac::FakeAuthorizationAuthority> authority_;
  std::optional<uint32_t> console_ = 501;
  // Every payload the publisher sends out, in order, in place of the stream's subscriber.
  std::vector<std::string> broadcasts_;
  int reloads_ = 0;
  bool in_memory_ = false;
  int sync_rc_ = 0;
  std::shared_ptr<mac::ListedProcessTable> procs_;  // null: the real /proc
  // Declared last, so that it would also be destroyed first: the lambdas it holds point back into
  // this fixture.
  std::unique_ptr<ControlVerbs> verbs_;
};

// A cached organisation component nested deeper than the reply's copy of it
// could follow is skipped like one that does not parse.
TEST_F(Verbs, GetOrgPolicySkipsDeeplyNestedComponents) {
  // The expected reply shows both halves of the rule: the hostile component is left out whole,
  // with no partial copy and no error for the request, while the sound component and the policy
  // version still go out.
  for (const auto& c : testsupport::HostileJsonCases()) {
    ASSERT_EQ(db_.SaveCachedPolicy("{\"p\":1}", "", c.text, "", 3), 0);
    EXPECT_EQ(verbs_->OnGetOrgPolicy(), R"({"process_acl":{"p":1},"policy_version":3})") << c.name;
  }
}

// Each row is one edition, caller and request. Base64 turns 4 characters into 3 bytes, less one
// for each "=", which gives the sizes in the replies: "AAAA" is 3 bytes, 40 characters plus "AA=="
// is 30 + 1 = 31, and 43 plus "=" is 33 - 1 = 32. The last has the right size and so gets as far
// as the authority, which does not know it.
TEST_F(Verbs, WriteAuthorisationTable) {
  const std::string good = Ref(501);
  std::string split = good;
  // A line break inside the reference, as tools that wrap base64 produce, must still decode; the
  // row using it expects acceptance. The stray "!" of another row is refused.
  split.insert(20, "\n");
  struct Case {
    bool personal;
    uint32_t uid;
    std::string request;
    std::string reply;  // empty: accepted
  } cases[] = {
      {false, 0, R"({"cmd":"set_local_policy"})", ""},
      {true, 0, R"({"cmd":"reload"})", ""},
      {true, 0, R"({"cmd":"set_local_policy"})",
       R"({"ok":false,"code":"E_AUTH_REQUIRED","error":"auth_ref required for write operations"})"},
      {true, 501, R"({"cmd":"x","auth_ref":7})",
       R"({"ok":false,"code":"E_AUTH_REQUIRED","error":"auth_ref required for write operations"})"},
      {true, 501, R"({"cmd":"x","auth_ref":""})",
       R"({"ok":false,"code":"E_AUTH_REQUIRED","error":"auth_ref required for write operations"})"},
      {true, 501, R"({"cmd":"x","auth_ref":"AA!A"})",
       R"({"ok":false,"code":"E_BAD_REQUEST","error":"auth_ref is not valid base64"})"},
      {true, 501, R"({"cmd":"x","auth_ref":"AAA"})",
       R"({"ok":false,"code":"E_BAD_REQUEST","error":"auth_ref is not valid base64"})"},
      {true, 501, R"({"cmd":"x","auth_ref":"AAAA"})",
       R"({"ok":false,"code":"E_AUTH_FAILED","error":"auth_ref validation failed: external_form has wrong size: expected 32, got 3"})"},
      {true, 501, R"({"cmd":"x","auth_ref":")" + std::string(40, 'A') + "AA==\"}",
       R"({"ok":false,"code":"E_AUTH_FAILED","error":"auth_ref validation failed: external_form has wrong size: expected 32, got 31"})"},
      {true, 501, R"({"cmd":"x","auth_ref":")" + std::string(43, 'A') + "=\"}",
       R"({"ok":false,"code":"E_AUTH_FAILED","error":"auth_ref validation failed: AuthorizationCreateFromExternalForm failed: -60002"})"},
      {true, 501, R"({"cmd":"x","auth_ref":")" + good + "\"}", ""},
      {true, 501, vantorell::json::Quote(split).insert(0, R"({"cmd":"x","auth_ref":)") + "}", ""},
      {true, 0, R"({"cmd":"x","auth_ref":")" + good + "\"}", ""},  // root may present anyone's
      {true, 502, R"({"cmd":"x","auth_ref":")" + good + "\"}",
       R"x({"ok":false,"code":"E_AUTH_FAILED","error":"auth_ref validation failed: AuthorizationCopyRights denied right 'com.brantova.orvane.policy.write': -60005 (issued to another user)"})x"},
  };
  for (const Case& c : cases) {
    // The edition belongs to the row. Root passes without a reference in the team edition, but in
    // the personal one it does so for reload and not for set_local_policy.
    Make(c.personal);
    rapidjson::Document doc;
    doc.Parse(c.request.c_str());
    std::string reply;
    CtlContext ctx;
    ctx.uid = c.uid;
    bool ok = verbs_->RequireWriteAuth(doc, ctx, reply);
    EXPECT_EQ(ok, c.reply.empty()) << c.request;
    // This also holds for accepted rows: on success the reply must stay empty, because the caller
    // goes on to write its own.
    EXPECT_EQ(reply, c.reply) << c.request;
  }
}

// Shows that the gate comes before the work. The null handler of the rule library would answer
// "not available", so getting the auth error instead proves that the request stopped earlier; with
// a valid reference the same request reaches that answer. Root's reload in the personal edition
// passes the gate and then does nothing, as that edition is offline here.
TEST_F(Verbs, ReloadAndRuleLibraryWritesAreGated) {
  CtlContext root, user;
  user.uid = 501;
  const std::string required = R"({"ok":false,"code":"E_AUTH_REQUIRED","error":"auth_ref required for write operations"})";
  EXPECT_EQ(verbs_->ForceReload("x", root), R"({"ok":false,"code":"E_BAD_REQUEST","error":"invalid JSON"})");
  EXPECT_EQ(verbs_->ForceReload(R"({"cmd":"reload"})", root),
            "{\"ok\":true,\"message\":\"offline mode \xE2\x80\x94 no-op, policy unchanged\"}");
  EXPECT_EQ(verbs_->ForceReload(R"({"cmd":"reload"})", user), required);
  EXPECT_EQ(verbs_->OnRuleLibraryWrite(R"({"cmd":"rule_library_add"})", user, nullptr), required);
  EXPECT_EQ(verbs_->OnRuleLibraryWrite(R"({"cmd":"rule_library_add","auth_ref":")" + Ref(501) + "\"}", user, nullptr),
            R"({"error":"not available"})");
  Make(false);  // team, online
  // Read when the reload runs, so setting it after Make is enough. The code is passed on in the
  // reply's text.
  sync_rc_ = -2;
  EXPECT_EQ(verbs_->ForceReload(R"({"cmd":"reload"})", root), R"x({"ok":false,"error":"sync failed (rc=-2)"})x");
  sync_rc_ = 0;
  EXPECT_EQ(verbs_->ForceReload(R"({"cmd":"reload"})", root), R"({"ok":true,"message":"policy reloaded"})");
}

TEST_F(Verbs, SetLocalPolicyChecksInOrderAndKeepsVersions) {
  CtlContext root;
  // Left without its closing brace on purpose: the calls below add either "}" or an
  // expected_version and then "}". Root carries a reference too, because the personal edition asks
  // for one on this verb.
  const std::string body = std::string(R"({"cmd":"set_local_policy","auth_ref":")") + Ref(0) + R"(","policy":)" + kEmptyPolicy;
  // These three calls fix the order of the checks: JSON first, then the policy field, then
  // authorisation. The second request lacks a reference as well, yet the reply is about its policy
  // field.
  EXPECT_EQ(verbs_->OnSetLocalPolicy("{", root), R"({"ok":false,"code":"E_BAD_REQUEST","error":"invalid JSON"})");
  EXPECT_EQ(verbs_->OnSetLocalPolicy(R"({"cmd":"set_local_policy","policy":[]})", root),
            R"({"ok":false,"code":"E_BAD_REQUEST","error":"policy field required"})");
  EXPECT_EQ(verbs_->OnSetLocalPolicy(std::string(R"({"cmd":"set_local_policy","policy":)") + kEmptyPolicy + "}", root),
            R"({"ok":false,"code":"E_AUTH_REQUIRED","error":"auth_ref required for write operations"})");
  const std::string tail = R"(,"rejected_patterns":[],"rejected_rule_ids":{"process_rules":[],"file_rules":[]}})";
  // Without expected_version the save is not compared with the stored one and simply takes the
  // next number, here 1. The next call expects 0 and is told the current version, so that a client
  // can reload and try again.
  EXPECT_EQ(verbs_->OnSetLocalPolicy(body + "}", root), R"({"ok":true,"new_version":1,"version":1)" + tail);
  EXPECT_EQ(verbs_->OnSetLocalPolicy(body + R"(,"expected_version":0})", root),
            R"({"ok":false,"code":"E_VERSION_CONFLICT","error":"expected 0, current 1","current_version":1})");
  // 1.0 equals the stored version but is not written as an integer, so it is refused rather than
  // rounded or ignored. That nothing was saved shows in the next call, which still finds version 1
  // and makes it 2.
  EXPECT_EQ(verbs_->OnSetLocalPolicy(body + R"(,"expected_version":1.0})", root),
            R"({"ok":false,"code":"E_BAD_REQUEST","error":"expected_version must be a whole number (the version )"
            R"(the policy is based on); nothing was saved"})");
  EXPECT_EQ(verbs_->OnSetLocalPolicy(body + R"(,"expected_version":1})", root),
            R"({"ok":true,"new_version":2,"version":2)" + tail);
  EXPECT_EQ(reloads_, 0);
  EXPECT_FALSE(broadcasts_.empty());  // the network state went out after each write
  EXPECT_EQ(broadcasts_.back().back(), '\n');

  std::string ref = Ref(0);
  // Every request built here expects version 2. The agent_add failures below must therefore leave
  // the stored version alone, or the later save that adds an agent would meet a conflict instead
  // of producing version 3.
  auto with = [&](const std::string& extra) {
    return std::string(R"({"cmd":"set_local_policy","auth_ref":")") + ref + R"(","expected_version":2,"policy":)" +
           kEmptyPolicy + extra + "}";
  };
  EXPECT_EQ(verbs_->OnSetLocalPolicy(with(R"(,"agent_add":3)"), root),
            R"({"ok":false,"code":"E_BAD_REQUEST","error":"agent_add must be an object"})");
  EXPECT_EQ(verbs_->OnSetLocalPolicy(with(R"(,"agent_add":{})"), root),
            R"({"ok":false,"code":"E_BAD_REQUEST","error":"agent_add.selection required"})");
  EXPECT_EQ(verbs_->OnSetLocalPolicy(with(R"(,"agent_add":{"selection":{"kind":"bogus"}})"), root),
            R"({"ok":false,"code":"E_BAD_REQUEST","error":"malformed selection handle"})");
  EXPECT_EQ(verbs_->OnSetLocalPolicy(with(R"(,"agent_add":{"selection":{"kind":"recent","name":"x","exe_path":"/x"}})"), root),
            R"({"ok":false,"code":"E_AGENT_SELECTION_STALE","error":"agent selection could not be captured"})");
  // This request is wrong twice: its version is old and its selection cannot be captured. The
  // conflict has to win, since a person who must reload first gains nothing from hearing that the
  // selection is stale.
  std::string stale = std::string(R"({"cmd":"set_local_policy","auth_ref":")") + ref +
                      R"(","expected_version":1,"agent_add":{"selection":{"kind":"recent","name":"x","exe_path":"/x"}},"policy":)" +
                      kEmptyPolicy + "}";
  EXPECT_EQ(verbs_->OnSetLocalPolicy(stale, root),
            R"({"ok":false,"code":"E_VERSION_CONFLICT","error":"policy version changed; reload and reapply","current_version":2})");
  EXPECT_EQ(verbs_->OnSetLocalPolicy(std::string(R"({"cmd":"set_local_policy","auth_ref":")") + ref +
                                         R"(","policy":{"version":"nope"}})",
                                     root),
            R"({"ok":false,"code":"E_RULE_INVALID","error":"policy body failed AppList schema parse",)"
            R"("detail":"top-level 'version' field missing or not an integer"})");

  // Adding an agent restarts the daemon, but only after the reply.
  std::string agents = R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],)"
                       R"("agents":[{"name":"mytool","display_name":"My Tool","enabled":true,"block":false}]})";
  // The stored policy has no agents and this one names "mytool", which is the change that asks for
  // a restart. The earlier saves changed no agents and left reloads_ at 0.
  std::string reply = verbs_->OnSetLocalPolicy(std::string(R"({"cmd":"set_local_policy","auth_ref":")") + ref +
                                                   R"(","expected_version":2,"policy":)" + agents + "}",
                                               root);
  EXPECT_EQ(reply, R"({"ok":true,"new_version":3,"version":3)" + tail);
  EXPECT_EQ(reloads_, 0);
  // The test plays the transport's part here: the handler only leaves the action behind, and the
  // transport takes it and runs it once the reply is written. Reloading inside the handler could
  // end the daemon before the client had its answer.
  std::function<void()> after = CtlServer::TakePostResponse();
  ASSERT_TRUE(after);
  after();
  EXPECT_EQ(reloads_, 1);

  rapidjson::Document got = Parse(verbs_->OnGetLocalPolicy());
  EXPECT_EQ(got["version"].GetInt(), 3);
  EXPECT_TRUE(got["standalone"].GetBool());
  EXPECT_EQ(got["policy"]["agents"].Size(), 1u);
}

// The application's editor never carries default_action: its saves keep the
// stored one, and only a document that names it changes it.
TEST_F(Verbs, ASaveThatLeavesDefaultActionOutKeepsTheStoredOne) {
  CtlContext root;
  // The head goes in directly after the opening brace of the policy and ends with its own comma,
  // so a caller can leave default_action out and still produce valid JSON. Each successful save
  // raises the version by one, which is why the calls expect 0, 1 and 2.
  auto save = [&](int expected, const std::string& head) {
    return verbs_->OnSetLocalPolicy(std::string(R"({"cmd":"set_local_policy","auth_ref":")") + Ref(0) +
                                        R"(","expected_version":)" + std::to_string(expected) + R"(,"policy":{)" +
                                        head + R"("process_rules":[],"file_rules":[],"network_rules":[]}})",
                                    root);
  };
  auto stored = [&] { return std::string(Parse(verbs_->OnGetLocalPolicy())["policy"]["default_action"].GetString()); };
  // "deny" is stored first so that the following save, which does not mention the field, has
  // something to lose. A reset to "log" would show at once.
  ASSERT_NE(save(0, R"("version":0,"default_action":"deny",)").find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(stored(), "deny");
  ASSERT_NE(save(1, R"("version":1,)").find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(stored(), "deny");
  ASSERT_NE(save(2, R"("version":2,"default_action":"log",)").find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(stored(), "log");
}

TEST_F(Verbs, GetEventsPagesCursorsAndErrors) {
  // On a new store these rows get the ids 1 to 7, which the cursors below rely on.
  AddEvents(7);
  // A limit of 0 is raised to 1 rather than meaning no rows or no limit. The total still counts
  // all seven matches, so has_more is true.
  rapidjson::Document page = Parse(verbs_->OnGetEvents(R"({"cmd":"get_events","limit":0})"));
  EXPECT_EQ(page["events"].Size(), 1u);
  EXPECT_EQ(page["total"].GetInt(), 7);
  EXPECT_TRUE(page["has_more"].GetBool());
  EXPECT_EQ(page["events"][0]["id"].GetInt64(), 7);  // newest first
  EXPECT_EQ(page["events"][0].MemberCount(), 22u);
  page = Parse(verbs_->OnGetEvents(R"({"cmd":"get_events","offset":7})"));
  EXPECT_EQ(page["events"].Size(), 0u);
  EXPECT_FALSE(page["has_more"].GetBool());
  // A negative offset is not an error. The three denied rows are the ids 2, 4 and 6.
  page = Parse(verbs_->OnGetEvents(R"({"cmd":"get_events","offset":-3,"action":"denied"})"));
  EXPECT_EQ(page["total"].GetInt(), 3);

  // The cursor is exclusive and runs downwards: before 5 with a limit of 2 gives ids 4 and 3, and
  // has_more is true because 2 and 1 remain. No total is sent in this mode.
  rapidjson::Document before = Parse(verbs_->OnGetEvents(R"({"cmd":"get_events","before_id":5,"limit":2})"));
  ASSERT_EQ(before["events"].Size(), 2u);
  EXPECT_EQ(before["events"][0]["id"].GetInt64(), 4);
  EXPECT_TRUE(before["has_more"].GetBool());
  EXPECT_FALSE(before.HasMember("total"));

  // A negative cursor is accepted and starts at the oldest row. This mode runs upwards and also
  // reports the range of ids and the store's generation, against which a reader can check the
  // cursor it kept.
  rapidjson::Document after = Parse(verbs_->OnGetEvents(R"({"cmd":"get_events","after_id":-7,"limit":100})"));
  EXPECT_EQ(after["events"].Size(), 7u);
  EXPECT_EQ(after["events"][0]["id"].GetInt64(), 1);  // oldest first
  EXPECT_FALSE(after["has_more"].GetBool());
  EXPECT_EQ(after["min_available_id"].GetInt64(), 1);
  EXPECT_EQ(after["max_allocated_id"].GetInt64(), 7);
  EXPECT_EQ(std::string(after["db_generation"].GetString()), db_.db_generation());

  // Where a request breaks more than one rule the first check answers: before_id 0 together with
  // after_id is reported as not positive, not as a forbidden combination.
  const std::pair<const char*, const char*> errors[] = {
      {"nope", R"({"error":"invalid request JSON"})"},
      {R"({"after_id":"3"})", R"({"error":"after_id must be an integer"})"},
      {R"({"before_id":1.5})", R"({"error":"before_id must be an integer"})"},
      {R"({"before_id":0,"after_id":3})", R"({"error":"before_id must be positive"})"},
      {R"({"before_id":4,"after_id":3})", R"({"error":"before_id cannot be combined with after_id"})"},
      {R"({"before_id":4,"offset":2})", R"({"error":"before_id cannot be combined with offset"})"},
      {R"({"after_id":1,"significant":true})", R"({"error":"after_id cannot be combined with offset or filters"})"},
  };
  for (const auto& [request, reply] : errors) EXPECT_EQ(verbs_->OnGetEvents(request), reply) << request;
}

// A store that cannot be read fails each mode with an empty page, a
// sentence a person reads as the error and its token as the code.
TEST_F(Verbs, GetEventsFailuresCarryACodeAndASentence) {
  // Closing the store makes its queries fail while the handlers still hold a valid pointer to it.
  // TearDown closes it once more, so Close has to stand a second call.
  db_.Close();
  for (const char* request :
       {R"({"cmd":"get_events"})", R"({"cmd":"get_events","before_id":5})", R"({"cmd":"get_events","after_id":1})"}) {
    SCOPED_TRACE(request);
    const std::string text = verbs_->OnGetEvents(request);
    // "error" first: how orvanectl tells a failure.
    EXPECT_EQ(text.rfind(R"({"error":)", 0), 0u) << text;
    rapidjson::Document reply = Parse(text);
    ASSERT_TRUE(reply.HasMember("code") && reply.HasMember("error"));
    EXPECT_EQ(std::string(reply["code"].GetString()), "query_failed");
    EXPECT_EQ(std::string(reply["error"].GetString()),
              "Orvane couldn't read its event history just now. Try again in a moment.");
    EXPECT_EQ(reply["events"].Size(), 0u);
    EXPECT_FALSE(reply["has_more"].GetBool());
  }
}

// A saved policy at the size read back and one byte past it, measured as the
// store measures it: the first is sent, the second refused naming that
// measure, never a smaller size under the limit it cites.
TEST_F(Verbs, ATooLargePolicyIsRefusedNamingTheSizeTheStoreMeasured) {
  namespace limits = orvane::protocol;
  // The pad is plain letters that JSON does not escape, so one more letter is one more byte in any
  // written form of the policy.
  const auto text = [](size_t pad) {
    return R"({"version":3,"process_rules":[{"id":"p","app":"/bin/x","argv_pattern":")" + std::string(pad, 'a') +
           R"(","action":"deny"}]})";
  };
  // Measures the form the store itself would write, after reading the text and serialising it
  // again. That can differ from the length of the text, which is why the test cannot just count
  // the file's bytes.
  const auto measured = [&](size_t pad) {
    applist::LocalPolicy doc;
    EXPECT_TRUE(applist::LocalPolicyStore::Deserialize(text(pad), doc));
    return applist::MeasuredWrittenSize(applist::LocalPolicyStore::Serialize(doc), doc.version);
  };
  // The size of everything but the pad. If measured(1) were 301, the frame would be 300 and a
  // target of 1000 would need 700 letters. The assertion in the loop checks that this sum holds.
  const size_t frame = measured(1) - 1;
  for (const size_t size : {limits::kMaxReadablePolicyBytes, limits::kMaxReadablePolicyBytes + 1}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(measured(size - frame), size);
    // Written straight to disk and then loaded, so the policy that is too large gets into the
    // store without passing the checks of a save.
    testsupport::WriteFileText(dir_ + "/applist_local_policy.json", text(size - frame));
    ::testing::internal::CaptureStderr();
    policy_->LoadFromDisk();
    ::testing::internal::GetCapturedStderr();
    rapidjson::Document reply = Parse(verbs_->OnGetLocalPolicy());
    if (size == limits::kMaxReadablePolicyBytes) {
      EXPECT_TRUE(reply["ok"].GetBool());
      continue;
    }
    EXPECT_EQ(std::string(reply["code"].GetString()), "E_POLICY_TOO_LARGE");
    // Even a refusal names the version, since the policy is still in force and a client needs that
    // number to replace it.
    EXPECT_EQ(reply["version"].GetInt(), 3);
    EXPECT_EQ(std::string(reply["error"].GetString()), "the saved local policy is too large to read (" +
                                                           std::to_string(size) + " bytes once saved; at most " +
                                                           std::to_string(limits::kMaxReadablePolicyBytes) +
                                                           " are read back); it stays in force until it is replaced");
  }
}

// A page whose reply would pass the clients' 1 MiB cap stops at a whole
// event and says there is more; stored bytes that are not UTF-8 still give
// valid JSON.
TEST_F(Verbs, GetEventsStaysUnderTheReplyCapAndValidUtf8) {
  // Five fields of over 5000 bytes in 80 rows come to about 2 MB, well past the cap, and the path
  // starts with two bytes that are not UTF-8. No request below can hold all the rows.
  AddEvents(80, "/data/\xff\xfe" + std::string(5000, 'p'));
  for (const char* request : {R"({"limit":500})", R"({"after_id":0,"limit":500})", R"({"before_id":100,"limit":500})"}) {
    std::string reply = verbs_->OnGetEvents(request);
    EXPECT_LE(reply.size(), ControlVerbs::kEventsReplyCap) << request;
    EXPECT_TRUE(vantorell::json::IsValidUtf8(reply)) << request;
    rapidjson::Document d = Parse(reply);
    // Fewer than 80 rows shows that the cap ended the page, as the limit of 500 could not. More
    // than 20 shows that the page was filled and not given up early.
    EXPECT_LT(d["events"].Size(), 80u) << request;
    EXPECT_GT(d["events"].Size(), 20u) << request;
    EXPECT_TRUE(d["has_more"].GetBool()) << request;
  }
}

// A row larger than a whole page (stored before intake held every field to
// a length) still comes as the page's only row, so every reader's cursor
// moves past it.
// A row stored over the store's limit comes cut to it, beside its
// neighbours; rows that still fill a reply past the clients' cap (every byte
// escaped six-fold) end the page early with has_more, and the cursor moves on.
TEST_F(Verbs, OversizeRowsAreCutAndAFullPageStopsAtTheCap) {
  AddEvents(1);
  EventRecord big;
  big.event_type = "network_deny";
  big.timestamp = "2026-01-01T00:00:00Z";
  big.action = "denied";
  big.source = "local_network_deny";
  big.sysext_event_uuid = "big";
  // Longer than a whole reply by itself. It sits between two ordinary rows, so it is at index 1
  // whether a page runs up or down.
  big.flow_identifier = std::string(ControlVerbs::kEventsReplyCap + 100, 'f');
  ASSERT_EQ(db_.InsertEvent(big), 0);
  AddEvents(1);
  for (const char* request : {R"({"limit":5})", R"({"before_id":4,"limit":5})", R"({"after_id":0,"limit":5})"}) {
    rapidjson::Document page = Parse(verbs_->OnGetEvents(request));
    ASSERT_EQ(page["events"].Size(), 3u) << request;
    // The mark counts towards the limit: 4085 letters and the 11 characters of "[TRUNCATED]" make
    // 4096.
    EXPECT_EQ(std::string(page["events"][1]["flow_identifier"].GetString()), std::string(4085, 'f') + "[TRUNCATED]");
    EXPECT_FALSE(page["has_more"].GetBool()) << request;
  }

  // Deleting does not restart the ids. The rows inserted next are 4, 5 and 6, which the cursors 7,
  // 3 and 5 below depend on.
  int64_t deleted = 0;
  ASSERT_EQ(db_.DeleteAllEvents(deleted), 0);
  EventRecord wide;
  for (auto field : {&EventRecord::event_type, &EventRecord::timestamp, &EventRecord::parent_path,
                     &EventRecord::target_path, &EventRecord::target_sha256, &EventRecord::access_mode,
                     &EventRecord::action, &EventRecord::source, &EventRecord::secondary_path,
                     &EventRecord::argv_chain, &EventRecord::matched_rule_id, &EventRecord::ancestor_chain,
                     &EventRecord::attribution_source, &EventRecord::flow_identifier, &EventRecord::remote_host}) {
    // The byte 0x01 is written in JSON as a six-character escape. At 4096 bytes a field, the
    // length of the cut value above, fifteen fields take 15 × 4096 × 6 = 368,640 bytes a row. Two
    // rows are 737,280 and fit in 1 MiB; three are 1,105,920 and do not.
    wide.*field = std::string(kEventLongFieldMax, '\x01');
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(db_.InsertEvent(wide), 0);
  struct PageCase {
    const char* request;
    size_t rows;
  } cases[] = {{R"({"limit":3})", 2}, {R"({"before_id":7,"limit":3})", 2}, {R"({"after_id":3,"limit":3})", 2}};
  for (const PageCase& c : cases) {
    const std::string reply = verbs_->OnGetEvents(c.request);
    EXPECT_LE(reply.size(), ControlVerbs::kEventsReplyCap) << c.request;
    rapidjson::Document page = Parse(reply);
    EXPECT_EQ(page["events"].Size(), c.rows) << c.request;
    EXPECT_TRUE(page["has_more"].GetBool()) << c.request;
  }
  // The upward page ended after id 5. Going on from there gives the row that did not fit, neither
  // skipped nor repeated.
  rapidjson::Document next = Parse(verbs_->OnGetEvents(R"({"after_id":5,"limit":3})"));
  ASSERT_EQ(next["events"].Size(), 1u);
  EXPECT_EQ(next["events"][0]["id"].GetInt64(), 6);
}

TEST_F(Verbs, DeleteAllAndRetention) {
  AddEvents(3);
  CtlContext root;
  Make(false);  // team edition: root needs no reference
  EXPECT_EQ(verbs_->OnDeleteAllEvents("[", root), R"({"ok":false,"code":"E_BAD_REQUEST","error":"invalid JSON"})");
  EXPECT_EQ(verbs_->OnDeleteAllEvents(R"({"cmd":"delete_all_events"})", root), R"({"ok":true,"deleted":3})");
  // Deleting from an empty store is a success with a count of 0, not an error.
  EXPECT_EQ(verbs_->OnDeleteAllEvents(R"({"cmd":"delete_all_events"})", root), R"({"ok":true,"deleted":0})");
  CtlContext user;
  user.uid = 501;
  EXPECT_EQ(verbs_->OnDeleteAllEvents(R"({"cmd":"delete_all_events"})", user),
            R"({"ok":false,"code":"E_AUTH_REQUIRED","error":"auth_ref required for write operations"})");

  writer_->SetLocalRetentionDays(0);  // as a store with none kept: every event stays
  // A longer window deletes nothing and is free to the console user; a
  // shorter one, and the first while every event is kept, needs the right
  // (root of a team installation holds it).
  const char* const kNeedsRight =
      R"({"ok":false,"code":"E_AUTH_REQUIRED","error":"A shorter event retention deletes stored events, so it )"
      R"(needs an administrator's authorization (auth_ref); the current retention stays in force."})";
  // The rows build on each other and must stay in this order: whether a value is shorter depends
  // on what the row before left in force. After 30, the user may go to 90 but not back to 89;
  // after root sets 1, the user's 1000 is longer again and is held to 365. Refused rows change
  // nothing.
  struct RetentionCase {
    const char* request;
    const CtlContext& ctx;
    const char* reply;
  } cases[] = {
      {R"({"days":30})", user, kNeedsRight},
      {R"({"days":30})", root, R"({"ok":true,"days":30,"managed":false})"},
      {R"({"days":90})", user, R"({"ok":true,"days":90,"managed":false})"},
      {R"({"days":89})", user, kNeedsRight},
      {R"({"days":89,"auth_ref":"%%%"})", user,
       R"({"ok":false,"code":"E_BAD_REQUEST","error":"auth_ref is not valid base64"})"},
      {R"({"days":0})", root, R"({"ok":false,"code":"E_BAD_REQUEST","error":"days must be 1 or more"})"},
      {R"({"days":-5})", root, R"({"ok":false,"code":"E_BAD_REQUEST","error":"days must be 1 or more"})"},
      {R"({"days":1})", root, R"({"ok":true,"days":1,"managed":false})"},
      {R"({"days":1000})", user, R"({"ok":true,"days":365,"managed":false})"},
      {R"({"days":"7"})", user, R"x({"ok":false,"code":"E_BAD_REQUEST","error":"days field required (integer)"})x"},
      {"x", user, R"({"ok":false,"code":"E_BAD_REQUEST","error":"invalid JSON"})"},
  };
  for (const RetentionCase& c : cases) {
    EXPECT_EQ(verbs_->OnSetEventRetention(c.request, c.ctx), c.reply) << c.request << " uid " << c.ctx.uid;
  }
  EXPECT_EQ(writer_->EffectiveRetentionDays(), 365);
  // With events in memory only, nothing set would outlive the run: said so,
  // not answered as stored.
  in_memory_ = true;
  EXPECT_EQ(verbs_->OnSetEventRetention(R"({"days":300})", root),
            R"({"ok":false,"code":"E_STORE_ERROR","error":"Events are kept in memory only while the event database )"
            R"(on disk can't be used, so a retention cannot be stored now; the current retention stays in force."})");
  EXPECT_EQ(writer_->EffectiveRetentionDays(), 365);
  in_memory_ = false;
  // An organisation's retention overrides the local one: the request for 3 days is answered with
  // the 30 in force and marked as managed, so the client does not show its own number as applied.
  writer_->SetOrgRetention(30, 0);
  EXPECT_EQ(verbs_->OnSetEventRetention(R"({"days":3})", root), R"({"ok":true,"days":30,"managed":true})");
}

TEST_F(Verbs, OnboardingPickerNoiseAndNetworkState) {
  CtlContext root;
  EXPECT_EQ(verbs_->OnAnalyzeNoise(R"({"cmd":"analyze_noise","domain":"dns"})"),
            R"({"domain":"dns","total":0,"suggestions":[],"truncated":false})");
  // A body that does not parse is not an error for this verb; it falls back to the "file" domain.
  EXPECT_EQ(verbs_->OnAnalyzeNoise("garbage"), R"({"domain":"file","total":0,"suggestions":[],"truncated":false})");

  // Root has no home of interest here, so the handler looks for the console user's instead, and
  // without one it has nobody to answer for. Callers that are not root, as below, do not depend on
  // console_.
  console_.reset();
  EXPECT_EQ(verbs_->OnGetOnboardingInfo("{}", root), R"({"ok":false,"code":"E_NO_CONSOLE_USER","error":"no console user"})");
  CtlContext stranger;
  // A uid expected to have no account on the test machine, unlike 65534 below, which needs an
  // account entry there.
  stranger.uid = 3999999;
  EXPECT_EQ(verbs_->OnGetOnboardingInfo("{}", stranger), R"({"ok":false,"code":"E_NO_HOME","error":"home directory not found"})");
  // A non-root caller gets its own home; a starter that does not parse is "invalid".
  std::ofstream(dir_ + "/starter.json") << "{broken";
  CtlContext nobody;
  nobody.uid = 65534;
  rapidjson::Document info = Parse(verbs_->OnGetOnboardingInfo("{}", nobody));
  ASSERT_TRUE(info.IsObject());
  EXPECT_TRUE(info["ok"].GetBool());
  EXPECT_STREQ(info["starter_status"].GetString(), "invalid");
  EXPECT_TRUE(info["starter"].IsNull());
  EXPECT_EQ(info["suggestions_present"].MemberCount(), 9u);
  console_ = 0;  // root at the console counts as nobody
  EXPECT_EQ(verbs_->OnGetOnboardingInfo("{}", root), R"({"ok":false,"code":"E_NO_CONSOLE_USER","error":"no console user"})");
  // console_ is still 0 here, so this also shows that the edition is checked before the console
  // user.
  Make(false);
  EXPECT_EQ(verbs_->OnGetOnboardingInfo("{}", root), R"({"ok":false,"code":"E_NOT_PERSONAL","error":"Personal edition only"})");

  rapidjson::Document picker = Parse(verbs_->OnListPickableProcesses());
  EXPECT_TRUE(picker["ok"].GetBool());
  EXPECT_TRUE(picker["running"].IsArray());
  EXPECT_EQ(picker["recent"].Size(), 0u);  // no recently-seen buffer

  std::string first = verbs_->OnGetNetworkState();
  std::string second = verbs_->OnGetNetworkState();
  rapidjson::Document a = Parse(first), b = Parse(second);
  // The version grows with each build, even when nothing changed in between, and that is how
  // subscribers tell a newer state from an older one.
  EXPECT_EQ(b["version"].GetUint64(), a["version"].GetUint64() + 1);
  EXPECT_EQ(second.back(), '\n');
}

// The picker names processes by pid and task cookie, as the watched list
// does: a watched process shows as tracked, and a pid that now belongs to
// another process is neither shown as tracked nor accepted for the old one.
TEST_F(Verbs, PickerUsesTheRealTaskCookie) {
  // From here the table is a list under the test's control instead of the machine's real
  // processes. Make has to follow, because it hands the table over.
  procs_ = std::make_shared<mac::ListedProcessTable>();
  auto proc = [](int32_t pid, uint32_t cookie, const char* exe) {
    mac::ProcessFacts f;
    f.pid = pid;
    f.ppid = 1;
    f.uid = f.euid = 501;
    f.task_cookie = cookie;
    f.exe_path = exe;
    return f;
  };
  procs_->Add(proc(4100, 77, "/opt/tools/agentd"));
  procs_->Add(proc(4101, 90, "/opt/tools/helper"));
  procs_->Add(proc(4102, 5, "/opt/tools/other"));
  Make(true);
  // The root has pid 4000, which is not the entry's own pid. That is what makes the picker call a
  // tracked process a "descendant" and show the root's name beside it.
  auto watched = [](uint32_t pid, uint32_t cookie, const char* exe) {
    applist::WatchAppEntry e;
    e.pid = pid;
    e.task_cookie = cookie;
    e.process_path = exe;
    e.canonical_name = "agentd";
    e.ancestor_root = "claude";
    e.root_pid = 4000;
    e.root_task_cookie = 3;
    return e;
  };
  watch_.Add(watched(4100, 77, "/opt/tools/agentd"));
  watch_.Add(watched(4101, 89, "/opt/tools/helper"));  // the pid's previous process

  rapidjson::Document picker = Parse(verbs_->OnListPickableProcesses());
  ASSERT_TRUE(picker["running"].IsArray());
  ASSERT_EQ(picker["running"].Size(), 3u);
  struct Expect {
    uint32_t pid;
    uint32_t cookie;
    bool tracked;
    const char* kind;
  } expected[] = {{4100, 77, true, "descendant"}, {4101, 90, false, ""}, {4102, 5, false, ""}};
  for (rapidjson::SizeType i = 0; i < 3; ++i) {
    const rapidjson::Value& row = picker["running"][i];
    const Expect& want = expected[i];
    EXPECT_EQ(row["pid"].GetUint(), want.pid);
    EXPECT_EQ(row["already_tracked"].GetBool(), want.tracked) << want.pid;
    EXPECT_STREQ(row["tracked_kind"].GetString(), want.kind) << want.pid;
    // The handle carries the cookie of the live process: 90 for pid 4101, not the 89 still in the
    // watched list.
    EXPECT_EQ(row["selection"]["task_cookie"].GetUint(), want.cookie) << want.pid;
  }
  EXPECT_STREQ(picker["running"][0]["tracked_root"].GetString(), "claude");

  // The handle of pid 4102, offered back after the pid went to a new process
  // with the same executable, is stale; for the process it named it is taken.
  rapidjson::StringBuffer handle;
  rapidjson::Writer<rapidjson::StringBuffer> handle_writer(handle);
  picker["running"][2]["selection"].Accept(handle_writer);
  const std::string selection(handle.GetString(), handle.GetSize());
  CtlContext root;
  // The same text is sent twice below. The refused attempt must save nothing, otherwise
  // expected_version 0 would no longer match on the second.
  const std::string add = std::string(R"({"cmd":"set_local_policy","auth_ref":")") + Ref(0) +
                          R"(","expected_version":0,"agent_add":{"selection":)" + selection + R"(},"policy":)" +
                          kEmptyPolicy + "}";
  // Adding a pid that is already listed replaces its entry. Only the cookie changes, from 5 to 6,
  // so a comparison of pid and path alone would wrongly accept the old handle.
  procs_->Add(proc(4102, 6, "/opt/tools/other"));
  EXPECT_EQ(verbs_->OnSetLocalPolicy(add, root),
            R"({"ok":false,"code":"E_AGENT_SELECTION_STALE","error":"agent selection could not be captured"})");
  procs_->Add(proc(4102, 5, "/opt/tools/other"));
  rapidjson::Document taken = Parse(verbs_->OnSetLocalPolicy(add, root));
  EXPECT_TRUE(taken["ok"].GetBool());
}

}  // namespace
