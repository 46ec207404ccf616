// Every reply that lists what the system produced stays within what its
// readers take, with the largest input the real daemon accepts: texts at the
// system's path limit made of control characters (each written as six bytes
// in JSON), events, processes and mounts enough to pass the cap many times
// over. Each reply is read through the control tool's reader and the
// application's client; both must take it whole and it must say what it left
// out.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/RuleLibraryClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "ctl/ctl_transport.h"
#include "shared/protocol/ctl_limits.h"
#include "shared/protocol/policy_limits.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/long_path_processes.h"
#include "tests/support/real_daemon.h"
#include "tests/support/unix_socket.h"

namespace vantorell::menu {
namespace {

using namespace std::chrono_literals;

constexpr size_t kCap = orvane::protocol::kMaxReplyBytes;
namespace limits = orvane::protocol;
// How many processes, mounts and files of each folder the fixture makes:
// each row of a listing reply is over 20 KB, so these pass the cap.
constexpr int kProcesses = 48;
constexpr const char* kToolName = "vtreplysize";
constexpr int kMounts = 48;
constexpr int kNoiseFolders = 3;
constexpr int kNoiseFilesPerFolder = 220;

using testsupport::ControlCharacters;
using testsupport::DeepFolder;

// A JSON string of `n` control characters, for an injected line.
std::string ControlsJson(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "\\u0001";
  return out;
}

// The reply as orvanectl's reader takes it: 0 whole, 1 over its cap, 2 error.
int ReadThroughOrvanectl(const std::string& socket, const std::string& request, std::string& reply) {
  const char* stage = nullptr;
  const int fd = ctl_main::ConnectUnixSocket(socket, &stage);
  if (fd < 0) return 2;
  int err = 0;
  int rc = ctl_main::SendRequest(fd, request + "\n", err);
  if (rc == 0) rc = ctl_main::RecvResponse(fd, reply, ctl_main::kReplyLimit, err);
  ::close(fd);
  return rc;
}

// The largest status reply the daemon writes (kept equal to the daemon's by
// its own test) is read whole by the control tool's reader and by the
// application, which takes every value from it.
TEST(StatusReplySize, TheLargestStatusIsReadWhole) {
  std::string largest = testsupport::ReadFileText(std::string(ORVANE_TEST_DATA) + "/status_largest.json");
  ASSERT_FALSE(largest.empty());
  testsupport::TempDir dir;
  const std::string socket = dir.path() + "/ctl.sock";
  testsupport::FakeServer server(socket, [&](int fd, const std::string&) {
    testsupport::WriteAllFd(fd, largest);
  });
  std::string reply;
  ASSERT_EQ(ReadThroughOrvanectl(socket, R"({"cmd":"status"})", reply), 0);
  EXPECT_EQ(reply, largest);

  const DaemonStatus status = DaemonStatus::decodeReply(CtlClient(socket).send(CtlRequest{"status", {}}));
  EXPECT_EQ(status.daemonEpochNs, std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(status.eventStoreStatus.has_value());
  EXPECT_TRUE(status.eventStoreStatus->ends_with("\u2026"));
  EXPECT_EQ(status.eventRetentionManaged, true);
  EXPECT_EQ(status.enforcementActive, false);
}

class ReplySizes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new testsupport::TempDir();
    const std::string base = scratch_->path();

    // Processes run from an executable at a path near the system's limit,
    // named as an AI tool this daemon's policy lists, so each is also a
    // watched process.
    processes_ = new testsupport::LongPathProcesses(base, kToolName, kProcesses);
    ASSERT_TRUE(processes_->started());

    // Mount points near the path limit: the daemon runs in a mount namespace
    // of its own with a tmpfs on each.
    const std::string mounts = base + "/mounts.txt";
    {
      std::ofstream list(mounts, std::ios::binary);
      const std::string deep = DeepFolder(base + "/mnt", 3800);
      ASSERT_FALSE(deep.empty());
      for (int i = 0; i < kMounts; ++i) {
        const std::string point = deep + "/" + ControlCharacters(40) + std::to_string(i);
        ASSERT_EQ(::mkdir(point.c_str(), 0755), 0);
        list << point << "\n";
      }
    }
    const std::string wrapper = base + "/orvaned-in-mount-namespace";
    {
      std::ofstream script(wrapper);
      script << "#!/bin/sh\n"
             << "exec /usr/bin/unshare -m --propagation private /bin/sh -c "
             << "'while IFS= read -r d; do /usr/bin/mount -t tmpfs sent \"$d\" || exit 97; done < \"$1\"; "
             << "shift; exec \"$@\"' sh '" << mounts << "' '" << testsupport::OrvanedPath() << "' \"$@\"\n";
    }
    ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);

    testsupport::RealDaemon::Options options;
    options.local_policy =
        R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],)"
        R"("agents":[{"name":")" + std::string(kToolName) + R"(","display_name":"Probe","enabled":true,"block":false}]})";
    options.binary = wrapper;
    daemon_ = new testsupport::RealDaemon(options);
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();

    // Each process is told to the daemon as an AI tool's start.
    for (pid_t pid : processes_->pids()) daemon_->Inject(processes_->StartEvent(pid));

    // Opens no rule matches, in three folders, each file named with
    // control characters up to the path limit: noise for analyze_noise and
    // the newest events of diag.
    const std::string agent =
        R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";
    daemon_->Inject(R"({"type":"AUTH_EXEC","process":)" + agent + R"(,"target":)" + agent + R"(,"args":["claude"]})");
    for (int folder = 0; folder < kNoiseFolders; ++folder) {
      for (int file = 0; file < kNoiseFilesPerFolder; ++file) {
        const std::string path = "/work/noise/src/project" + std::to_string(folder) + "/" + std::to_string(file) +
                                 ControlsJson(4000);
        daemon_->Inject(R"({"type":"AUTH_OPEN","fflag":1,"process":)" + agent + R"(,"file":")" + path + R"("})");
      }
    }
    constexpr int64_t want = kNoiseFolders * kNoiseFilesPerFolder;
    ASSERT_TRUE(testsupport::PollUntil(
        [] {
          rapidjson::Document doc;
          doc.Parse(daemon_->Request(R"({"cmd":"analyze_noise","domain":"file"})").c_str());
          return doc.IsObject() && doc.HasMember("total") && doc["total"].IsInt64() &&
                 doc["total"].GetInt64() >= want;
        },
        30s, 20ms))
        << "fewer than " << want << " events stored\n"
        << daemon_->log();
  }

  static void TearDownTestSuite() {
    delete processes_;
    processes_ = nullptr;
    delete daemon_;
    daemon_ = nullptr;
    delete scratch_;
    scratch_ = nullptr;
  }

  void SetUp() override { ::setenv("VANTORELL_ROOT", daemon_->root().c_str(), 1); }
  void TearDown() override { ::unsetenv("VANTORELL_ROOT"); }

  static testsupport::TempDir* scratch_;
  static testsupport::RealDaemon* daemon_;
  static testsupport::LongPathProcesses* processes_;
};

testsupport::TempDir* ReplySizes::scratch_ = nullptr;
testsupport::RealDaemon* ReplySizes::daemon_ = nullptr;
testsupport::LongPathProcesses* ReplySizes::processes_ = nullptr;

struct Row {
  const char* name;
  std::string request;                                    // one request line
  const char* cut_flag;                                   // the member that says what was left out
  std::function<void(const rapidjson::Document&)> check;  // what the reply still carries
};

size_t ArraySize(const rapidjson::Document& doc, const char* key) {
  return doc.HasMember(key) && doc[key].IsArray() ? doc[key].Size() : 0;
}

TEST_F(ReplySizes, EveryListingReplyFitsItsReadersAndSaysWhatItLeftOut) {
  // A domain as long as the largest request allows: it may be echoed only in part.
  const std::string request_head = R"({"cmd":"analyze_noise","domain":")";
  const std::string long_domain(orvane::protocol::kMaxRequestBytes - request_head.size() - 3, 'x');

  const std::vector<Row> rows = {
      {"diag", R"({"cmd":"diag"})", "truncated",
       [](const rapidjson::Document& d) { EXPECT_GT(ArraySize(d, "recent_events"), 0u); }},
      // Cut samples are enough here: every folder is still suggested.
      {"analyze_noise", R"({"cmd":"analyze_noise","domain":"file"})", nullptr,
       [](const rapidjson::Document& d) {
         EXPECT_EQ(d["total"].GetInt64(), kNoiseFolders * kNoiseFilesPerFolder);
         ASSERT_EQ(ArraySize(d, "suggestions"), static_cast<size_t>(kNoiseFolders));
         const auto& sample = d["suggestions"][0]["sample_paths"][0];
         EXPECT_TRUE(std::string(sample.GetString(), sample.GetStringLength()).ends_with("[TRUNCATED]"));
       }},
      {"analyze_noise (unknown domain)", request_head + long_domain + "\"}", nullptr,
       [](const rapidjson::Document& d) {
         EXPECT_LT(d["domain"].GetStringLength(), 100u);
         EXPECT_EQ(d["total"].GetInt64(), 0);
       }},
      {"list_pickable_processes", R"({"cmd":"list_pickable_processes"})", "truncated",
       [](const rapidjson::Document& d) { EXPECT_GT(ArraySize(d, "running"), 0u); }},
      {"get_watch_applist", R"({"cmd":"get_watch_applist"})", "truncated",
       [](const rapidjson::Document& d) { EXPECT_GT(ArraySize(d, "entries"), 0u); }},
      {"get_volumes", R"({"cmd":"get_volumes"})", "truncated",
       [](const rapidjson::Document& d) { EXPECT_GT(ArraySize(d, "mounts"), 0u); }},
  };

  CtlClient client(CtlClient::defaultSocketPath());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string reply;
    const int read = ReadThroughOrvanectl(daemon_->ctl_socket(), row.request, reply);
    EXPECT_EQ(read, 0) << "orvanectl's reader refused a reply of at least " << reply.size() << " bytes";
    EXPECT_LE(reply.size(), kCap);
    rapidjson::Document doc;
    doc.Parse(reply.c_str(), reply.size());
    if (read == 0 && doc.IsObject()) {
      if (row.cut_flag) {
        EXPECT_TRUE(doc.HasMember(row.cut_flag) && doc[row.cut_flag].IsBool() && doc[row.cut_flag].GetBool())
            << reply.substr(0, 300);
      }
      row.check(doc);
    } else {
      ADD_FAILURE() << "not a JSON object: " << reply.substr(0, 300);
    }

    // The application's client takes the same reply.
    rapidjson::Document request;
    request.Parse(row.request.c_str());
    std::optional<std::map<std::string, AnyCodable>> extras;
    if (request.HasMember("domain")) {
      extras.emplace();
      extras->emplace("domain",
                      AnyCodable(std::string(request["domain"].GetString(), request["domain"].GetStringLength())));
    }
    std::string app_reply;
    EXPECT_NO_THROW(app_reply = client.send(CtlRequest{request["cmd"].GetString(), extras}));
    EXPECT_LE(app_reply.size(), kCap);
  }

  // The records the application decodes keep the flag.
  EXPECT_NO_THROW({
    EXPECT_TRUE(client.listPickableProcesses().truncated);
    EXPECT_EQ(client.analyzeNoise("file").suggestions.size(), static_cast<size_t>(kNoiseFolders));
  });
}

// The rule library's replies with the largest catalogue it takes, fetched
// twice: every group labelled at the label limit with control characters,
// every rule of it carrying the label into the policy, and the policy near
// its bound. The labels of added groups the user has not seen yet stay a
// bounded list across fetches; the reply says when older ones were dropped.
class RuleLibraryReplySizes : public testsupport::FakeHttpsServerSuite {
 protected:
  static constexpr char kPath[] = "/api/personal/rule-library-macos";
  // The daemon's cap on a downloaded catalogue.
  static constexpr size_t kCatalogCap = 524288;
  static constexpr int kGroups = 100;

  void SetUp() override {
    FakeHttpsServerSuite::SetUp();
    if (HasFatalFailure()) return;
    testsupport::RealDaemon::Options options;
    options.local_policy =
        R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[]})";
    options.extra_config =
        "rule_library_url=" + server_->base_url() + kPath + "\ntls_ca_file=" + server_->ca_file() + "\n";
    daemon_ = std::make_unique<testsupport::RealDaemon>(options);
    ASSERT_TRUE(daemon_->StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    testsupport::RunResult authorize = daemon_->Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
    ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
    auth_ = authorize.out.substr(0, authorize.out.find('\n'));
  }

  // Fetch `round`'s catalogue: kGroups groups of one rule each,
  // the first group's description filling it to just under the cap.
  // `republished` changes the first group's rule, so the user's copy differs.
  static std::string Catalog(int round, bool republished) {
    // Each label its own, at the label limit.
    auto label = [&](int i) {
      const std::string tag = std::to_string(100000 + round * 1000 + i);
      return ControlsJson(limits::kMaxPolicyLabelBytes - tag.size()) + tag;
    };
    // A list holds 100 rules: the first round fills the file rules, the
    // second the process rules.
    const std::string list = round == 0 ? "file_rules" : "process_rules";
    const std::string rule_head = round == 0 ? R"(","path":"/Users/*/)" : R"(","app":"/opt/)";
    const std::string rule_tail = round == 0 ? R"(","operation":"any","action":"deny","no_event":false,"enabled":true}]})"
                                             : R"(","action":"deny","enabled":true}]})";
    auto build = [&](size_t padding) {
      std::string groups;
      for (int i = 0; i < kGroups; ++i) {
        const std::string name = "r" + std::to_string(round) + "g" + std::to_string(i);
        if (i) groups += ",";
        groups += R"({"key":")" + name + R"(","label":")" + label(i) + R"(","description":")" +
                  std::string(i == 0 ? padding : 0, 'd') +
                  R"(","list":")" + list + R"(","min_client_version":"1.0.0","rules":[{"id":")" + name + rule_head +
                  name + "/" + std::string(2800, republished && i == 0 ? 'q' : 'p') + rule_tail;
      }
      return R"({"schema":1,"published_at":"2026-12-01T00:00:00Z","groups":[)" + groups + "]}";
    };
    const size_t bare = build(0).size();
    return build(bare < kCatalogCap - 16 ? kCatalogCap - 16 - bare : 0);
  }

  void Fetch(int round, bool republished = false) {
    const std::string catalog = Catalog(round, republished);
    ASSERT_LE(catalog.size(), kCatalogCap);
    ASSERT_GT(catalog.size(), kCatalogCap - 64);
    server_->Script(kPath, {testsupport::FakeAnswer(200, catalog)});
    RuleLibraryClient client(std::make_shared<CtlClient>(daemon_->ctl_socket()));
    const std::string id = RuleLibraryClient::requestIdFor(0x100 + 2 * round + (republished ? 1 : 0));
    const auto accepted = client.fetch(id, auth_);
    ASSERT_NE(accepted.value(), nullptr);
    const RuleLibraryJob job = client.pollJob(id);
    ASSERT_EQ(job.state, RuleLibraryJob::State::done);
    ASSERT_TRUE(job.ok.value_or(false)) << job.reason.value_or("");
    // Every group fitted: none was left out over capacity.
    ASSERT_EQ(job.reason.value_or(""), "");
  }

  std::unique_ptr<testsupport::RealDaemon> daemon_;
  std::string auth_;
};

TEST_F(RuleLibraryReplySizes, TwoFetchesAtTheCatalogueCapKeepEveryReplyWithinItsReaders) {
  Fetch(0);
  if (HasFatalFailure()) return;
  Fetch(1);
  if (HasFatalFailure()) return;
  // The second catalogue again, one group's rule republished: that group can
  // be reset, and its preview carries the whole list.
  Fetch(1, true);
  if (HasFatalFailure()) return;

  // Both readers take each reply whole.
  const std::pair<const char*, std::string> requests[] = {
      {"rule_library_get", R"({"cmd":"rule_library_get"})"},
      {"rule_library_reset_preview", R"({"cmd":"rule_library_reset_preview","group":"r1g0"})"},
  };
  CtlClient client(daemon_->ctl_socket());
  rapidjson::Document get;
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    std::string reply;
    EXPECT_EQ(ReadThroughOrvanectl(daemon_->ctl_socket(), request, reply), 0)
        << "orvanectl's reader refused a reply of at least " << reply.size() << " bytes";
    EXPECT_LE(reply.size(), kCap);
    rapidjson::Document doc;
    doc.Parse(reply.c_str(), reply.size());
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("ok") && doc["ok"].IsBool() && doc["ok"].GetBool())
        << reply.substr(0, 300);
    rapidjson::Document parsed;
    parsed.Parse(request.c_str());
    std::map<std::string, AnyCodable> extras;
    if (parsed.HasMember("group")) extras.emplace("group", AnyCodable(std::string(parsed["group"].GetString())));
    std::string app_reply;
    EXPECT_NO_THROW(app_reply = client.send(CtlRequest{name, extras}));
    EXPECT_LE(app_reply.size(), kCap);
    if (std::string_view(name) == "rule_library_get") get.CopyFrom(doc, get.GetAllocator());
  }

  // Every rule of the list.
  RuleLibraryClient library(std::make_shared<CtlClient>(daemon_->ctl_socket()));
  const auto preview = library.resetPreview("r1g0");
  ASSERT_NE(preview.value(), nullptr);
  const auto* processes = std::get_if<std::vector<ProcessRule>>(&preview.value()->rules);
  ASSERT_NE(processes, nullptr);
  EXPECT_EQ(processes->size(), static_cast<size_t>(kGroups));

  // The notice keeps the newest additions only, and says older ones were
  // left out; what is stored is no longer than what is listed.
  const auto state = library.get();
  ASSERT_NE(state.value(), nullptr);
  const std::vector<std::string>& unseen = state.value()->unseenAdded;
  EXPECT_TRUE(state.value()->truncated);
  EXPECT_GT(unseen.size(), 0u);
  EXPECT_LT(unseen.size(), static_cast<size_t>(2 * kGroups));
  EXPECT_EQ(ArraySize(get, "unseen_added"), unseen.size());
  ASSERT_FALSE(unseen.empty());
  EXPECT_TRUE(unseen.back().ends_with("101099")) << "the newest addition is kept";
  rapidjson::Document stored;
  const std::string file = testsupport::ReadFileText(daemon_->state() + "/rule_library.json");
  stored.Parse(file.c_str(), file.size());
  ASSERT_TRUE(stored.IsObject());
  EXPECT_EQ(ArraySize(stored, "unseen_added"), unseen.size());

  // Seeing the notice clears it and its flag.
  EXPECT_TRUE(library.ackNotice());
  const auto cleared = library.get();
  ASSERT_NE(cleared.value(), nullptr);
  EXPECT_TRUE(cleared.value()->unseenAdded.empty());
  EXPECT_FALSE(cleared.value()->truncated);
}

}  // namespace
}  // namespace vantorell::menu
