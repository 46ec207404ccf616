// Test build of orvaned: the shipped daemon whole (the same wiring, backend
// and observe-only run), except that each wait of its main loop before the
// next sync is a twentieth of the one its cadence chose: 0-100 ms after a
// long-poll offer instead of 0-2 s, half a second for a ten-second heartbeat.
// The environment can cut it further, as for orvaned_scripted
// (test_sync_delay.h). Tests of the server link then wait on the answers they
// script, not on the clock. Likewise the watch over the application bundle at
// a shutdown that may be an uninstall runs on a clock ten times as fast (a
// bundle gone for 50 ms is removed). With ORVANED_TEST_RESOLVER_CLOCK_FILE
// set, the host-name resolver's clock runs ahead of the steady clock by the
// seconds that file holds (none while it holds no number), and the hostname
// thread makes a pass every 20 ms, so a test steps the resolver's time by
// writing the file: refreshes and the lifetime of replaced addresses come due
// without waiting for them. With ORVANED_TEST_DNS_FILE set, the rules' host
// names are looked up in that file instead of the system's resolver, read
// again at each lookup: a line "NAME ADDRESS" answers with the address, a
// line "NAME hold" holds the lookup for good (a name server that never
// answers; noted once on standard error), and a name the file does not list
// answers nothing at once. With ORVANED_TEST_START_HOLD_FILE set, the start
// is held once enforcement has subscribed, before the boot reseed reads the
// live table, for as long as that file exists (or until a stop): a test
// answers messages inside the start window and lets it go by removing the
// file. With ORVANED_TEST_WALL_CLOCK_FILE set, the wall clock a break-glass
// pause's expiry is read on runs ahead of the system clock by the seconds
// that file holds (read at each look), so a test steps it past a pause's
// expiry as a sleep would, without waiting. Never installed or shipped.
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/base/logger.h"
#include "daemon/core/daemon_main.h"
#include "daemon/es/observe_only.h"
#include "daemon/orvaned/daemon_wiring.h"
#include "tests/support/fakes/fake_mounts.h"
#include "tests/support/test_sync_delay.h"

namespace {

// The steady clock plus the seconds written in a file.
class FileSteppedClock final : public vantorell::IClock {
 public:
  explicit FileSteppedClock(std::string path) : path_(std::move(path)) {}
  int64_t Now() override {
    long long ahead = 0;
    std::ifstream(path_) >> ahead;
    return vantorell::SystemClock::Default()->Now() + ahead * 1000000000LL;
  }

 private:
  std::string path_;
};

// Host names looked up in a file of the test's (see above).
class FileDns final : public vantorell::IDnsResolver {
 public:
  explicit FileDns(std::string path) : path_(std::move(path)) {}
  std::vector<vantorell::DnsAnswer> Resolve(const std::string& host) override {
    std::vector<vantorell::DnsAnswer> answers;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string name, value;
      if (!(words >> name >> value) || name != host) continue;
      if (value == "hold") {
        std::fprintf(stderr, "orvaned_quick_sync: lookup of %s held\n", host.c_str());
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }
      answers.push_back({host, value, value.find(':') == std::string::npos ? AF_INET : AF_INET6, 0});
    }
    return answers;
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  vantorell::OrvanedHooks hooks;
  hooks.make_backend = vantorell::MakeOrvanedBackend;
  hooks.make_deps = [sync_delay = testsupport::SyncDelayFromEnvironment(20)] {
    vantorell::applist::AppListWiring::Options applist;
    const char* clock_file = std::getenv("ORVANED_TEST_RESOLVER_CLOCK_FILE");
    if (clock_file && *clock_file) {
      // Lives as long as the process: the resolver reads it until the end.
      static FileSteppedClock clock(clock_file);
      applist.resolver_clock = &clock;
    }
    if (const char* dns_file = std::getenv("ORVANED_TEST_DNS_FILE"); dns_file && *dns_file) {
      applist.make_dns_resolver = [path = std::string(dns_file)] { return std::make_unique<FileDns>(path); };
    }
    // One case-insensitive APFS boot volume in place of the machine's mounts
    // (each of which is of unknown kind on Linux).
    if (const char* volume = std::getenv("ORVANED_TEST_ROOT_VOLUME"); volume && std::string(volume) == "apfs-ci") {
      applist.make_mount_lister = [] {
        const char* root = std::getenv("VANTORELL_ROOT");
        struct stat st{};
        ::stat(root && *root ? root : "/", &st);
        auto shared = std::make_shared<vantorell::mac::FakeMountLister::Shared>();
        vantorell::mac::MountRecord boot;
        boot.mount_point = "/";
        boot.from_name = "/dev/disk1s1";
        boot.fs_type = "apfs";
        boot.dev = static_cast<uint32_t>(st.st_dev);
        boot.fs_subtype = 1;
        boot.local = true;
        shared->mounts = {boot};
        shared->case_answer = 0;
        return std::make_unique<vantorell::mac::FakeMountLister>(shared);
      };
    }
    std::function<int64_t()> pause_wall_clock;
    if (const char* wall_file = std::getenv("ORVANED_TEST_WALL_CLOCK_FILE"); wall_file && *wall_file) {
      pause_wall_clock = [path = std::string(wall_file)] {
        long long ahead = 0;
        std::ifstream(path) >> ahead;
        return static_cast<int64_t>(::time(nullptr)) + ahead;
      };
    }
    vantorell::DaemonDeps deps = vantorell::BuildOrvanedDeps(std::move(applist), std::move(pause_wall_clock));
    if (clock_file && *clock_file) deps.hostname_tick = [](long long) { return 20LL; };
    deps.sync_delay = sync_delay;
    const char* hold_file = std::getenv("ORVANED_TEST_START_HOLD_FILE");
    if (hold_file && *hold_file) {
      deps.start_hold = [path = std::string(hold_file)](const std::function<bool()>& stopping) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return;
        log_printf("test hold: the start is held while %s exists\n", path.c_str());
        while (!stopping() && ::stat(path.c_str(), &st) == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        log_printf("test hold: the start goes on\n");
      };
    }
    deps.uninstall_watch_probes = [] {
      vantorell::UninstallWatchProbes probes = vantorell::ProductionUninstallWatchProbes();
      probes.now_ms = [now = probes.now_ms] { return now() * 10; };
      probes.sleep_ms = [sleep = probes.sleep_ms](int64_t ms) { sleep(ms / 10); };
      return probes;
    };
    return deps;
  };
  hooks.run_observe_only = vantorell::mac::RunObserveOnly;
  return vantorell::OrvanedMain(argc, argv, hooks);
}
