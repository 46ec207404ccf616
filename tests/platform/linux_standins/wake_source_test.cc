// The logind wake source on a private system bus: a dbus-daemon of the
// test's own, reached through DBUS_SYSTEM_BUS_ADDRESS, with the test holding
// logind's name and sending its signals.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "platform/power/wake_source.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace std::chrono_literals;

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";

bool Connects(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A dbus-daemon on a socket in a folder of its own, open to everyone.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = dir_ / "bus.conf";
    testsupport::WriteFileText(
        config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <listen>unix:path=" + socket_ + "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow user=\"*\"/>\n"
                "    <allow own=\"*\"/>\n"
                "    <allow send_destination=\"*\"/>\n"
                "    <allow receive_sender=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
    testsupport::SpawnSpec spec;
    spec.args = {DBUS_DAEMON, "--nofork", "--config-file=" + config};
    spec.stderr_path = dir_ / "bus.log";
    pid_ = testsupport::SpawnChild(spec);
  }
  ~PrivateBus() {
    if (pid_ > 0) testsupport::StopChild(pid_, 5s);
  }
  bool Up() const { return pid_ > 0 && testsupport::PollUntil([&] { return Connects(socket_); }, 20s); }
  std::string address() const { return "unix:path=" + socket_; }
  std::string log() const { return testsupport::ReadFileText(dir_ / "bus.log"); }

 private:
  testsupport::TempDir dir_;
  std::string socket_ = dir_ / "system_bus_socket";
  pid_t pid_ = -1;
};

// Sleep and wake as logind announces them reach the source once per wake;
// going to sleep is no wake, and nobody but the holder of logind's name can
// announce one.
TEST(LogindWakeSource, OneWakePerPrepareForSleepFalseFromLogind) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Up()) << bus.log();
  testsupport::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

  auto source = vantorell::mac::MakeLogindWakeSource();
  std::string error;
  ASSERT_TRUE(source->Open(&error)) << error;
  std::atomic<int> wakes{0};
  std::thread runner([&] { source->Run([&] { ++wakes; }); });

  // The test takes logind's name on this bus.
  sd_bus* logind = nullptr;
  ASSERT_GE(sd_bus_new(&logind), 0);
  ASSERT_GE(sd_bus_set_address(logind, bus.address().c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(logind, 1), 0);
  ASSERT_GE(sd_bus_start(logind), 0);
  ASSERT_GE(sd_bus_request_name(logind, kLogind, 0), 0);

  // The source's connection: the one other client on the bus.
  const char* self = nullptr;
  ASSERT_GE(sd_bus_get_unique_name(logind, &self), 0);
  char** names = nullptr;
  ASSERT_GE(sd_bus_list_names(logind, &names, nullptr), 0);
  std::string watcher;
  for (char** n = names; n && *n; ++n) {
    if ((*n)[0] == ':' && std::string(*n) != self) watcher = *n;
    free(*n);
  }
  free(names);
  ASSERT_FALSE(watcher.empty());

  // Someone else announcing a wake is not logind.
  testsupport::SpawnSpec spoof;
  spoof.args = {DBUS_SEND, "--system", "--type=signal", kLogindPath, std::string(kManager) + ".PrepareForSleep",
                "boolean:false"};
  spoof.env = std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()};
  const pid_t sender = testsupport::SpawnChild(spoof);
  ASSERT_EQ(testsupport::WaitChildExit(sender, 20s), std::optional<int>(0));

  ASSERT_GE(sd_bus_emit_signal(logind, kLogindPath, kManager, "PrepareForSleep", "b", 1), 0);
  ASSERT_GE(sd_bus_emit_signal(logind, kLogindPath, kManager, "PrepareForSleep", "b", 0), 0);
  // A ping answered by the source's connection comes after both signals on
  // the same path, so once it returns the source has seen them.
  sd_bus_error call_error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  EXPECT_GE(sd_bus_call_method(logind, watcher.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", &call_error,
                               &reply, ""),
            0)
      << (call_error.message ? call_error.message : "");
  sd_bus_message_unref(reply);
  sd_bus_error_free(&call_error);
  EXPECT_TRUE(testsupport::PollUntil([&] { return wakes.load() >= 1; }, 20s));

  source->Interrupt();
  runner.join();
  EXPECT_EQ(wakes.load(), 1);
  sd_bus_flush_close_unref(logind);
}

}  // namespace
