// The logind wake source on a private system bus: a dbus-daemon of the
// test's own, reached through DBUS_SYSTEM_BUS_ADDRESS, with the test holding
// logind's name and sending its signals.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/power/wake_source.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace std::chrono_literals;

// Sleep and wake as logind announces them reach the source once per wake;
// going to sleep is no wake, and nobody but the holder of logind's name can
// announce one.
TEST(LogindWakeSource, OneWakePerPrepareForSleepFalseFromLogind) {
  testsupport::PrivateBus bus;
  ASSERT_TRUE(bus.Up()) << bus.log();
  testsupport::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

  auto source = vantorell::mac::MakeLogindWakeSource();
  std::string error;
  ASSERT_TRUE(source->Open(&error)) << error;
  std::atomic<int> wakes{0};
  std::thread runner([&] { source->Run([&] { ++wakes; }); });

  testsupport::BusLogind logind(bus.address());
  ASSERT_TRUE(logind.ok()) << logind.error();
  // The source's connection: the one other client on the bus.
  const auto others = logind.OtherClients();
  ASSERT_EQ(others.size(), 1u);

  // Someone else announcing a wake is not logind.
  testsupport::SpawnSpec spoof;
  spoof.args = {DBUS_SEND, "--system", "--type=signal", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:false"};
  spoof.env = std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()};
  const pid_t sender = testsupport::SpawnChild(spoof);
  ASSERT_EQ(testsupport::WaitChildExit(sender, 20s), std::optional<int>(0));

  ASSERT_TRUE(logind.PrepareForSleep(true));
  ASSERT_TRUE(logind.PrepareForSleep(false));
  // A ping answered by the source's connection comes after both signals on
  // the same path, so once it returns the source has seen them.
  EXPECT_TRUE(logind.Ping(others[0]));
  EXPECT_TRUE(testsupport::PollUntil([&] { return wakes.load() >= 1; }, 20s));

  source->Interrupt();
  runner.join();
  EXPECT_EQ(wakes.load(), 1);
}

}  // namespace
