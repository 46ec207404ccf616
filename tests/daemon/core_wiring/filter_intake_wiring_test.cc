// The daemon object wired to the real event store, the real policy side and
// the real filter-event intake on a temporary root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <fstream>
#include <set>

#include "daemon/orvaned/applist_wiring.h"
#include "daemon/core/diverori_deduve.h"
#include "daemon/orvaned/daemon_store_adapter.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/netfilter_intake.h"
#include "tests/support/child_process.h"

namespace vantorell {
namespace {

constexpr int64_t kNow = 1800000000;

struct Daemon {
  std::string root;
  DidizodeConfig* store = nullptr;
  applist::AppListWiring* applist = nullptr;
  FilterEventReaderContext context;  // what the daemon handed the reader
  std::unique_ptr<DiveroriDeduve> daemon;
  DaemonConfig config;

  explicit Daemon(applist::AppListWiring::Options applist_options = {}) {
    char tmpl[] = "/tmp/core-nf-XXXXXX";
    root = mkdtemp(tmpl);
    // The filter's container resolves under this root.
    ::setenv("VANTORELL_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/state");
    DaemonDeps deps;
    std::unique_ptr<DaemonEventStore> events = MakeDaemonEventStore();
    store = &events->db();
    deps.event_store = std::move(events);
    auto al = applist::MakeAppListWiring(std::move(applist_options));
    applist = al.get();
    deps.applist = std::move(al);
    deps.make_filter_event_reader = [this](const FilterEventReaderContext& c) {
      context = c;
      return netfilter::MakeFilterEventReader(*store, c);
    };
    deps.console_uid = [] { return std::optional<uint32_t>(); };
    deps.wall_clock = [] { return kNow; };
    daemon = std::make_unique<DiveroriDeduve>(std::move(deps));
    config.db_path = root + "/state/orvane.db";
    config.socket_path = "";
    config.offline_mode = true;
    config.edition = kEditionPersonal;
  }
  ~Daemon() {
    daemon.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  static std::string Container() { return *netfilter::NetfilterEventReader::DefaultContainerUrl(); }

  // "event_type|source|action" of every stored filter-unavailable row.
  std::multiset<std::string> UnavailableRows() {
    std::vector<EventRecord> rows;
    store->QueryEvents(100, 0, {}, rows);
    std::multiset<std::string> out;
    for (const EventRecord& r : rows) {
      if (r.event_type.find("network_filter_unavailable") == std::string::npos) continue;
      out.insert(r.event_type + "|" + r.source + "|" + r.action);
    }
    return out;
  }

  static std::shared_ptr<const applist::OrgNetworkPolicy> OrgPolicy() {
    auto org = std::make_shared<applist::OrgNetworkPolicy>();
    org->default_action = "log";
    return org;
  }
};

const char kLocalRow[] = "local_network_filter_unavailable||events_mkdir";
const char kOrgRow[] = "network_filter_unavailable|org_network_filter_unavailable|events_mkdir";

TEST(FilterIntakeWiring, OrgRowIsDeferredUntilAnOrgPolicyComesIntoForceThenWrittenOnce) {
  Daemon d;
  // A symlink where the events folder belongs: the reader refuses it at start.
  std::filesystem::create_directories(Daemon::Container());
  std::filesystem::create_directory_symlink(d.root, Daemon::Container() + "/events");
  ASSERT_EQ(d.daemon->Init(d.config), 0);
  ASSERT_NE(d.daemon->filter_event_reader(), nullptr);
  ASSERT_TRUE(d.context.org_policy_active);
  EXPECT_FALSE(d.context.org_policy_active());
  EXPECT_EQ(d.UnavailableRows(), (std::multiset<std::string>{kLocalRow}));
  EXPECT_EQ(d.store->PendingEventCount(), 1);  // the local row is not stamped

  ASSERT_NE(d.applist->publisher(), nullptr);
  EXPECT_TRUE(d.applist->publisher()->SetOrgPolicy(Daemon::OrgPolicy()));
  EXPECT_TRUE(d.context.org_policy_active());
  EXPECT_EQ(d.UnavailableRows(), (std::multiset<std::string>{kLocalRow, kOrgRow}));
  EXPECT_EQ(d.store->PendingEventCount(), 1);  // the org row kept on this personal device

  // A replaced policy is not a new one; a policy after none finds nothing due.
  EXPECT_FALSE(d.applist->publisher()->SetOrgPolicy(Daemon::OrgPolicy()));
  EXPECT_FALSE(d.applist->publisher()->SetOrgPolicy(nullptr));
  EXPECT_FALSE(d.context.org_policy_active());
  EXPECT_TRUE(d.applist->publisher()->SetOrgPolicy(Daemon::OrgPolicy()));
  EXPECT_EQ(d.UnavailableRows(), (std::multiset<std::string>{kLocalRow, kOrgRow}));
}

TEST(FilterIntakeWiring, OrgPolicyInForceBeforeTheLocalPolicyLoadsSurvivesTheLoad) {
  Daemon d;
  ASSERT_EQ(d.daemon->Init(d.config), 0);
  d.applist->publisher()->SetOrgPolicy(Daemon::OrgPolicy());
  d.applist->LoadLocalPolicy(d.root + "/state", d.root + "/state/applist_local_policy.json", "");
  EXPECT_TRUE(d.context.org_policy_active());
  EXPECT_TRUE(d.UnavailableRows().empty());  // the container was fine: nothing was unavailable
}

// The heartbeat in the reader's container: its age, a clock step back
// giving a negative one, and what the filter says it applies. A file that
// says nothing this version reads is unreported, never rules; one naming a
// process that is gone is a filter not running, however fresh; a state it
// keeps beside one it cannot read is undecodable.
TEST(FilterIntakeWiring, HeartbeatFromTheReadersContainer) {
  using orvane::protocol::FilterAppliedState;
  Daemon d;
  EXPECT_FALSE(d.daemon->ReadNetfilterHeartbeat().present);  // no reader yet
  ASSERT_EQ(d.daemon->Init(d.config), 0);
  ASSERT_EQ(d.daemon->filter_event_reader()->ContainerPath(), Daemon::Container());
  EXPECT_FALSE(d.daemon->ReadNetfilterHeartbeat().present);  // the filter never ran
  EXPECT_STREQ(NetfilterStandingWord(StandingOf(d.daemon->ReadNetfilterHeartbeat(), {})), "not_running");

  const std::string heartbeat = Daemon::Container() + "/status/heartbeat.json";
  std::filesystem::create_directories(Daemon::Container() + "/status");
  std::ofstream(heartbeat) << "{\"pid\":1}";
  for (int64_t written : {kNow - 30, kNow + 5}) {
    struct timeval times[2] = {{static_cast<time_t>(written), 0}, {static_cast<time_t>(written), 0}};
    ASSERT_EQ(::utimes(heartbeat.c_str(), times), 0);
    const NetfilterHeartbeat read = d.daemon->ReadNetfilterHeartbeat();
    ASSERT_TRUE(read.present);
    EXPECT_EQ(read.age_seconds, kNow - written);
  }

  // A pid that no process has: a child that ended and was reaped.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string gone_pid = std::to_string(gone);
  // As the daemon answers a filter whose digest names the state in force.
  vantorell::FilterStateCheck current;
  current.published = current.current = true;
  const struct {
    std::string text;
    FilterAppliedState applies;
    uint64_t version;
    std::optional<uint64_t> undecodable;
    const char* word;
    std::string digest = "";
  } cases[] = {
      {R"({"pid":1})", FilterAppliedState::kUnreported, 0, std::nullopt, "unreported"},
      {"{", FilterAppliedState::kUnreported, 0, std::nullopt, "unreported"},
      {R"({"pid":1,"state":"rules"})", FilterAppliedState::kUnreported, 0, std::nullopt, "unreported"},
      {R"({"pid":1,"state":"none"})", FilterAppliedState::kNone, 0, std::nullopt, "none"},
      {R"({"pid":1,"state":"undecodable","undecodable_bytes":0})", FilterAppliedState::kUndecodable, 0, 0,
       "undecodable"},
      {R"({"pid":1,"state":"undecodable","undecodable_bytes":17})", FilterAppliedState::kUndecodable, 0, 17,
       "undecodable"},
      // An older filter names a version and no digest: which rules that is
      // cannot be told.
      {R"({"pid":1,"state":"applied","version":7})", FilterAppliedState::kApplied, 7, std::nullopt, "unreported"},
      {R"({"pid":1,"state":"withheld","version":8})", FilterAppliedState::kWithheld, 8, std::nullopt, "unreported"},
      {R"({"pid":1,"state":"applied","version":7,"undecodable_bytes":3})", FilterAppliedState::kApplied, 7, 3,
       "undecodable"},
      {R"({"pid":1,"state":"applied","version":9,"digest":"0123456789abcdef"})", FilterAppliedState::kApplied, 9,
       std::nullopt, "applied", "0123456789abcdef"},
      {R"({"pid":1,"state":"withheld","version":9,"digest":"0123456789abcdef"})", FilterAppliedState::kWithheld, 9,
       std::nullopt, "withheld", "0123456789abcdef"},
      {R"({"pid":)" + gone_pid + R"(,"state":"applied","version":7,"digest":"0123456789abcdef"})",
       FilterAppliedState::kApplied, 7, std::nullopt, "not_running", "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(heartbeat, std::ios::trunc) << c.text;
    const struct timeval now[2] = {{static_cast<time_t>(kNow), 0}, {static_cast<time_t>(kNow), 0}};
    ASSERT_EQ(::utimes(heartbeat.c_str(), now), 0);
    const NetfilterHeartbeat read = d.daemon->ReadNetfilterHeartbeat();
    EXPECT_EQ(read.applies, c.applies);
    EXPECT_EQ(read.version, c.version);
    EXPECT_EQ(read.undecodable_bytes, c.undecodable);
    EXPECT_EQ(read.digest, c.digest);
    EXPECT_STREQ(NetfilterStandingWord(StandingOf(read, current)), c.word);
  }
}

}  // namespace
}  // namespace vantorell

namespace vantorell {
namespace {

// Answers every name with one documentation address, but only once the test
// lets it: meanwhile it counts the lookups waiting at once.
class HeldDns : public IDnsResolver {
 public:
  std::vector<DnsAnswer> Resolve(const std::string& host) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    most_ = std::max(most_, waiting_);
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
    --waiting_;
    const std::string n = host.substr(1, host.find('.') - 1);
    return {DnsAnswer{host, "192.0.2." + n, AF_INET, 0}};
  }
  bool WaitForWaiting(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int most() {
    std::lock_guard<std::mutex> lock(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  int most_ = 0;
  bool released_ = false;
};

// The rules' host names are looked up off the starting thread, several at
// once but no more than the bound, and what they resolve to reaches the
// network state as before.
TEST(HostnameWiring, StartUpDoesNotWaitOnDnsAndLooksNamesUpSeveralAtOnce) {
  auto dns = std::make_shared<HeldDns>();
  struct Forward : IDnsResolver {
    explicit Forward(std::shared_ptr<HeldDns> d) : dns(std::move(d)) {}
    std::vector<DnsAnswer> Resolve(const std::string& host) override { return dns->Resolve(host); }
    std::shared_ptr<HeldDns> dns;
  };
  applist::AppListWiring::Options options;
  options.make_dns_resolver = [dns] { return std::make_unique<Forward>(dns); };
  Daemon d(std::move(options));
  constexpr int kHosts = 12;
  std::string rules;
  for (int i = 0; i < kHosts; ++i) {
    if (i) rules += ",";
    rules += R"({"id":"r)" + std::to_string(i) + R"(","action":"deny","enabled":true,"destinations":[{"host":"h)" +
             std::to_string(i) + R"(.test"}]})";
  }
  std::ofstream(d.root + "/state/applist_local_policy.json")
      << R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[)" << rules
      << R"(],"agents":[]})";

  auto init = std::async(std::launch::async, [&] { return d.daemon->Init(d.config); });
  const bool started = init.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const bool bounded = dns->WaitForWaiting(static_cast<int>(applist::HostnameResolver::kMaxConcurrentLookups));
  dns->Release();  // whatever happened, nothing may stay blocked
  ASSERT_TRUE(started) << "start-up waited on DNS";
  EXPECT_EQ(init.get(), 0);
  EXPECT_TRUE(bounded) << "at most " << dns->most() << " lookups at once";

  ASSERT_NE(d.applist->publisher(), nullptr);
  EXPECT_TRUE(testsupport::PollUntil(
      [&] {
        const std::string payload = d.applist->BuildNetworkStatePayload();
        for (int i = 0; i < kHosts; ++i) {
          if (payload.find("192.0.2." + std::to_string(i) + "\"") == std::string::npos) return false;
        }
        return true;
      },
      std::chrono::seconds(20)))
      << d.applist->BuildNetworkStatePayload();
  EXPECT_EQ(dns->most(), static_cast<int>(applist::HostnameResolver::kMaxConcurrentLookups));
}

// A synced organisation network policy is read once, by the check before
// any part of its policy is installed, and installed from that reading; the
// local rules saved in between are read against again: a policy they push
// over the rule cap is refused, never installed on the stale check.
TEST(OrgNetworkPolicyWiring, TheInstallTakesTheChecksReadingOnlyWhileTheLocalRulesStand) {
  Daemon d;
  ASSERT_EQ(d.daemon->Init(d.config), 0);
  d.applist->LoadLocalPolicy(d.root + "/state", d.root + "/state/applist_local_policy.json", "");
  ASSERT_NE(d.applist->store(), nullptr);
  const auto rules = [](int n, const std::string& prefix) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += std::string(i ? "," : "") + R"({"id":")" + prefix + std::to_string(i) +
             R"(","action":"deny","destinations":[{"ip":"192.0.2.)" + std::to_string(i) + R"("}]})";
    }
    return out;
  };
  const std::string org = R"({"default_action":"log","rules":[)" + rules(60, "org-") + "]}";
  using Origin = IAppListWiring::OrgPolicyOrigin;

  IAppListWiring::OrgNetworkPolicyResult check = d.applist->CheckOrgNetworkPolicy(org, Origin::kSynced);
  ASSERT_TRUE(check.accepted) << check.detail;
  applist::LocalPolicy local;
  ASSERT_TRUE(applist::LocalPolicyStore::Deserialize(
      R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[)" +
          rules(50, "local-") + R"(],"agents":[]})",
      local));
  const int32_t version = d.applist->store()->GetSnapshot()->version;
  ASSERT_EQ(d.applist->store()->Apply(local, version).status, applist::ApplyOutcome::kOk);
  IAppListWiring::OrgNetworkPolicyResult installed = d.applist->ApplyCheckedOrgNetworkPolicy(org, Origin::kSynced, check);
  EXPECT_FALSE(installed.accepted);
  EXPECT_EQ(installed.code, "over_cap");
  EXPECT_EQ(d.applist->publisher()->org_policy(), nullptr);

  // Checked against the rules in force, it is installed as checked.
  const std::string fits = R"({"default_action":"log","rules":[)" + rules(40, "org-") + "]}";
  check = d.applist->CheckOrgNetworkPolicy(fits, Origin::kSynced);
  ASSERT_TRUE(check.accepted) << check.detail;
  installed = d.applist->ApplyCheckedOrgNetworkPolicy(fits, Origin::kSynced, check);
  EXPECT_TRUE(installed.accepted) << installed.detail;
  ASSERT_NE(d.applist->publisher()->org_policy(), nullptr);
  EXPECT_EQ(d.applist->publisher()->org_policy()->rules.size(), 40u);
}

}  // namespace
}  // namespace vantorell
