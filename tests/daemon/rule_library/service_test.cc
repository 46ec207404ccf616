// The service with a fake download, clock and policy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "daemon/rule_library/rule_library_service.h"
#include "shared/protocol/ctl_listing.h"
#include "test_hooks.h"
#include "tests/support/files.h"

namespace {

using namespace vantorell;
using namespace vantorell::rule_library_svc;
using namespace std::chrono_literals;

// Drives a RuleLibraryService through its JSON verbs and checks the replies, the state file it
// writes and the rule lists it changes. The fixture builds the dependencies as callbacks onto
// shared fakes, so a test picks the download result, the policy version and the conflicts before
// it sends a request. Fetch, add and mode changes are jobs: the verb answers at once and Await
// polls HandleGet until the result is there. A test sets its fakes before the request or after
// Await returns, while no job is running. The later tests plant or read the state file directly,
// to cover restarts and interrupted work.
const char kCatalog[] =
    R"({"schema":1,"groups":[{"key":"g","label":"G","list":"file_rules","min_client_version":"1.0.0",)"
    R"("rules":[{"id":"g1","path":"/g1","action":"deny"}]}]})";

// Stands in for the outside world on both sides: the callbacks use it from the service's jobs, the
// test body from its own thread. The callbacks hold the mutex; test bodies touch the fields
// without it, so they must do so while no job runs.
struct Fakes {
  std::mutex mu;
  rule_library::Lists lists;
  // Bumped by each successful apply. A plan made from version 1 can be written while this is still
  // 1; the write makes it 2, and a second write that still expects 1 is told of a conflict.
  int32_t version = 1;
  int writes = 0;
  int conflicts = 0;  // answers left to give as conflicts
  CatalogFetchStatus status = CatalogFetchStatus::kOk;
  std::string body = kCatalog;
  std::vector<std::string> log;
};

class Service : public ::testing::Test {
 protected:
  RuleLibraryDeps Deps(bool personal = true) {
    RuleLibraryDeps deps;
    deps.state_path = dir_.path() + "/rule_library.json";
    deps.hooks = rltest::Hooks();
    deps.is_personal = [personal] { return personal; };
    // The callbacks capture this pointer and not a copy, so a test can change the fakes after the
    // service is built. The service must therefore be gone before the fixture is.
    Fakes* f = &fakes_;
    deps.read_policy = [f](rule_library::Lists& lists, int32_t& version, std::string&) {
      std::lock_guard<std::mutex> lock(f->mu);
      lists = f->lists;
      version = f->version;
      return true;
    };
    // Compare-and-write under a single lock: the lists are replaced when the caller's version is
    // still current, otherwise nothing changes and the caller has to read again.
    deps.apply_policy = [f](const rule_library::Lists& lists, int32_t expected) {
      std::lock_guard<std::mutex> lock(f->mu);
      // The success path returns this untouched, so a default PolicyWriteResult has to mean that
      // the write went through.
      PolicyWriteResult result;
      if (f->conflicts > 0 || expected != f->version) {
        --f->conflicts;
        result.status = PolicyWriteResult::kConflict;
        return result;
      }
      f->lists = lists;
      ++f->version;
      ++f->writes;
      return result;
    };
    deps.fetch_catalog = [f](const CatalogFetchOptions& options, std::string& body, std::string&) {
      // Pins the limits the service asks for. The fake does not enforce them; a test that wants an
      // oversized download sets kTooLarge instead.
      EXPECT_EQ(options.max_bytes, 524288u);
      EXPECT_EQ(options.timeout_s, 10);
      std::lock_guard<std::mutex> lock(f->mu);
      if (f->status == CatalogFetchStatus::kOk) body = f->body;
      return f->status;
    };
    // A fixed time lets tests compare fetched_at exactly.
    deps.now_utc = [] { return std::string("2026-01-31T09:05:00Z"); };
    deps.log = [f](const std::string& line) {
      std::lock_guard<std::mutex> lock(f->mu);
      f->log.push_back(line);
    };
    return deps;
  }
  // Returns the tail of the reply from "job" on, so a test can compare a result without the groups
  // and mode before it. After 10 seconds it returns the last reply as it stands, and the caller's
  // comparison then fails. A reply with no "job" field makes substr throw, as find gives npos.
  static std::string Await(RuleLibraryService& service, const std::string& id) {
    std::string reply;
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      reply = service.HandleGet(R"({"request_id":")" + id + "\"}");
      // Done, and the runner free for the next job.
      if (reply.find(R"("state":"done")") != std::string::npos && reply.find(R"("busy":false)") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    return reply.substr(reply.find(R"("job":)"));
  }

  testsupport::TempDir dir_;
  Fakes fakes_;
};

TEST_F(Service, FetchCommitsAtOnceAndAFailedFetchKeepsTheCatalogue) {
  // The user's own rule is in the list first, so finding g1 at index 0 afterwards shows that
  // library rules go in ahead of it.
  fakes_.lists.file_rules = {rltest::MakeRule("mine", "/mine")};
  RuleLibraryService service(Deps());
  service.Load();
  EXPECT_EQ(service.HandleFetch(R"({"request_id":"000000000000000a"})"),
            R"({"ok":true,"accepted":true,"request_id":"000000000000000a"})");
  EXPECT_EQ(Await(service, "000000000000000a"),
            R"("job":{"request_id":"000000000000000a","state":"done","ok":true,"reason":""},"truncated":false})");
  // The id stays used after its job is done: a repeat is refused, not run again or answered with
  // the old result.
  EXPECT_EQ(service.HandleFetch(R"({"request_id":"000000000000000a"})"),
            R"({"ok":false,"error":"duplicate_request","detail":"This request was already handled."})");
  RuleLibraryService::Snapshot after = service.TakeSnapshot();
  EXPECT_TRUE(after.has_catalog);
  EXPECT_EQ(after.state.fetched_at, "2026-01-31T09:05:00Z");
  EXPECT_EQ(after.state.unseen_added, std::vector<std::string>{"G"});
  EXPECT_EQ(fakes_.lists.file_rules.at(0).id, "g1");
  struct stat st{};
  ASSERT_EQ(::stat((dir_.path() + "/rule_library.json").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fakes_.status = CatalogFetchStatus::kTooLarge;
  service.HandleFetch(R"({"request_id":"000000000000000b"})");
  EXPECT_EQ(Await(service, "000000000000000b"),
            R"("job":{"request_id":"000000000000000b","state":"done","ok":false,"reason":"too large"},"truncated":false})");
  EXPECT_EQ(service.TakeSnapshot().state.catalog_raw, kCatalog);

  // A user edit between read and write: one more read and plan, then give up.
  fakes_.conflicts = 2;
  // The first fetch already put g1 in the list. Emptying it gives the add something to write, so
  // that it reaches apply_policy. The first attempt uses up one conflict and the retry the other,
  // and the job then ends with the reason below.
  fakes_.lists.file_rules.clear();
  service.HandleAdd(R"({"request_id":"000000000000000c","group":"g"})");
  EXPECT_EQ(Await(service, "000000000000000c"),
            R"("job":{"request_id":"000000000000000c","state":"done","ok":false,"reason":"Rules changed, try again."},"truncated":false})");
  EXPECT_EQ(service.HandleAckNotice("{}"), R"({"ok":true})");
  EXPECT_TRUE(service.TakeSnapshot().state.unseen_added.empty());
}

TEST_F(Service, VerbsRefuseBadRequestsAndTheTeamEdition) {
  RuleLibraryService service(Deps());
  service.Load();
  // The replies are computed while the array is built, in order, against one service that has no
  // state file and no catalogue. The last case shows that HandleGet answers text that isn't JSON
  // with the full listing, while a request_id of the wrong type is refused.
  struct Case {
    std::string reply, expected;
  } cases[] = {
      {service.HandleAdd("nope"), R"({"ok":false,"error":"bad_request","detail":"request is not a JSON object"})"},
      {service.HandleAdd(R"({"group":"g"})"),
       R"({"ok":false,"error":"bad_request","detail":"request_id must be 16 lowercase hex characters"})"},
      {service.HandleGet(R"({"request_id":7})"),
       R"({"ok":false,"error":"bad_request","detail":"request_id must be 16 lowercase hex characters"})"},
      {service.HandleAdd(R"({"request_id":"0000000000000001"})"),
       R"({"ok":false,"error":"bad_request","detail":"invalid group key"})"},
      {service.HandleRemove(R"({"request_id":"0000000000000001","group":"g","include_edited":"yes"})"),
       R"({"ok":false,"error":"bad_request","detail":"include_edited must be a boolean"})"},
      {service.HandleSetMode(R"({"request_id":"0000000000000001","mode":"on"})"),
       R"({"ok":false,"error":"bad_request","detail":"mode must be add_on, add_off or ignore"})"},
      {service.HandleResetPreview(R"({"group":"g"})"),
       R"({"ok":false,"error":"no_catalog","detail":"Get the latest rules first."})"},
      {service.HandleGet("nope"),
       R"({"ok":true,"mode":"add_on","fetched_at":"","groups":[],"unseen_added":[],"busy":false,"truncated":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reply, c.expected);
  // Never loaded, and "{}" has no request_id, yet the reply is managed_by_org: the edition is
  // checked before the request is.
  RuleLibraryService team(Deps(false));
  for (const std::string& reply : {team.HandleGet("{}"), team.HandleFetch("{}"), team.HandleAckNotice("{}")}) {
    EXPECT_EQ(reply, R"({"ok":false,"error":"managed_by_org","detail":"The rule library is managed by your organization."})");
  }
}

// A failed fetch's reason can quote what the catalogue sent at any length:
// it is kept, in the state file as in the reply, cut to the listed-text
// limit, so a hostile catalogue cannot grow the file.
TEST_F(Service, AFailedFetchStoresItsReasonCutAsTheReplyShowsIt) {
  namespace limits = orvane::protocol;
  // Used twice in each catalogue, this makes about 240,000 bytes, which still fits the 524288 the
  // service asks for. The length thus reaches the parser's error text and not the download limit.
  const std::string huge(120000, 'i');
  auto rule = [](const std::string& id) { return R"({"id":")" + id + R"(","path":"/p","action":"deny"})"; };
  auto group = [](const std::string& rules) {
    return R"({"schema":1,"groups":[{"key":"g","label":"G","list":"file_rules","min_client_version":"1.0.0",)"
           R"("rules":[)" + rules + "]}]}";
  };
  struct Case {
    const char* name;
    std::string catalog;
    std::string reason_start;
  } cases[] = {
      {"a duplicated rule id", group(rule(huge) + "," + rule(huge)), "duplicate rule id '" + huge.substr(0, 64)},
      {"a duplicated key", R"({"schema":1,")" + huge + R"(":1,")" + huge + R"(":2})", "duplicate key '" + huge.substr(0, 64)},
  };
  RuleLibraryService service(Deps());
  service.Load();
  int n = 0;
  size_t file_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.body = c.catalog;
    // Fifteen characters and one digit make the 16 that a request_id needs, so this form serves at
    // most ten cases.
    const std::string id = "00000000000000f" + std::to_string(n++);
    service.HandleFetch(R"({"request_id":")" + id + R"("})");
    const std::string job = Await(service, id);
    // The newest result is at the back of the list.
    const std::string stored = service.TakeSnapshot().state.recent_results.back().reason;
    EXPECT_EQ(stored.rfind(c.reason_start, 0), 0u) << stored.substr(0, 100);
    // The limit counts the cut marker too: text and marker together fill it exactly.
    EXPECT_EQ(stored.size(), limits::kMaxListedTextBytes);
    EXPECT_TRUE(stored.ends_with(limits::kCutMarker));
    EXPECT_NE(job.find(R"("reason":")" + stored + R"(")"), std::string::npos) << "the reply shows what is stored";
    const size_t file = testsupport::ReadFileText(dir_.path() + "/rule_library.json").size();
    // Starting from 0, the first pass bounds the whole file and the second bounds what one more
    // failure adds. The 256 bytes leave room for the JSON around the reason.
    EXPECT_LT(file, file_before + limits::kMaxListedTextBytes + 256) << "the file grew with the catalogue";
    file_before = file;
  }
}

// A state file that can't be read is never replaced by a lesser state in
// memory nor taken for one: the reply claims no mode, every job that builds
// on the state is refused, and choosing a mode starts a fresh state with the
// file kept aside.
TEST_F(Service, AStateFileThatCannotBeReadIsSaidAndKeptAsideWhenAModeIsChosen) {
  const std::string path = dir_.path() + "/rule_library.json";
  // Well-formed JSON with a wrong type in one field. The mode "ignore" could be read on its own,
  // but the listing must not report it, since the state is taken as a whole or not at all.
  const std::string corrupt = R"({"mode":"ignore","processed":["file_rules/g1"],"recent_results":7})";
  testsupport::WriteFileText(path, corrupt);
  RuleLibraryService service(Deps());
  service.Load();
  ASSERT_EQ(fakes_.log.size(), 1u);
  EXPECT_NE(fakes_.log[0].find("can't be read ('recent_results' must be an array)"), std::string::npos)
      << fakes_.log[0];
  EXPECT_EQ(service.HandleGet("{}"),
            R"({"ok":true,"state_unreadable":true,"state_error":"'recent_results' must be an array","fetched_at":"",)"
            R"("groups":[],"unseen_added":[],"busy":false,"truncated":false})");
  const std::string refused =
      R"({"ok":false,"error":"state_unreadable","detail":"The rule library's saved choices can't be read ('recent_results' )"
      R"(must be an array). Choose what happens to new groups to start again."})";
  EXPECT_EQ(service.HandleFetch(R"({"request_id":"0000000000000001"})"), refused);
  EXPECT_EQ(service.HandleAdd(R"({"request_id":"0000000000000001","group":"g"})"), refused);
  EXPECT_EQ(service.HandleRemove(R"({"request_id":"0000000000000001","group":"g"})"), refused);
  EXPECT_EQ(service.HandleResetPreview(R"({"group":"g"})"), refused);
  // Acknowledging still succeeds, but it must not save anything: the next check wants the file
  // byte for byte as planted.
  EXPECT_EQ(service.HandleAckNotice("{}"), R"({"ok":true})");
  EXPECT_EQ(testsupport::ReadFileText(path), corrupt);
  EXPECT_EQ(fakes_.writes, 0);

  service.HandleSetMode(R"({"request_id":"0000000000000002","mode":"add_off"})");
  EXPECT_NE(Await(service, "0000000000000002").find(R"("ok":true)"), std::string::npos);
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    // The part of the name after the dash is left open, so the match is on the prefix.
    if (e.path().filename().string().rfind("rule_library.json.unreadable-", 0) == 0) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testsupport::ReadFileText(aside[0]), corrupt);
  // The empty "processed" shows a truly fresh state: "file_rules/g1" from the unreadable file is
  // not carried over.
  EXPECT_EQ(
      testsupport::ReadFileText(path).rfind(R"({"mode":"add_off","fetched_at":"","catalog_raw":"","processed":[],)", 0),
      0u);
  EXPECT_EQ(service.HandleGet("{}").rfind(R"({"ok":true,"mode":"add_off",)", 0), 0u);
  service.HandleFetch(R"({"request_id":"0000000000000003"})");
  EXPECT_NE(Await(service, "0000000000000003").find(R"("ok":true)"), std::string::npos);
}

// A fetch that changes the policy records itself in the state file before
// the policy is written, and the state written after clears it, whether the
// write went through or was refused.
TEST_F(Service, AFetchIsRecordedInTheStateBeforeItWritesThePolicy) {
  RuleLibraryDeps deps = Deps();
  // Copied because deps is moved into the service below, while the callback and the checks still
  // need the path.
  const std::string path = deps.state_path;
  std::string at_write;
  auto apply = deps.apply_policy;
  bool refuse = false;
  // Wraps the fixture's fake to capture the state file at the moment of the policy write. The
  // captured locals are declared before the service, so they outlive it.
  deps.apply_policy = [&](const rule_library::Lists& lists, int32_t expected) {
    at_write = testsupport::ReadFileText(path);
    if (!refuse) return apply(lists, expected);
    PolicyWriteResult failed;
    failed.status = PolicyWriteResult::kFailed;
    failed.message = "refused";
    return failed;
  };
  RuleLibraryService service(std::move(deps));
  service.Load();
  // The refused pass has to come first. It leaves the lists empty, so the second fetch still has
  // g1 to insert; after a completed write the rule would already be there.
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "the write refused" : "the write done");
    refuse = refused;
    const std::string id = refused ? "00000000000000e1" : "00000000000000e2";
    service.HandleFetch(R"({"request_id":")" + id + R"("})");
    EXPECT_NE(Await(service, id).find(refused ? R"("ok":false,"reason":"refused")" : R"("ok":true)"),
              std::string::npos);
    EXPECT_NE(at_write.find(R"("pending_fetch":{"request_id":")" + id + R"(","catalog_raw":)"), std::string::npos)
        << at_write;
    // The closing brace is part of the match: "inserted" is the last field of the record.
    EXPECT_NE(at_write.find(R"("added_labels":["G"],"inserted":["file_rules/g1"]})"), std::string::npos) << at_write;
    EXPECT_EQ(testsupport::ReadFileText(path).find("pending_fetch"), std::string::npos);
    EXPECT_FALSE(service.TakeSnapshot().state.pending_fetch);
  }
  EXPECT_EQ(fakes_.lists.file_rules.at(0).id, "g1");
}

// At start a recorded fetch is settled against the policy; while the policy
// can't be read it stays recorded for a later start.
TEST_F(Service, ARecordedFetchIsSettledAgainstThePolicyAtLoad) {
  rule_library::State recorded;
  // The values go in by position, so their order must follow the type's. The last two braces are
  // the added labels and the inserted rules.
  recorded.pending_fetch = rule_library::PendingFetch{"00000000000000f9", kCatalog, "2026-01-02T03:04:05Z",
                                                      {"file_rules/g1"},  {"G"},    {"file_rules/g1"}};
  const std::string state_text = rule_library::SerializeState(recorded);
  struct Case {
    const char* what;
    bool holds;
    bool readable;
  } cases[] = {{"held", true, true}, {"not held", false, true}, {"policy unreadable", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Planted again for each case, because a load that settles the record rewrites the file.
    testsupport::WriteFileText(dir_.path() + "/rule_library.json", state_text);
    fakes_.lists.file_rules.clear();
    // Finding g1 in the policy is the evidence that the interrupted write went through. The load
    // then takes over the recorded catalogue, marks G as unseen and records success. Without g1 it
    // records a failure and no catalogue.
    if (c.holds) fakes_.lists.file_rules = {rltest::MakeRule("g1", "/g1")};
    RuleLibraryDeps deps = Deps();
    if (!c.readable) {
      deps.read_policy = [](rule_library::Lists&, int32_t&, std::string& error) {
        error = "The saved rules can't be read.";
        return false;
      };
    }
    RuleLibraryService service(std::move(deps));
    service.Load();
    const RuleLibraryService::Snapshot loaded = service.TakeSnapshot();
    EXPECT_EQ(loaded.state.pending_fetch.has_value(), !c.readable);
    EXPECT_EQ(loaded.has_catalog, c.holds && c.readable);
    EXPECT_EQ(loaded.state.unseen_added,
              c.holds && c.readable ? std::vector<std::string>{"G"} : std::vector<std::string>{});
    const std::optional<rule_library::ResultEntry> result = rule_library::FindResult(loaded.state, "00000000000000f9");
    // While the policy can't be read, there must be no result at all: either answer would be a
    // guess, and the record stays in the file.
    ASSERT_EQ(result.has_value(), c.readable);
    if (result) {
      EXPECT_EQ(result->ok, c.holds);
    }
    EXPECT_EQ(testsupport::ReadFileText(dir_.path() + "/rule_library.json").find("pending_fetch") != std::string::npos,
              !c.readable);
  }
}

// Ending the service from its own worker (here, from the log line of a
// failed job) neither deadlocks nor ends the process, and the completion in
// hand still finishes.
TEST_F(Service, CanBeDestroyedFromItsOwnWorker) {
  fakes_.status = CatalogFetchStatus::kNotFound;
  RuleLibraryDeps deps = Deps();
  RuleLibraryService* service = nullptr;
  std::promise<void> destroyed;
  // The service pointer is captured by reference because the object doesn't exist yet. The
  // callback uses its captures again after the delete, so the running job must keep the callback
  // alive without the service. One line containing "failed" is expected; a second would delete
  // twice.
  deps.log = [&service, &destroyed](const std::string& line) {
    if (line.find("failed") == std::string::npos) return;
    delete service;
    destroyed.set_value();
  };
  service = new RuleLibraryService(std::move(deps));
  service->Load();
  ASSERT_NE(service->HandleFetch(R"({"request_id":"0000000000000003"})").find("accepted"), std::string::npos);
  // Taking the future after the worker may have set the promise is fine: the shared state keeps
  // the value.
  auto future = destroyed.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  // The completion wrote its result after the service was gone.
  for (auto end = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < end &&
       testsupport::ReadFileText(dir_.path() + "/rule_library.json").find("0000000000000003") == std::string::npos;) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_NE(testsupport::ReadFileText(dir_.path() + "/rule_library.json").find("no rule library published"),
            std::string::npos);
}

}  // namespace
