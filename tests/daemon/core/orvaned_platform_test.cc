// The real orvaned against the platform services it reaches on its own: the
// system bus, where logind announces a wake, and the system log socket. Both
// are the test's own (a private dbus-daemon; a log socket bound at /dev/log
// in a private mount namespace), so the machine's bus and log never see it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/private_bus.h"
#include "tests/support/real_daemon.h"

namespace {

using namespace std::chrono_literals;

// A wake announced by logind reaches the daemon's main loop, which runs its
// health check at once and goes on.
TEST(OrvanedPlatform, AWakeFromLogindOnTheSystemBusRunsTheHealthCheck) {
  testsupport::PrivateBus bus;
  ASSERT_TRUE(bus.Up()) << bus.log();
  testsupport::RealDaemon::Options options;
  options.extra_env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()};
  testsupport::RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  testsupport::BusLogind logind(bus.address());
  ASSERT_TRUE(logind.ok()) << logind.error();
  // The daemon subscribes on a thread of its own after the start: announce
  // again until one wake has been heard (each ping makes sure the daemon's
  // connection has read what came before it).
  const std::string woke = "power: woke from sleep; running the health check now";
  EXPECT_TRUE(testsupport::PollUntil(
      [&] {
        logind.PrepareForSleep(false);
        for (const auto& client : logind.OtherClients()) logind.Ping(client);
        return daemon.LogText().find(woke) != std::string::npos;
      },
      20s, 20ms))
      << daemon.log();
  EXPECT_EQ(daemon.LogText().find("no wake notices"), std::string::npos) << daemon.log();
  EXPECT_NE(daemon.Request("{\"cmd\":\"status\"}").rfind("{\"working_mode\"", 0), std::string::npos);
  EXPECT_TRUE(daemon.process()->Running());
}

// The management-profile tool is asked as the daemon starts, not a poll
// interval (a minute) later, and a stop ends the wait for the next look.
TEST(OrvanedPlatform, TheProfileToolIsAskedAtStartAndAStopEndsTheWait) {
  testsupport::TempDir tool_dir("/tmp/omdmd.");
  const std::string tool = tool_dir.path() + "/profiles";
  testsupport::WriteFileText(tool, testsupport::ReadFileText(PROFILES_FIXTURE_PATH));
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  testsupport::WriteFileText(tool_dir.path() + "/answer.plist",
                             "<plist version=\"1.0\"><array><dict><key>ProfileIdentifier</key>"
                             "<string>com.brantova.orvane.mdm</string><key>ProfileUUID</key><string>U</string>"
                             "</dict></array></plist>");
  testsupport::RealDaemon::Options options;
  options.extra_config = "profiles_command=" + tool + "\n";
  testsupport::RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(daemon.WaitForLog("mdm_monitor: profile 'com.brantova.orvane.mdm' present, uuid=U", 20s))
      << daemon.log();
  EXPECT_EQ(daemon.Stop(), 0) << daemon.log();
}

// What the profile tool showed last outlives a restart: a profile removed,
// installed or changed while the daemon was down is raised by the first
// look of the next start (a start with no note of it raises nothing).
TEST(OrvanedPlatform, AProfileChangeAcrossARestartIsRaisedAtTheNextStart) {
  testsupport::TempDir tool_dir("/tmp/omdmr.");
  const std::string tool = tool_dir.path() + "/profiles";
  testsupport::WriteFileText(tool, testsupport::ReadFileText(PROFILES_FIXTURE_PATH));
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  const auto answer = [&](const std::string& uuid) {
    const std::string entry = uuid.empty() ? std::string()
                                           : "<dict><key>ProfileIdentifier</key><string>com.brantova.orvane.mdm"
                                             "</string><key>ProfileUUID</key><string>" + uuid + "</string></dict>";
    testsupport::WriteFileText(tool_dir.path() + "/answer.plist",
                               "<plist version=\"1.0\"><array>" + entry + "</array></plist>");
  };
  testsupport::RealDaemon::Options options;
  options.extra_config = "profiles_command=" + tool + "\n";
  testsupport::RealDaemon daemon(options);

  answer("U");
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(daemon.WaitForLog("an earlier run saw of the profile is not known", 20s)) << daemon.log();
  EXPECT_EQ(daemon.Request("{\"cmd\":\"get_events\",\"limit\":500}").find("mdm_profile"), std::string::npos);
  ASSERT_EQ(daemon.Stop(), 0) << daemon.log();

  const struct {
    std::string uuid;  // what the tool shows at the next start ("": none)
    std::string event_type;
    std::string target;
  } restarts[] = {
      {"", "mdm_profile_removed", "id=com.brantova.orvane.mdm prev=U"},
      {"V", "mdm_profile_installed", "id=com.brantova.orvane.mdm new=V"},
      {"W", "mdm_profile_changed", "id=com.brantova.orvane.mdm prev=V new=W"},
  };
  for (const auto& restart : restarts) {
    SCOPED_TRACE(restart.event_type);
    answer(restart.uuid);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const std::string events = daemon.WaitForEvents("\"target_path\":\"" + restart.target + "\"", 20s);
    const size_t at = events.find("\"target_path\":\"" + restart.target + "\"");
    ASSERT_NE(at, std::string::npos) << events << daemon.log();
    EXPECT_EQ(events.rfind("\"event_type\":\"", at), events.rfind("\"event_type\":\"" + restart.event_type + "\"", at))
        << events;
    ASSERT_EQ(daemon.Stop(), 0) << daemon.log();
  }
  // Each change raised once: the note followed every one.
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(daemon.WaitForLog("mdm_monitor: profile 'com.brantova.orvane.mdm' present, uuid=W", 20s, 2));
  const std::string events = daemon.Request("{\"cmd\":\"get_events\",\"limit\":500}");
  size_t raised = 0;
  for (size_t at = events.find("\"event_type\":\"mdm_profile_"); at != std::string::npos;
       at = events.find("\"event_type\":\"mdm_profile_", at + 1)) {
    ++raised;
  }
  EXPECT_EQ(raised, 3u) << events;
  EXPECT_EQ(daemon.Stop(), 0) << daemon.log();
}

// A restart for a new list of AI tools (exit 42) ends a profiles run under
// way, as a stop does: no run of the tool outlives the daemon.
TEST(OrvanedPlatform, ARestartForANewToolListEndsAProfilesRunUnderWay) {
  testsupport::TempDir tool_dir("/tmp/omdmx.");
  const std::string tool = tool_dir.path() + "/profiles";
  const std::string pid_file = tool_dir.path() + "/pid";
  // A tool that never answers (it sleeps well past the test).
  testsupport::WriteFileText(tool, "#!/bin/sh\necho $$ > \"${0%/*}/pid.tmp\"\nmv \"${0%/*}/pid.tmp\" \"${0%/*}/pid\"\n"
                                   "exec sleep 600\n");
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  const auto policy = [](const std::string& agents) {
    return R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],)"
           R"("agents":[)" + agents + "]}";
  };
  testsupport::RealDaemon::Options options;
  options.extra_config = "profiles_command=" + tool + "\n";
  options.local_policy = policy("");
  testsupport::RealDaemon daemon(options);
  daemon.StartFakeAuthority();
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  pid_t run = 0;
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return (run = static_cast<pid_t>(std::atoi(testsupport::ReadFileText(pid_file).c_str()))) > 0; }, 20s))
      << daemon.log();

  const std::string saved = daemon.Request(
      R"({"cmd":"set_local_policy","auth_ref":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","expected_version":1,)"
      R"("policy":)" + policy(R"({"name":"vtdevtool","display_name":"vtdevtool","enabled":true,"block":false})") + "}");
  EXPECT_NE(saved.find(R"("ok":true)"), std::string::npos) << saved;
  ASSERT_EQ(daemon.process()->WaitExit(20s), 42) << daemon.log();
  const bool outlived = ::kill(run, 0) == 0;
  if (outlived) ::kill(run, SIGKILL);
  EXPECT_FALSE(outlived) << "the profiles run " << run << " outlived the exit\n" << daemon.log();
  daemon.Stop();
}

// The daemon's log lines reach the system log as its own (ident orvaned,
// facility daemon, priority info).
TEST(OrvanedPlatform, LogLinesReachTheSystemLogSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private /dev takes root";
  if (testsupport::RunProgram("/usr/bin/unshare", {"-m", "/bin/true"}).exit_code != 0) {
    GTEST_SKIP() << "no private mount namespace here (unshare refused)";
  }
  // Outside /dev (where scratch folders may live), so it stays in view below.
  testsupport::TempDir dir("/tmp/orvane-syslog.");
  const std::string socket_path = dir / "log";
  const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(log, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(log, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_log{log};

  // orvaned started in a mount namespace of its own whose /dev holds the
  // devices it opens and, as /dev/log, this test's socket. Each exec keeps
  // the process, so the fixture's pid is the daemon's.
  const std::string stash = dir / "dev";
  const std::string wrapper = dir / "orvaned-private-dev";
  testsupport::WriteFileText(
      wrapper,
      "#!/bin/sh\n"
      "mkdir -p " + stash + "\n"
      "exec unshare -m /bin/sh -c '\n"
      "  set -e\n"
      "  mount --rbind /dev " + stash + "\n"
      "  mount -t tmpfs orvane-test /dev\n"
      "  for n in null zero full random urandom tty; do\n"
      "    [ -e " + stash + "/$n ] || continue\n"
      "    : > /dev/$n; mount --bind " + stash + "/$n /dev/$n\n"
      "  done\n"
      "  mkdir /dev/shm && mount --bind " + stash + "/shm /dev/shm\n"
      "  ln -s /proc/self/fd /dev/fd\n"
      "  ln -s " + socket_path + " /dev/log\n"
      "  exec \"$0\" \"$@\"' " + testsupport::OrvanedPath() + " \"$@\"\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);

  // Read as the system log reads: all along, so a full socket never holds
  // the daemon's start.
  std::mutex mutex;
  std::vector<std::string> received;
  std::atomic<bool> stop{false};
  std::atomic<bool> reader_done{false};
  std::thread reader([&] {
    char buf[4096];
    while (!stop.load()) {
      pollfd ready{log, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      for (ssize_t n; (n = ::recv(log, buf, sizeof buf, 0)) > 0;) {
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(buf, static_cast<size_t>(n));
      }
    }
    reader_done.store(true);
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Join() {
      stop.store(true);
      thread.join();
    }
  } join{stop, reader};

  testsupport::RealDaemon::Options options;
  options.binary = wrapper;
  testsupport::RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  const std::string own = " orvaned[" + std::to_string(daemon.pid()) + "]: ";
  const std::string starting = "Orvane daemon starting (config=" + daemon.config_path() + ")";
  std::string line;
  EXPECT_TRUE(testsupport::PollUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& got : received) {
          if (got.find(own + starting) != std::string::npos) line = got;
        }
        return !line.empty();
      },
      20s))
      << daemon.log();
  // <30>: facility daemon (3), priority info (6); then the time, the ident
  // with the daemon's pid and its own log line.
  EXPECT_EQ(line.rfind("<30>", 0), 0u) << line;
  EXPECT_NE(daemon.LogText().find(starting), std::string::npos) << daemon.log();

  // A system log that stopped reading holds no thread of the daemon: with
  // its socket full, a daemon starts, logs and answers all the same. The
  // lines it lost are counted in `status` and said in its own log.
  daemon.Stop();
  stop.store(true);
  while (!reader_done.load()) std::this_thread::sleep_for(10ms);
  const int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(filler, 0);
  while (::sendto(filler, "x", 1, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) >= 0) {
  }
  EXPECT_EQ(errno, EAGAIN);
  ::close(filler);
  testsupport::RealDaemon stalled(options);
  ASSERT_TRUE(stalled.Start()) << stalled.log();
  const std::string status = stalled.Request(R"({"cmd":"status"})");
  EXPECT_EQ(status.rfind(R"({"working_mode")", 0), 0u) << stalled.log();
  EXPECT_TRUE(stalled.WaitForLog(starting.substr(0, starting.find('(')))) << stalled.log();
  const std::string key = "\"log_lines_dropped\":";
  const size_t at = status.find(key);
  ASSERT_NE(at, std::string::npos) << status;
  EXPECT_GT(std::stoull(status.substr(at + key.size())), 0u) << status;
  EXPECT_TRUE(stalled.WaitForLog("did not reach it (its socket full or missing)")) << stalled.log();
}

}  // namespace
