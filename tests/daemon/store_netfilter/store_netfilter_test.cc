// The daemon's intake of the filter's event files against a real event
// store: parsing, passes, the watcher, the backstop clock and the
// unavailable rows.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "daemon/core/base/city_hash.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/netfilter_clock.h"
#include "daemon/store/netfilter_event_parse.h"
#include "daemon/store/netfilter_event_reader.h"
#include "tests/support/files.h"
#include "tests/support/hostile_json.h"
#include "tests/support/real_daemon.h"

using namespace vantorell::netfilter;

namespace {

using testsupport::ReadFileText;

// Waits for the reader's threads: a deadline a loaded machine does not
// reach, while a wait that is met ends at once.
bool Eventually(const std::function<bool()>& done) {
  return testsupport::PollUntil(done, std::chrono::seconds(20), std::chrono::milliseconds(5));
}
using testsupport::TempDir;
using testsupport::WriteFileText;

bool Exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string EventJson(const std::string& uuid, const std::string& event_type = "local_network_deny",
                      const std::string& extra = "") {
  return R"({"sysext_event_uuid":")" + uuid + R"(","attribution_source":"snapshot","flow_identifier":"F",)"
         R"("source_pid":4242,"task_cookie":7,"ancestor_root":"claude","remote_ip":"203.0.113.7","remote_port":443,)"
         R"("proto":"tcp","action":"deny","matched_rule_id":"deny-r","event_type":")" +
         event_type + R"(","timestamp_ns":1,"argv_chain":"","remote_host":"paste.example.net")" + extra + "}";
}

// Hands an event to a running reader as the filter does: written under a
// temporary name, then renamed, so that a pass already under way never reads
// it half written and drops it as damaged.
void DropEventFile(const std::string& events, const std::string& id) {
  const std::string temporary = events + "/.tmp." + id + ".json";
  WriteFileText(temporary, EventJson(id));
  ASSERT_EQ(::rename(temporary.c_str(), (events + "/" + id + ".json").c_str()), 0);
}

// A clock whose tasks run only when the test says so.
class ManualClock final : public IClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void schedule(int64_t seconds, std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mu);
    tasks.emplace_back(seconds, std::move(task));
  }
  bool RunNext() {
    std::function<void()> t;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (tasks.empty()) return false;
      t = std::move(tasks.front().second);
      tasks.erase(tasks.begin());
    }
    t();
    return true;
  }
  size_t Pending() {
    std::lock_guard<std::mutex> lock(mu);
    return tasks.size();
  }
  std::mutex mu;
  std::vector<std::pair<int64_t, std::function<void()>>> tasks;
};

struct IntakeFixture {
  IntakeFixture() {
    EXPECT_EQ(store.Init(dir.path() + "/events.db"), 0);
    ::mkdir(container().c_str(), 0755);
    reader = std::make_unique<NetfilterEventReader>(
        clock, store, [this](const EventRecord& r) {
          std::lock_guard<std::mutex> lock(mu);
          broadcasts.push_back(r);
        },
        [this] { return std::optional<std::string>(container()); },
        [](EventRecord& r) { r.uploaded = 2; });
  }
  ~IntakeFixture() {
    reader.reset();
    store.Close();
  }
  std::string container() const { return dir.path() + "/container"; }
  std::string events() const { return container() + "/events"; }
  std::vector<EventRecord> Rows() {
    std::vector<EventRecord> out;
    store.QueryEvents(500, 0, {}, out);
    return out;
  }
  size_t BroadcastCount() {
    std::lock_guard<std::mutex> lock(mu);
    return broadcasts.size();
  }

  TempDir dir;
  DidizodeConfig store;
  ManualClock clock;
  std::mutex mu;
  std::vector<EventRecord> broadcasts;
  std::unique_ptr<NetfilterEventReader> reader;
};

}  // namespace

TEST(ParseNetfilterJson, GoldenFileOfTheFilter) {
  EventRecord r;
  std::string error;
  ASSERT_TRUE(ParseNetfilterJson(ReadFileText(std::string(GOLDEN_DIR) + "/event_local_deny.json"), r, error)) << error;
  EXPECT_EQ(r.event_type, "network_deny");
  EXPECT_EQ(r.source, "local_network_deny");
  EXPECT_EQ(r.action, "denied");
  EXPECT_EQ(r.target_path, "203.0.113.7:443/tcp");
  EXPECT_EQ(r.pid, 4242);
  EXPECT_EQ(r.matched_rule_id, "local-deny-paste");
  EXPECT_EQ(r.rule_id, vantorell::RuleIdHash31("local-deny-paste"));
  EXPECT_EQ(r.sysext_event_uuid, "1765702800123-6F1C3C2E-5A4B-4C8D-9E0F-1A2B3C4D5E6F");
  EXPECT_EQ(r.attribution_source, "both");
  EXPECT_EQ(r.flow_identifier, "0D9B7A64-2C1E-4F3A-8B5D-6E7F8091A2B3");
  EXPECT_EQ(r.argv_chain, "/Applications/Claude.app/Contents/MacOS/claude\x01/bin/zsh\x01/usr/bin/curl");
  EXPECT_EQ(r.remote_host, "paste.example.net");
  EXPECT_EQ(r.timestamp.size(), 20u);  // time of intake, not timestamp_ns
  EXPECT_NE(r.timestamp.rfind("2025-12-14", 0), 0u);
}

TEST(ParseNetfilterJson, Rejections) {
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"", "invalid JSON object"},
      {"nope", "invalid JSON object"},
      {"[]", "invalid JSON object"},
      {EventJson("u") + " {}", "invalid JSON object"},
      {R"({"sysext_event_uuid":"u"})", "missing event_type"},
      {R"({"event_type":5,"sysext_event_uuid":"u"})", "missing event_type"},
      {R"({"event_type":"","sysext_event_uuid":"u"})", "missing event_type"},
      {R"({"event_type":"x"})", "missing or empty sysext_event_uuid"},
      {R"({"event_type":"x","sysext_event_uuid":""})", "missing or empty sysext_event_uuid"},
      // A file within the size cap nested a million deep: a clean rejection,
      // not a parser recursing off the end of the worker's stack.
      {testsupport::OpenBrackets(), "invalid JSON object"},
      // Valid but deep enough to overflow a recursive walk: refused all the same.
      {testsupport::DeepObjects(), "invalid JSON object"},
  };
  for (const auto& c : cases) {
    EventRecord r;
    r.event_type = "untouched";
    std::string error;
    EXPECT_FALSE(ParseNetfilterJson(c.body, r, error)) << c.body.substr(0, 60);
    EXPECT_EQ(error, c.error) << c.body.substr(0, 60);
    EXPECT_EQ(r.event_type, "untouched");
  }
  EventRecord r;
  std::string error;
  EXPECT_TRUE(ParseNetfilterJson("\xEF\xBB\xBF" + EventJson("u"), r, error));
}

TEST(ParseNetfilterJson, FieldMapping) {
  auto parse = [](const std::string& body) {
    EventRecord r;
    std::string error;
    EXPECT_TRUE(ParseNetfilterJson(body, r, error)) << body << " " << error;
    return r;
  };
  EXPECT_EQ(parse(R"({"event_type":"custom","sysext_event_uuid":"u"})").source, "");
  EXPECT_EQ(parse(R"({"event_type":"org_network_event_drop","sysext_event_uuid":"u"})").event_type, "network_event_drop");
  const auto implicit = parse(R"({"event_type":"local_network_default","sysext_event_uuid":"u","action":"implicit_allow_log","matched_rule_id":"r"})");
  EXPECT_EQ(implicit.action, "logged");
  EXPECT_EQ(implicit.rule_id, 0);
  const auto allow = parse(R"({"event_type":"local_network_allow","sysext_event_uuid":"u","action":"allow","matched_rule_id":"r"})");
  EXPECT_EQ(allow.action, "logged");
  EXPECT_EQ(allow.rule_id, vantorell::RuleIdHash31("r"));
  EXPECT_EQ(parse(R"({"event_type":"x","sysext_event_uuid":"u","action":"weird"})").action, "weird");
  for (const char* port : {"0", "70000", "-1", "443.5", "\"443\""}) {
    const auto r = parse(std::string(R"({"event_type":"x","sysext_event_uuid":"u","remote_ip":"1.2.3.4","proto":"tcp","remote_port":)") + port + "}");
    EXPECT_EQ(r.target_path, "") << port;
  }
  EXPECT_EQ(parse(R"({"event_type":"x","sysext_event_uuid":"u","remote_ip":"1.2.3.4","remote_port":443})").target_path, "");
  EXPECT_EQ(parse(R"({"event_type":"x","sysext_event_uuid":"u","source_pid":-5})").pid, 0);
  EXPECT_EQ(parse(R"({"event_type":"x","sysext_event_uuid":"u","source_pid":4294967295})").pid, -1);
  struct HostCase {
    const char* ip;
    std::string host;
    bool kept;
  } hosts[] = {{"1.2.3.4", "a.example", true},       {"127.0.0.1", "a.example", false},
               {"::1", "a.example", false},          {"1.2.3.4", "10.1.2.3", false},
               {"1.2.3.4", std::string(255, 'a'), true}, {"1.2.3.4", std::string(256, 'a'), false},
               {"1.2.3.4", "bad host", false}};
  for (const auto& h : hosts) {
    const auto r = parse(std::string(R"({"event_type":"x","sysext_event_uuid":"u","remote_ip":")") + h.ip +
                         R"(","remote_host":")" + h.host + "\"}");
    EXPECT_EQ(r.remote_host, h.kept ? h.host : "") << h.ip << " " << h.host.substr(0, 20);
  }
}

// A file may be up to its size cap; every text it gives is held to the
// store's long-field length, so one row never outgrows a reply page.
TEST(ParseNetfilterJson, EveryTextIsCutToTheLongFieldLength) {
  const std::string huge(600000, 'x');
  const std::pair<const char*, std::string EventRecord::*> fields[] = {
      {"flow_identifier", &EventRecord::flow_identifier},
      {"attribution_source", &EventRecord::attribution_source},
      {"matched_rule_id", &EventRecord::matched_rule_id},
      {"sysext_event_uuid", &EventRecord::sysext_event_uuid},
      {"action", &EventRecord::action},
      {"event_type", &EventRecord::event_type},
  };
  for (const auto& [key, member] : fields) {
    std::string body = std::string(R"({")") + key + R"(":")" + huge + "\"";
    for (const char* required : {"event_type", "sysext_event_uuid"})
      if (std::string(required) != key) body += std::string(R"(,")") + required + R"(":"u")";
    body += "}";
    EventRecord r;
    std::string error;
    ASSERT_TRUE(ParseNetfilterJson(body, r, error)) << key << " " << error;
    const std::string& text = r.*member;
    EXPECT_EQ(text.size(), kEventLongFieldMax) << key;
    EXPECT_EQ(text.substr(text.size() - kEventTruncatedMarker.size()), kEventTruncatedMarker) << key;
  }
  EventRecord r;
  std::string error;
  ASSERT_TRUE(ParseNetfilterJson(R"({"event_type":"local_)" + huge + R"(","sysext_event_uuid":"u"})", r, error));
  EXPECT_EQ(r.source.size(), kEventLongFieldMax);
}

TEST(NetfilterEventReader, PassStoresDeletesAndDeduplicates) {
  IntakeFixture f;
  // Files that held an event the store cannot take are counted as such;
  // what is no event file (a FIFO, a link, a folder) is not.
  uint64_t not_stored = 0;
  f.reader->events_not_stored = [&not_stored](uint64_t n) { not_stored += n; };
  ASSERT_EQ(f.reader->Start(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(f.events().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  WriteFileText(f.events() + "/1000-a.json", EventJson("1000-a"));
  WriteFileText(f.events() + "/1001-b.json", EventJson("1001-b", "org_network_allow"));
  WriteFileText(f.events() + "/bad.json", "not json");
  WriteFileText(f.events() + "/big.json", std::string(kNetfilterEventFileCap + 1, ' '));
  WriteFileText(f.events() + "/.tmp.1002-c.json", EventJson("1002-c"));
  WriteFileText(f.events() + "/X.JSON", EventJson("upper"));
  WriteFileText(f.events() + "/.json", EventJson("short"));
  ::mkdir((f.events() + "/dir.json").c_str(), 0700);
  ::mkfifo((f.events() + "/fifo.json").c_str(), 0600);
  ::symlink((f.dir.path() + "/target").c_str(), (f.events() + "/link.json").c_str());
  WriteFileText(f.dir.path() + "/target", EventJson("via-link"));
  f.reader->RunPassNow();

  const auto rows = f.Rows();
  ASSERT_EQ(rows.size(), 2u);
  // Stored in name order: the earlier file has the smaller id.
  const EventRecord& first = rows[0].id < rows[1].id ? rows[0] : rows[1];
  EXPECT_EQ(first.sysext_event_uuid, "1000-a");
  const EventRecord& second = rows[0].id < rows[1].id ? rows[1] : rows[0];
  EXPECT_EQ(first.event_type, "network_deny");
  EXPECT_EQ(first.source, "local_network_deny");
  EXPECT_EQ(first.action, "denied");
  EXPECT_EQ(first.target_path, "203.0.113.7:443/tcp");
  EXPECT_EQ(second.event_type, "network_allow");
  EXPECT_EQ(second.source, "org_network_allow");
  EXPECT_EQ(f.BroadcastCount(), 2u);
  for (const char* gone : {"1000-a.json", "1001-b.json", "bad.json", "big.json", "fifo.json", "link.json"}) {
    EXPECT_FALSE(Exists(f.events() + "/" + gone)) << gone;
  }
  for (const char* kept : {".tmp.1002-c.json", "X.JSON", ".json", "dir.json"}) {
    EXPECT_TRUE(Exists(f.events() + "/" + kept)) << kept;
  }
  EXPECT_TRUE(Exists(f.dir.path() + "/target"));
  EXPECT_EQ(not_stored, 2u);  // bad.json, big.json

  // The same uuid again adds no row but is broadcast under the stored id.
  WriteFileText(f.events() + "/2000-a.json", EventJson("1000-a"));
  f.reader->RunPassNow();
  EXPECT_EQ(f.Rows().size(), 2u);
  EXPECT_FALSE(Exists(f.events() + "/2000-a.json"));
  ASSERT_EQ(f.BroadcastCount(), 3u);
  EXPECT_EQ(f.broadcasts.back().id, first.id);
  EXPECT_EQ(f.broadcasts.back().uploaded, 2);  // the stamp ran
}

TEST(NetfilterEventReader, SizeCapAndFailedBatch) {
  IntakeFixture f;
  ASSERT_EQ(f.reader->Start(), 0);
  std::string exact = EventJson("5000-exact");
  exact.append(static_cast<size_t>(kNetfilterEventFileCap) - exact.size(), ' ');
  WriteFileText(f.events() + "/5000-exact.json", exact);
  f.reader->RunPassNow();
  EXPECT_EQ(f.Rows().size(), 1u);  // exactly at the cap is read

  // While the store cannot take the batch, accepted files stay for the next
  // pass; rejected ones go at once.
  WriteFileText(f.events() + "/5001-ok.json", EventJson("5001-ok"));
  WriteFileText(f.events() + "/5002-bad.json", "{}");
  f.store.Close();
  f.reader->RunPassNow();
  EXPECT_TRUE(Exists(f.events() + "/5001-ok.json"));
  EXPECT_FALSE(Exists(f.events() + "/5002-bad.json"));
  EXPECT_EQ(f.BroadcastCount(), 1u);
  ASSERT_EQ(f.store.Init(f.dir.path() + "/events.db"), 0);
  f.reader->RunPassNow();
  EXPECT_FALSE(Exists(f.events() + "/5001-ok.json"));
  EXPECT_EQ(f.Rows().size(), 2u);
}

TEST(NetfilterEventReader, WatcherPicksUpRenamedFiles) {
  IntakeFixture f;
  EXPECT_EQ(f.reader->coalesce_window(), std::chrono::milliseconds(100));  // shipped; shorter here
  f.reader->set_coalesce_window(std::chrono::milliseconds(10));
  ASSERT_EQ(f.reader->Start(), 0);
  ASSERT_TRUE(f.reader->watching());
  // As the filter writes: a temporary name, then a rename.
  WriteFileText(f.events() + "/.tmp.3000-w.json", EventJson("3000-w"));
  ASSERT_EQ(::rename((f.events() + "/.tmp.3000-w.json").c_str(), (f.events() + "/3000-w.json").c_str()), 0);
  ASSERT_TRUE(Eventually([&] { return !f.Rows().empty(); }));
  ASSERT_EQ(f.Rows().size(), 1u);
  EXPECT_TRUE(Eventually([&] { return !Exists(f.events() + "/3000-w.json"); }));

  // The folder removed and the watch restarted: the folder comes back.
  std::system(("rm -rf '" + f.events() + "'").c_str());
  ASSERT_TRUE(Eventually([&] { return Exists(f.events()); }));
  ASSERT_TRUE(Eventually([&] { return f.reader->watching(); }));
  DropEventFile(f.events(), "3001-x");
  EXPECT_TRUE(Eventually([&] { return f.Rows().size() >= 2; }));
  EXPECT_EQ(f.Rows().size(), 2u);
}

// The container folder removed and made again: the watch cannot come back by
// itself (there is nothing left to watch), so the backstop pass re-arms it
// and new files are taken in at once again, not a minute later.
TEST(NetfilterEventReader, BackstopRearmsTheWatchOnceTheContainerIsBack) {
  IntakeFixture f;
  f.reader->set_coalesce_window(std::chrono::milliseconds(10));
  ASSERT_EQ(f.reader->Start(), 0);
  ASSERT_TRUE(f.reader->watching());
  // Out of the way first, so the watcher cannot make the folder again while
  // it is being removed.
  ASSERT_EQ(::rename(f.container().c_str(), (f.dir.path() + "/gone").c_str()), 0);
  std::system(("rm -rf '" + f.dir.path() + "/gone'").c_str());
  // The watcher tried to take the folder up again and could not.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& r : f.Rows()) {
      if (r.action == "fsevents_start") return true;
    }
    return false;
  }));
  EXPECT_FALSE(f.reader->watching());
  f.reader->RunPassNow();  // the container is still gone: nothing to watch yet
  EXPECT_FALSE(f.reader->watching());

  ASSERT_EQ(::mkdir(f.container().c_str(), 0755), 0);
  f.reader->RunPassNow();  // as the backstop runs it
  ASSERT_TRUE(f.reader->watching());
  DropEventFile(f.events(), "3100-y");
  EXPECT_TRUE(Eventually([&] {
    for (const auto& r : f.Rows()) {
      if (r.target_path.find("203.0.113.7") != std::string::npos) return true;
    }
    return false;
  }));
}

// The daemon's stop waits for the reader, whose watcher may be holding a
// burst open for more events: stopping must not wait the window out.
TEST(NetfilterEventReader, StoppingDoesNotWaitOutTheBurstWindow) {
  IntakeFixture f;
  f.reader->set_coalesce_window(std::chrono::minutes(10));
  ASSERT_EQ(f.reader->Start(), 0);
  ASSERT_TRUE(f.reader->watching());
  WriteFileText(f.events() + "/.tmp.burst.json", "x");  // wakes the watcher into the window
  auto stopped = std::async(std::launch::async, [&] { f.reader.reset(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the reader's stop waited for the burst window to end";
}

TEST(NetfilterEventReader, BackstopRearmsUntilStopped) {
  IntakeFixture f;
  ASSERT_EQ(f.reader->Start(), 0);
  ASSERT_EQ(f.clock.Pending(), 1u);
  EXPECT_EQ(f.clock.tasks[0].first, 60);
  WriteFileText(f.events() + "/.tmp.old.json", "x");
  const timespec old_times[2] = {{std::time(nullptr) - 301, 0}, {std::time(nullptr) - 301, 0}};
  ::utimensat(AT_FDCWD, (f.events() + "/.tmp.old.json").c_str(), old_times, 0);
  WriteFileText(f.events() + "/.tmp.new.json", "x");
  ASSERT_EQ(::symlink("/nonexistent", (f.events() + "/.tmp.link.json").c_str()), 0);
  const timespec link_times[2] = {{std::time(nullptr) - 1000, 0}, {std::time(nullptr) - 1000, 0}};
  ::utimensat(AT_FDCWD, (f.events() + "/.tmp.link.json").c_str(), link_times, AT_SYMLINK_NOFOLLOW);
  f.reader->Stop();  // files written while stopped are left for the next start
  WriteFileText(f.events() + "/4000-q.json", EventJson("4000-q"));
  ASSERT_TRUE(f.clock.RunNext());  // one last pass, then no re-arm
  EXPECT_EQ(f.clock.Pending(), 0u);
  EXPECT_EQ(f.Rows().size(), 1u);
  EXPECT_FALSE(Exists(f.events() + "/.tmp.old.json"));
  EXPECT_TRUE(Exists(f.events() + "/.tmp.new.json"));
  EXPECT_TRUE(Exists(f.events() + "/.tmp.link.json"));  // links are left alone
}

TEST(NetfilterEventReader, RefusesForeignOwnedAndSymlinkedFolders) {
  IntakeFixture f;
  ::symlink(f.dir.path().c_str(), f.events().c_str());
  EXPECT_EQ(NetfilterEventReader::BootstrapEventsDir(f.events()), -2);
  ::unlink(f.events().c_str());
  if (::geteuid() == 0) {
    ::mkdir(f.events().c_str(), 0700);
    ASSERT_EQ(::chown(f.events().c_str(), 12345, 12345), 0);
    EXPECT_EQ(NetfilterEventReader::BootstrapEventsDir(f.events()), -2);
    ::rmdir(f.events().c_str());
  }
  ::mkdir(f.events().c_str(), 0777);
  ::chmod(f.events().c_str(), 0777);
  EXPECT_EQ(NetfilterEventReader::BootstrapEventsDir(f.events()), 0);
  struct stat st {};
  ::stat(f.events().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(NetfilterEventReader, UnavailableRows) {
  EXPECT_EQ(NetfilterEventReader::BoundUnavailableAction(""), "unknown");
  EXPECT_EQ(NetfilterEventReader::BoundUnavailableAction("fsevents_cfarray"), "fsevents_cfarray");
  EXPECT_EQ(NetfilterEventReader::BoundUnavailableAction("fsevents_cfarray1"), "fsevents_cfarray");

  TempDir dir;
  DidizodeConfig store;
  ASSERT_EQ(store.Init(dir.path() + "/e.db"), 0);
  ManualClock clock;
  std::vector<std::string> deferred;
  {
    NetfilterEventReader reader(clock, store, nullptr, [] { return std::optional<std::string>(); },
                                [](EventRecord&) {});
    reader.defer_org_row = [&](const std::string& r) { deferred.push_back(r); };
    EXPECT_EQ(reader.Start(), -1);
    reader.EmitOrgUnavailableRowForCatchUp(deferred.at(0));
  }
  {
    // A fallback container that does not exist: no stream, no backstop.
    NetfilterEventReader reader(clock, store, nullptr,
                                [&] { return std::optional<std::string>(dir.path() + "/missing/container"); },
                                [](EventRecord&) {});
    reader.org_policy_active = [] { return true; };
    EXPECT_EQ(reader.Start(), -2);
    EXPECT_FALSE(reader.watching());
  }
  EXPECT_EQ(clock.Pending(), 0u);
  std::vector<EventRecord> rows;
  store.QueryEvents(50, 0, {}, rows);
  std::multiset<std::string> seen;
  for (const auto& r : rows) seen.insert(r.event_type + "|" + r.source + "|" + r.action);
  EXPECT_EQ(seen, (std::multiset<std::string>{
                      "local_network_filter_unavailable||container_nil",
                      "network_filter_unavailable|org_network_filter_unavailable|container_nil",
                      "local_network_filter_unavailable||events_mkdir",
                      "network_filter_unavailable|org_network_filter_unavailable|events_mkdir"}));
  EXPECT_EQ(deferred, std::vector<std::string>{"container_nil"});
  store.Close();
}

TEST(SystemClock, RunsTasksInDueOrder) {
  std::vector<int> order;
  std::mutex mu;
  std::atomic<int> done{0};
  {
    SystemClock clock;
    clock.schedule(60, [&] { order.push_back(60); });
    clock.schedule(0, [&] {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(0);
      ++done;
      // A task may schedule on its own clock.
      clock.schedule(0, [&] {
        std::lock_guard<std::mutex> l(mu);
        order.push_back(1);
        ++done;
      });
    });
    EXPECT_TRUE(Eventually([&] { return done.load() >= 2; }));
  }  // the 60 s task is dropped unrun
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

// The filter executable writes into the container, the daemon's reader on the
// same root takes the file in.
TEST(NetfilterEventReader, TakesInWhatTheFilterWrote) {
  TempDir dir;
  const std::string root = dir.path() + "/root";
  const std::string config = dir.path() + "/config/vendor_configuration";
  std::system(("mkdir -p '" + config + "'").c_str());
  WriteFileText(config + "/compiled_state.data",
            R"({"version":1,"rules":[{"id":"deny-doc-net","action":"deny","no_event":false,"match_loopback":false,)"
            R"("enabled":true,"rule_id_hash":"00000000","source":"local","destinations":[{"kind":"cidr",)"
            R"("value":"203.0.113.0/24","port_lo":0,"port_hi":0,"proto":"any"}]}],)"
            R"("ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[{"pid":4242,"task_cookie":7,"ancestor_root":"claude"}]})");
  WriteFileText(dir.path() + "/procs.json", "[]");
  WriteFileText(dir.path() + "/flows.jsonl",
            R"({"pid":4242,"pidversion":7,"remote_host":"203.0.113.7","remote_port":"443","protocol":6,"hostname":"paste.example.net"})"
            "\n");
  const std::string cmd = "VANTORELL_ROOT='" + root + "' '" ORVANE_NETFILTER_PATH "' --config-dir '" + dir.path() +
                          "/config' --process-table '" + dir.path() + "/procs.json' < '" + dir.path() +
                          "/flows.jsonl' > '" + dir.path() + "/verdicts.jsonl' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(ReadFileText(dir.path() + "/verdicts.jsonl").find(R"("verdict":"drop")"), std::string::npos);

  ::setenv("VANTORELL_ROOT", root.c_str(), 1);
  DidizodeConfig store;
  ASSERT_EQ(store.Init(dir.path() + "/events.db"), 0);
  ManualClock clock;
  {
    NetfilterEventReader reader(clock, store, nullptr, [] { return NetfilterEventReader::DefaultContainerUrl(); },
                                [](EventRecord&) {});
    ASSERT_EQ(reader.Start(), 0);
    EXPECT_EQ(reader.container_path(),
              root + "/var/root/Library/Group Containers/group.Q8MD4T7HXN.orvane.netfilter");
    reader.RunPassNow();
    std::vector<EventRecord> rows;
    store.QueryEvents(50, 0, {}, rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].event_type, "network_deny");
    EXPECT_EQ(rows[0].source, "local_network_deny");
    EXPECT_EQ(rows[0].action, "denied");
    EXPECT_EQ(rows[0].target_path, "203.0.113.7:443/tcp");
    EXPECT_EQ(rows[0].matched_rule_id, "deny-doc-net");
    EXPECT_EQ(rows[0].remote_host, "paste.example.net");
    EXPECT_EQ(rows[0].attribution_source, "snapshot");
    EXPECT_TRUE(Exists(reader.events_dir()));
    EXPECT_TRUE(Exists(reader.container_path() + "/events"));
    DIR* d = ::opendir(reader.events_dir().c_str());
    int files = 0;
    while (const dirent* e = ::readdir(d)) files += e->d_name[0] != '.';
    ::closedir(d);
    EXPECT_EQ(files, 0);
  }
  ::unsetenv("VANTORELL_ROOT");
  store.Close();
}

// orvaned running on a root takes in what OrvaneNetFilter wrote there, once.
// An event file that does not parse leaves a trace: the daemon's log
// names it, and it is counted with the events the store could not keep,
// whose record then reaches the events.
TEST(NetfilterEventReader, RunningDaemonCountsAFileThatDoesNotParse) {
  testsupport::RealDaemon::Options options;
  options.simulator = false;
  options.extra_config = "offline_mode=1\n";
  testsupport::RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string events =
      daemon.root() + "/var/root/Library/Group Containers/group.Q8MD4T7HXN.orvane.netfilter/events";
  ASSERT_TRUE(testsupport::PollUntil([&] { return Exists(events); }, std::chrono::seconds(10)));
  const std::string whole = EventJson("3000-cut");
  WriteFileText(events + "/.tmp.3000-cut.json", whole.substr(0, whole.size() / 2));
  ASSERT_EQ(::rename((events + "/.tmp.3000-cut.json").c_str(), (events + "/3000-cut.json").c_str()), 0);
  EXPECT_TRUE(testsupport::PollUntil([&] { return !Exists(events + "/3000-cut.json"); }, std::chrono::seconds(20)));
  EXPECT_TRUE(daemon.WaitForLog("3000-cut.json cannot be stored")) << daemon.log();
  const std::string reply = daemon.WaitForEvents("events_not_stored", std::chrono::seconds(20));
  EXPECT_NE(reply.find("\\\"count\\\":1,"), std::string::npos) << reply;
}

TEST(NetfilterEventReader, RunningDaemonTakesInTheFiltersEvents) {
  testsupport::RealDaemon::Options options;
  options.simulator = false;
  options.extra_config = "offline_mode=1\n";
  testsupport::RealDaemon daemon(options);
  const std::string root = daemon.root();
  const std::string config_dir = daemon / "config";
  std::system(("mkdir -p '" + config_dir + "/vendor_configuration'").c_str());
  WriteFileText(config_dir + "/vendor_configuration/compiled_state.data",
            R"({"version":1,"rules":[{"id":"deny-doc-net","action":"deny","no_event":false,"match_loopback":false,)"
            R"("enabled":true,"rule_id_hash":"00000000","source":"local","destinations":[{"kind":"cidr",)"
            R"("value":"203.0.113.0/24","port_lo":0,"port_hi":0,"proto":"any"}]}],)"
            R"("ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[{"pid":4242,"task_cookie":7,"ancestor_root":"claude"}]})");
  WriteFileText(daemon / "procs.json", "[]");
  WriteFileText(daemon / "flows.jsonl",
            R"({"pid":4242,"pidversion":7,"remote_host":"203.0.113.7","remote_port":"443","protocol":6})" "\n");

  // The filter runs first, so its event file is waiting when the daemon
  // starts: a copy can be kept without racing the daemon's intake.
  const std::string events = root + "/var/root/Library/Group Containers/group.Q8MD4T7HXN.orvane.netfilter/events";
  const std::string filter = "VANTORELL_ROOT='" + root + "' '" ORVANE_NETFILTER_PATH "' --config-dir '" +
                             config_dir + "' --process-table '" + daemon / "procs.json" + "' < '" +
                             daemon / "flows.jsonl" + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(filter.c_str()), 0);

  auto event_files = [&] {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(events.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') out.push_back(e->d_name);
      }
      ::closedir(d);
    }
    return out;
  };
  // Keep a copy of the file: the same event delivered twice must add no row.
  std::string copy_name, copy_body;
  for (const auto& n : event_files()) {
    copy_body = ReadFileText(events + "/" + n);
    if (!copy_body.empty()) copy_name = n;
  }
  ASSERT_FALSE(copy_name.empty());

  // The reader takes in files already waiting at the first change in the
  // folder (or the backstop a minute later): once the daemon is up, a
  // writer's temporary file is such a change.
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  WriteFileText(events + "/.tmp.nudge", "");
  EXPECT_TRUE(testsupport::PollUntil([&] { return event_files().empty(); }, std::chrono::seconds(20)));
  {
    WriteFileText(events + "/.tmp." + copy_name, copy_body);
    ::rename((events + "/.tmp." + copy_name).c_str(), (events + "/" + copy_name).c_str());
    EXPECT_TRUE(testsupport::PollUntil([&] { return event_files().empty(); }, std::chrono::seconds(20)));
  }
  // What a control client sees.
  const std::string reply = daemon.Request("{\"cmd\":\"get_events\",\"event_type\":\"network_deny\"}");
  EXPECT_EQ(daemon.Stop(), 0);

  EXPECT_NE(reply.find("\"total\":1,"), std::string::npos) << reply;
  for (const char* member : {"\"event_type\":\"network_deny\"", "\"source\":\"local_network_deny\"",
                             "\"action\":\"denied\"", "\"target_path\":\"203.0.113.7:443/tcp\""}) {
    EXPECT_NE(reply.find(member), std::string::npos) << member << " in " << reply;
  }
  EXPECT_NE(reply.find("\"sysext_event_uuid\":\"" + copy_name.substr(0, copy_name.size() - 5) + "\""),
            std::string::npos);
}
