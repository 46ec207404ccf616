// The rule library through a real personal orvaned: verbs on the control
// socket, the catalogue from the fake HTTPS server, the local policy written
// through its admission, the state file beside the event database.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;
using testsupport::RealDaemon;

const char kPath[] = "/api/personal/rule-library-macos";

// The same shape serves the user's rules and the catalogue's. The text ends in a closing brace,
// which a later test relies on to insert more members. Nothing is escaped.
std::string UserRule(const std::string& id, const std::string& path) {
  return R"({"id":")" + id + R"(","path":")" + path +
         R"(","operation":"any","action":"deny","no_event":false,"enabled":true})";
}

// Gives the file rules the ids mine-0, mine-1 and so on, each with its own path; 0 gives an empty
// list.
std::string PolicyText(int user_rules) {
  std::string rules;
  for (int i = 0; i < user_rules; ++i) {
    if (i) rules += ",";
    rules += UserRule("mine-" + std::to_string(i), "/Users/*/mine" + std::to_string(i) + "/**");
  }
  return R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)" + rules +
         R"(],"network_rules":[],"agents":[]})";
}

// Publishes one group of two rules. Passing another second_path changes ck-aws while its id stays
// the same, which is how a test plays a catalogue update.
std::string Catalog(const std::string& second_path = "/Users/*/.aws/**") {
  return R"({"schema":1,"published_at":"2026-12-01T00:00:00Z","groups":[{"key":"cloud-keys","label":"Cloud keys",)"
         R"("list":"file_rules","min_client_version":"1.0.0","rules":[)" +
         UserRule("ck-gcloud", "/Users/*/.config/gcloud/**") + "," + UserRule("ck-aws", second_path) + "]}]}";
}

// A test calls Boot first, which also obtains the authorization that Write sends along. Write
// returns only the immediate reply; for an accepted job the outcome comes from WaitDone, and Job
// cuts out the part to compare.
class RuleLibraryDaemon : public testsupport::FakeHttpsServerSuite {
 protected:
  // `trust_test_ca` false leaves the fake server's certificate unverifiable.
  // `policy`, when given, is the stored local policy instead.
  // `state`, when given, is the rule library's state file as the daemon finds it.
  void Boot(int user_rules, bool trust_test_ca = true, const std::string& policy = "", const std::string& state = "") {
    RealDaemon::Options options;
    options.local_policy = policy.empty() ? PolicyText(user_rules) : policy;
    options.extra_config = "rule_library_url=" + server_->base_url() + kPath + "\n";
    if (trust_test_ca) options.extra_config += "tls_ca_file=" + server_->ca_file() + "\n";
    // The options are passed to the constructor, so they have to be complete by this point.
    daemon_ = std::make_unique<RealDaemon>(options);
    // Written once the daemon object can name its state directory, but before Start, so that the
    // daemon finds the file when it comes up.
    if (!state.empty()) testsupport::WriteFileText(daemon_->state() + "/rule_library.json", state);
    // The authority holds the password that the authorize command below sends on its standard
    // input, so it is started first.
    ASSERT_TRUE(daemon_->StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    testsupport::RunResult authorize = daemon_->Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
    ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
    // The first line of output is the reference that Write puts into auth_ref; without a newline
    // the whole output is taken.
    auth_ = authorize.out.substr(0, authorize.out.find('\n'));
  }
  // extra follows the auth_ref member and needs its own leading comma, as in
  // ,"group":"cloud-keys".
  std::string Write(const std::string& cmd, const std::string& id, const std::string& extra = "") {
    return daemon_->Request(R"({"cmd":")" + cmd + R"(","request_id":")" + id + R"(","auth_ref":")" + auth_ + "\"" +
                            extra + "}\n");
  }
  // Polls rule_library_get for the job until it is done: the last reply.
  std::string WaitDone(const std::string& id) {
    std::string reply;
    // After 20 seconds the loop ends without an error of its own. The last reply is returned as it
    // is, so the caller's comparison fails and can show it.
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      reply = daemon_->Request(R"({"cmd":"rule_library_get","request_id":")" + id + "\"}\n");
      // Done, and the runner free for the next job.
      if (reply.find(R"("state":"done")") != std::string::npos && reply.find(R"("busy":false)") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    return reply;
  }
  // Returns the text from the job member to the end of the reply, which is why expected values
  // also contain "truncated":false and the closing brace. A reply without a job comes back whole,
  // so a failure message shows what was received.
  std::string Job(const std::string& reply) {
    size_t at = reply.find(R"("job":)");
    return at == std::string::npos ? reply : reply.substr(at);
  }
  rapidjson::Document Policy() {
    rapidjson::Document doc;
    doc.Parse(daemon_->Request("{\"cmd\":\"get_local_policy\"}\n").c_str());
    return doc;
  }
  // Reads the raw saved file, so tests can compare the policy byte for byte and notice a rewrite
  // that a parsed comparison would miss.
  std::string PolicyFile() { return testsupport::ReadFileText(daemon_->state() + "/applist_local_policy.json"); }
  std::string StateFile() { return testsupport::ReadFileText(daemon_->state() + "/rule_library.json"); }

  std::unique_ptr<RealDaemon> daemon_;
  std::string auth_;
};

TEST_F(RuleLibraryDaemon, FetchAddsTheGroupFirstAndKeepsStateAcrossRestart) {
  Boot(1);
  // The group and the missing catalogue are not looked at yet: a malformed request id is refused
  // first.
  EXPECT_EQ(Write("rule_library_add", "0123456789ABCDEF", R"(,"group":"cloud-keys")"),
            R"({"ok":false,"error":"bad_request","detail":"request_id must be 16 lowercase hex characters"})");
  // Refused in the reply itself, with no job started, because there is no catalogue to take the
  // group from.
  EXPECT_EQ(Write("rule_library_add", "00000000000000aa", R"(,"group":"cloud-keys")"),
            R"({"ok":false,"error":"no_catalog","detail":"Get the latest rules first."})");
  // Read before the fetch to show below that adding the group is one policy change.
  const int32_t before = Policy()["version"].GetInt();

  server_->Script(kPath, {FakeAnswer(200, Catalog())});
  EXPECT_EQ(Write("rule_library_fetch", "0123456789abcdef"),
            R"({"ok":true,"accepted":true,"request_id":"0123456789abcdef"})");
  std::string reply = WaitDone("0123456789abcdef");
  EXPECT_EQ(Job(reply), R"("job":{"request_id":"0123456789abcdef","state":"done","ok":true,"reason":""},"truncated":false})");
  EXPECT_NE(reply.find(R"("key":"cloud-keys","label":"Cloud keys")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("added":true)"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("unseen_added":["Cloud keys"])"), std::string::npos) << reply;
  // The catalogue download identifies itself to the server with the product, version and platform.
  EXPECT_EQ(server_->Requests(kPath).at(0).Header("user-agent"), "Orvane/1.3.0 (macos)");

  rapidjson::Document policy = Policy();
  // Two rules were added, but the version rises by one: the group is saved in a single write.
  EXPECT_EQ(policy["version"].GetInt(), before + 1);
  // Takes the rule lists from a nested policy object if the reply has one, otherwise from the top
  // level.
  const rapidjson::Value& files = policy["policy"].IsObject() ? policy["policy"]["file_rules"] : policy["file_rules"];
  // The two library rules come first in catalogue order, then the user's rule.
  ASSERT_EQ(files.Size(), 3u);
  EXPECT_STREQ(files[0]["id"].GetString(), "ck-gcloud");
  EXPECT_STREQ(files[0]["vendor_group"].GetString(), "cloud-keys");
  EXPECT_STREQ(files[0]["vendor_group_label"].GetString(), "Cloud keys");
  EXPECT_STREQ(files[1]["id"].GetString(), "ck-aws");
  EXPECT_STREQ(files[2]["id"].GetString(), "mine-0");

  struct stat st{};
  ASSERT_EQ(::stat((daemon_->state() + "/rule_library.json").c_str(), &st), 0);
  // The state file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Failed downloads record their reason and leave the stored catalogue.
  const std::string state_before = StateFile();
  // 35 characters cover the 13 of the member name with its colon and the 22 of the quoted
  // timestamp, so the exact time is compared after each failure.
  const std::string fetched_at = reply.substr(reply.find(R"("fetched_at":)"), 35);
  FakeAnswer big(200, "");
  // One byte more than 512 KiB (524288).
  big.filler_bytes = 524289;
  const std::pair<FakeAnswer, const char*> failures[] = {
      {FakeAnswer(404, "{}"), "no rule library published"},
      {FakeAnswer(302, "", {{"Location", server_->base_url() + "/elsewhere"}}), "unexpected redirect"},
      {big, "too large"},
  };
  int n = 0;
  for (const auto& [answer, reason] : failures) {
    server_->Script(kPath, {answer});
    // Fifteen characters plus one digit make the required 16, and each job gets its own id.
    const std::string id = "00000000000000b" + std::to_string(n++);
    ASSERT_EQ(Write("rule_library_fetch", id), R"({"ok":true,"accepted":true,"request_id":")" + id + "\"}");
    reply = WaitDone(id);
    EXPECT_EQ(Job(reply), R"("job":{"request_id":")" + id + R"(","state":"done","ok":false,"reason":")" + reason + "\"},\"truncated\":false}");
    // The time of the last good download must still be shown.
    EXPECT_NE(reply.find(fetched_at), std::string::npos) << reply;
  }
  // The redirect was reported but not followed.
  EXPECT_TRUE(server_->Requests("/elsewhere").empty());
  std::string state_after = StateFile();
  // Compares only what stands before the processed member, which includes the stored catalogue.
  // The rest of the file may differ, since each failed job records a result.
  auto catalog_of = [](const std::string& text) { return text.substr(0, text.find(R"("processed")")); };
  EXPECT_EQ(catalog_of(state_after), catalog_of(state_before));

  // The mode and the groups survive a restart.
  ASSERT_EQ(Write("rule_library_set_mode", "00000000000000c1", R"(,"mode":"ignore")"),
            R"({"ok":true,"accepted":true,"request_id":"00000000000000c1"})");
  EXPECT_NE(WaitDone("00000000000000c1").find(R"("ok":true,"reason":"")"), std::string::npos);
  // The same daemon object is started again, so it finds its earlier state directory and has to
  // restore the mode and the catalogue from there.
  daemon_->Stop();
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  reply = daemon_->Request("{\"cmd\":\"rule_library_get\"}\n");
  // Searching backwards from position 0 tests that the reply begins with this text.
  EXPECT_EQ(reply.rfind(R"({"ok":true,"mode":"ignore",)", 0), 0u) << reply;
  EXPECT_NE(reply.find(R"("key":"cloud-keys","label":"Cloud keys")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("added":true)"), std::string::npos) << reply;
}

// A fetch that fails in transfer keeps libcurl's reason (here: the
// certificate nobody vouches for) in the job's result and in the log.
TEST_F(RuleLibraryDaemon, AFailedFetchSaysWhyInItsResultAndTheLog) {
  Boot(0, /*trust_test_ca=*/false);
  server_->Script(kPath, {FakeAnswer(200, Catalog())});
  // Accepting the job says nothing about the download; the certificate problem shows only in the
  // job's result.
  ASSERT_EQ(Write("rule_library_fetch", "00000000000000f1"),
            R"({"ok":true,"accepted":true,"request_id":"00000000000000f1"})");
  const std::string job = Job(WaitDone("00000000000000f1"));
  // Compares just the start of libcurl's message, since the wording after it can vary between
  // builds.
  EXPECT_NE(job.find(R"("ok":false,"reason":"network error: SSL certificate problem)"), std::string::npos) << job;
  EXPECT_TRUE(daemon_->WaitForLog(" 00000000000000f1 failed: network error: SSL certificate problem"))
      << daemon_->log();
}

TEST_F(RuleLibraryDaemon, AGroupOverTheListCapacityLeavesThePolicyAsItWas) {
  // 99 rules of the user's plus the group's two make 101, one over the limit of 100 for the file
  // list.
  Boot(99);
  server_->Script(kPath, {FakeAnswer(200, Catalog())});
  const std::string file_before = PolicyFile();
  ASSERT_EQ(Write("rule_library_fetch", "00000000000000d1"),
            R"({"ok":true,"accepted":true,"request_id":"00000000000000d1"})");
  // The download itself worked, so the job is ok and its reason names the group that did not fit.
  // The catalogue is kept, which lets the add below find the group.
  EXPECT_EQ(Job(WaitDone("00000000000000d1")),
            R"("job":{"request_id":"00000000000000d1","state":"done","ok":true,"reason":"Couldn't add Cloud keys: rule limit reached"},"truncated":false})");
  ASSERT_EQ(Write("rule_library_add", "00000000000000d2", R"(,"group":"cloud-keys")"),
            R"({"ok":true,"accepted":true,"request_id":"00000000000000d2"})");
  // Here adding the group was the whole job, so the same lack of room makes it fail.
  EXPECT_EQ(Job(WaitDone("00000000000000d2")),
            R"("job":{"request_id":"00000000000000d2","state":"done","ok":false,"reason":"over_capacity"},"truncated":false})");
  EXPECT_EQ(PolicyFile(), file_before);
}

// The label goes into every rule of its group: one past the policy's bound
// refuses the catalogue. A catalogue whose every text is within bounds but
// whose rules would take the saved policy past what a client can read is
// refused by the policy's admission. Either way the policy stays as it was.
TEST_F(RuleLibraryDaemon, ACatalogueThePolicyCouldNotHoldIsRefusedAndThePolicyKept) {
  // 100 process rules of 8 KB: about 830 KB saved, within the bound.
  std::string process;
  for (int i = 0; i < 100; ++i) {
    if (i) process += ",";
    // The path has 1 + 4095 bytes and the pattern 4096, so each rule carries 8192 bytes of text
    // and 100 rules carry 819200.
    process += R"({"id":"p)" + std::to_string(i) + R"(","app":"/)" + std::string(4095, 'a') + R"(","argv_pattern":")" +
               std::string(4096, 'g') + R"(","action":"deny","enabled":true})";
  }
  Boot(0, true,
       R"({"version":1,"default_action":"log","process_rules":[)" + process +
           R"(],"file_rules":[],"network_rules":[],"agents":[]})");
  const std::string file_before = PolicyFile();
  // A missing file could read as empty text and make the later comparisons pass without proving
  // anything.
  ASSERT_FALSE(file_before.empty());

  std::string rules;
  for (int i = 0; i < 40; ++i) {
    if (i) rules += ",";
    // Adding 1000 keeps the number at four digits, so the 40 paths are distinct and equally long:
    // 1 + 4090 + 4 = 4095 bytes. Together that is 163800 bytes on top of the process rules.
    rules += UserRule("big-" + std::to_string(i), "/" + std::string(4090, 'f') + std::to_string(1000 + i));
  }
  const std::string too_much = R"({"schema":1,"published_at":"2026-12-01T00:00:00Z","groups":[{"key":"big","label":"Big",)"
                               R"("list":"file_rules","min_client_version":"1.0.0","rules":[)" +
                               rules + "]}]}";
  const std::string long_label = R"({"schema":1,"published_at":"2026-12-01T00:00:00Z","groups":[{"key":"wordy","label":")" +
                                 std::string(10240, 'L') +
                                 R"(","list":"file_rules","min_client_version":"1.0.0","rules":[)" +
                                 UserRule("w-1", "/Users/*/.w/**") + "]}]}";
  // The first reason is matched only up to the point where the size would follow; the second is
  // matched in full.
  const std::pair<std::string, std::string> cases[] = {
      {too_much, R"("ok":false,"reason":"the policy is )"},
      {long_label, R"("ok":false,"reason":"group 'wordy' has a label of 10240 bytes; the limit is 256")"},
  };
  int n = 0;
  for (const auto& [catalog, reason] : cases) {
    server_->Script(kPath, {FakeAnswer(200, catalog)});
    const std::string id = "00000000000000b" + std::to_string(n++);
    ASSERT_EQ(Write("rule_library_fetch", id), R"({"ok":true,"accepted":true,"request_id":")" + id + "\"}");
    const std::string job = Job(WaitDone(id));
    // Prints at most 400 characters so that a failure stays readable.
    EXPECT_NE(job.find(reason), std::string::npos) << job.substr(0, 400);
    // Checked after each catalogue, so a change made by the first cannot be hidden by the second.
    EXPECT_EQ(PolicyFile(), file_before);
  }
}

TEST_F(RuleLibraryDaemon, AChangedGroupShowsAndRemovingItKeepsTheUsersRules) {
  Boot(3);
  server_->Script(kPath, {FakeAnswer(200, Catalog())});
  ASSERT_NE(Write("rule_library_fetch", "00000000000000e1").find("accepted"), std::string::npos);
  ASSERT_NE(WaitDone("00000000000000e1").find(R"("ok":true,"reason":"")"), std::string::npos);

  // Same group and ids, but ck-aws now has another path than the copy saved in the policy.
  server_->Script(kPath, {FakeAnswer(200, Catalog("/Users/*/.aws/credentials"))});
  ASSERT_NE(Write("rule_library_fetch", "00000000000000e2").find("accepted"), std::string::npos);
  std::string reply = WaitDone("00000000000000e2");
  // The second fetch does not rewrite the saved rule. It is listed as edited, and target shows the
  // path in the policy, not the newly published one.
  EXPECT_NE(reply.find(R"("added":true,"differs":true,"missing":0,"edited":[{"id":"ck-aws","action":"deny","target":"/Users/*/.aws/**"}])"),
            std::string::npos)
      << reply;

  // The request is accepted; the need for confirmation is found when the job runs and appears in
  // its result.
  EXPECT_EQ(Write("rule_library_remove", "00000000000000e3", R"(,"group":"cloud-keys")"),
            R"({"ok":true,"accepted":true,"request_id":"00000000000000e3"})");
  EXPECT_NE(WaitDone("00000000000000e3").find(R"("ok":false,"reason":"edited_needs_confirm")"), std::string::npos);
  // include_edited is the confirmation, so the differing ck-aws is removed along with the rest of
  // the group.
  Write("rule_library_remove", "00000000000000e4", R"(,"group":"cloud-keys","include_edited":true)");
  EXPECT_NE(WaitDone("00000000000000e4").find(R"("ok":true,"reason":"")"), std::string::npos);
  rapidjson::Document policy = Policy();
  const rapidjson::Value& files = policy["policy"].IsObject() ? policy["policy"]["file_rules"] : policy["file_rules"];
  ASSERT_EQ(files.Size(), 3u);
  // The user's three rules remain in their original order.
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(files[i]["id"].GetString(), "mine-" + std::to_string(i));
}

// The user had chosen "ignore" and removed "Cloud keys"; the state file is
// then cut short. Nothing is taken for it: the reply says it can't be read
// and claims no mode, and nothing that builds on it runs until the user
// chooses a mode again, which keeps the damaged file aside.
TEST_F(RuleLibraryDaemon, AStateThatCannotBeReadIsSaidAndNothingBuildsOnItUntilAModeIsChosen) {
  const std::string chosen = R"({"mode":"ignore","fetched_at":"2026-01-02T03:04:05Z","catalog_raw":"","processed":)"
                             R"(["file_rules/ck-aws","file_rules/ck-gcloud"],"recent_results":[],"unseen_added":[]})";
  // The last 40 characters are the end of the processed array and the two empty lists after it.
  // The cut text stops inside the array, so it is not valid JSON, although the mode near its start
  // could still be read by eye.
  const std::string damaged = chosen.substr(0, chosen.size() - 40);
  Boot(1, true, "", damaged);
  server_->Script(kPath, {FakeAnswer(200, Catalog())});
  const std::string policy_before = PolicyFile();

  const std::string reply = daemon_->Request("{\"cmd\":\"rule_library_get\"}\n");
  EXPECT_EQ(reply.rfind(R"({"ok":true,"state_unreadable":true,"state_error":")", 0), 0u) << reply;
  // The mode must not be rescued from the damaged text.
  EXPECT_EQ(reply.find(R"("mode")"), std::string::npos) << reply;
  // The first pair spells out its type so that the braced list has a type to deduce; the others
  // convert to it.
  for (const auto& [verb, extra] : {std::pair<const char*, const char*>{"rule_library_fetch", ""},
                                    {"rule_library_add", R"(,"group":"cloud-keys")"},
                                    {"rule_library_remove", R"(,"group":"cloud-keys")"}}) {
    EXPECT_EQ(Write(verb, "00000000000000a1", extra).rfind(R"({"ok":false,"error":"state_unreadable",)", 0), 0u)
        << verb;
  }
  // The fetch was refused before a download began.
  EXPECT_TRUE(server_->Requests(kPath).empty());
  EXPECT_EQ(PolicyFile(), policy_before);
  // Neither reading the state nor refusing the verbs may rewrite the damaged file, as it is still
  // needed for the copy kept aside.
  EXPECT_EQ(StateFile(), damaged);

  // The user chooses again: a fresh state with that mode, the damaged file kept.
  ASSERT_NE(Write("rule_library_set_mode", "00000000000000a2", R"(,"mode":"ignore")").find("accepted"),
            std::string::npos);
  EXPECT_NE(WaitDone("00000000000000a2").find(R"("ok":true,"reason":"")"), std::string::npos);
  std::vector<std::string> aside;
  // The end of the kept file's name is not known to the test, so it searches the directory by
  // prefix.
  for (const auto& e : std::filesystem::directory_iterator(daemon_->state())) {
    if (e.path().filename().string().rfind("rule_library.json.unreadable-", 0) == 0) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  // The copy must hold the damaged text unchanged.
  EXPECT_EQ(testsupport::ReadFileText(aside[0]), damaged);
  EXPECT_EQ(StateFile().rfind(R"({"mode":"ignore",)", 0), 0u) << StateFile();

  // Now a fetch runs, as the user chose: nothing added.
  ASSERT_NE(Write("rule_library_fetch", "00000000000000a3").find("accepted"), std::string::npos);
  const std::string fetched = WaitDone("00000000000000a3");
  EXPECT_EQ(fetched.rfind(R"({"ok":true,"mode":"ignore",)", 0), 0u) << fetched;
  EXPECT_NE(fetched.find(R"("ok":true,"reason":"")"), std::string::npos) << fetched;
  // The catalogue is stored and its group can be listed even though the mode keeps the rules out
  // of the policy.
  EXPECT_NE(fetched.find(R"("key":"cloud-keys","label":"Cloud keys")"), std::string::npos) << fetched;
  EXPECT_EQ(PolicyFile(), policy_before);
}

// A daemon stopped between a fetch's policy write and its state write finds
// the fetch recorded in its state at the next start and settles it against
// the policy: its group listed and named in the notice when the policy holds
// its rules, dropped (and said so) when it does not.
TEST_F(RuleLibraryDaemon, AFetchStoppedBetweenItsTwoWritesIsSettledAtTheNextStart) {
  // The catalogue is stored inside the state as a JSON string. The writer produces it with its
  // quotes and escapes, so it can be pasted in as a value below.
  std::string catalog_text;
  {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    const std::string catalog = Catalog();
    w.String(catalog.c_str(), static_cast<rapidjson::SizeType>(catalog.size()));
    catalog_text = buffer.GetString();
  }
  // The top level is the state before the fetch, with no catalogue and nothing processed.
  // pending_fetch carries what the second write would have stored, along with the keys of the
  // inserted rules, which can be looked up in the policy.
  const std::string state =
      R"({"mode":"add_on","fetched_at":"","catalog_raw":"","processed":[],"recent_results":[],"unseen_added":[],)"
      R"("pending_fetch":{"request_id":"00000000000000c7","catalog_raw":)" +
      catalog_text +
      R"(,"fetched_at":"2026-01-02T03:04:05Z","processed":["file_rules/ck-aws","file_rules/ck-gcloud"],)"
      R"("added_labels":["Cloud keys"],"inserted":["file_rules/ck-gcloud","file_rules/ck-aws"]}})";
  const std::string group = R"(,"vendor_group":"cloud-keys","vendor_group_label":"Cloud keys")";
  std::string written = UserRule("ck-gcloud", "/Users/*/.config/gcloud/**");
  std::string aws = UserRule("ck-aws", "/Users/*/.aws/**");
  // size() - 1 is the position of the closing brace, so the group members become the last ones in
  // the rule.
  written.insert(written.size() - 1, group);
  aws.insert(aws.size() - 1, group);
  // The policy as the first write left it: the group's tagged rules at the front, the user's rule
  // after them.
  const std::string landed = R"({"version":2,"default_action":"log","process_rules":[],"file_rules":[)" + written +
                             "," + aws + "," + UserRule("mine-0", "/Users/*/mine0/**") +
                             R"(],"network_rules":[],"agents":[]})";
  struct Case {
    const char* what;
    std::string policy;
    std::string job;
    // Decides the four presence checks below, which must agree: the group is listed, added, named
    // in the notice and dated, or none of these.
    bool listed;
  } cases[] = {
      {"the policy holds its rules", landed, R"("state":"done","ok":true,"reason":"")", true},
      {"the policy does not", PolicyText(1),
       R"("state":"done","ok":false,"reason":"stopped before the rules were saved")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new daemon with the same state text, so only the policy differs.
    Boot(0, true, c.policy, state);
    const std::string policy_before = PolicyFile();
    // Asked once and without polling: the fetch has to be settled by the time the daemon answers.
    // The job is found under the id from the stopped fetch.
    const std::string reply = daemon_->Request(R"({"cmd":"rule_library_get","request_id":"00000000000000c7"})"
                                               "\n");
    EXPECT_NE(reply.find(c.job), std::string::npos) << reply;
    EXPECT_EQ(reply.find(R"("key":"cloud-keys","label":"Cloud keys","description":"","list":"file_rules")") !=
                  std::string::npos,
              c.listed)
        << reply;
    EXPECT_EQ(reply.find(R"("added":true)") != std::string::npos, c.listed) << reply;
    EXPECT_EQ(reply.find(R"("unseen_added":["Cloud keys"])") != std::string::npos, c.listed) << reply;
    EXPECT_EQ(reply.find(R"("fetched_at":"2026-01-02T03:04:05Z")") != std::string::npos, c.listed) << reply;
    // The record goes away in both cases, so a later start does not settle the same fetch again.
    EXPECT_EQ(StateFile().find("pending_fetch"), std::string::npos) << StateFile().substr(0, 300);
    // Settling changes the state only; the rules are neither added nor removed.
    EXPECT_EQ(PolicyFile(), policy_before);
    daemon_->Stop();
  }
}

}  // namespace

namespace {

// In the team edition the verbs still reach the service, which refuses them.
TEST(RuleLibraryTeamDaemon, EveryVerbIsTheOrganisations) {
  // Needs no fake server, because the verbs are refused without a download.
  RealDaemon::Options options;
  options.extra_config = "edition=team\noffline_mode=1\n";
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string managed =
      R"({"ok":false,"error":"managed_by_org","detail":"The rule library is managed by your organization."})";
  for (const char* verb : {"rule_library_get", "rule_library_fetch", "rule_library_add", "rule_library_remove",
                           "rule_library_set_mode", "rule_library_reset_preview", "rule_library_ack_notice"}) {
    // The requests carry no auth_ref, group or mode, yet get the same answer: the edition is
    // decided before those members are checked.
    EXPECT_EQ(daemon.Request(std::string(R"({"cmd":")") + verb + R"(","request_id":"0123456789abcdef"})" + "\n"),
              managed)
        << verb;
  }
}

}  // namespace
