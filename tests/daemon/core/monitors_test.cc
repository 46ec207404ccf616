// The MDM monitor against a fixture profiles tool, and the power notifier
// with an injected wake source.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/monitors.h"
#include "platform/power/wake_source.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/fakes/injected_wake_source.h"

namespace vantorell {
namespace {

using namespace std::chrono_literals;

constexpr char kProfile[] = "com.brantova.orvane.mdm";

// Builds a plist in either of the two layouts the parser accepts: a bare array of profiles, or
// that array under the _computerlevel key of a dictionary.
std::string ProfileList(const std::string& entries, bool computer_level = false) {
  std::string body = "<array>" + entries + "</array>";
  if (computer_level) body = "<dict><key>_computerlevel</key>" + body + "</dict>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// An empty uuid leaves the ProfileUUID key out altogether, which gives a profile that is present
// but has no known UUID.
std::string Entry(const std::string& id, const std::string& uuid) {
  std::string out = "<dict><key>ProfileIdentifier</key><string>" + id + "</string>";
  if (!uuid.empty()) out += "<key>ProfileUUID</key><string>" + uuid + "</string>";
  return out + "</dict>";
}

// Runs the monitor against a private copy of the fixture tool. Tests steer the tool through files
// placed beside it, and the monitor's events collect in events_. The monitor is not started here:
// tests call PollOnce themselves, so no thread is involved and the 60 second interval plays no
// part.
class MdmMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = dir_ / "profiles";
    testsupport::WriteFileText(tool_, testsupport::ReadFileText(PROFILES_FIXTURE_PATH));
    ASSERT_EQ(::chmod(tool_.c_str(), 0755), 0);
    monitor_.set_sink([this](const EnforcementEvent& e) { events_.push_back(e); });
  }
  void Answer(const std::string& plist) { testsupport::WriteFileText(dir_ / "answer.plist", plist); }

  // Declared before monitor_, whose initializer uses it; the folder also outlives the monitor, as
  // members are destroyed in reverse order.
  testsupport::TempDir dir_{"/tmp/omdm."};
  std::string tool_;
  MDMMonitor monitor_{kProfile, std::chrono::seconds(60), dir_ / "profiles"};
  std::vector<EnforcementEvent> events_;
};

TEST_F(MdmMonitorTest, InstalledRemovedAndChangedBetweenGoodPolls) {
  Answer(ProfileList(Entry("com.other", "X")));
  // The first good poll only sets the baseline. PollOnce returns whether the profile is present,
  // not whether something changed.
  EXPECT_FALSE(monitor_.PollOnce());
  Answer(ProfileList(Entry("com.other", "X") + Entry(kProfile, "U"), true));
  EXPECT_TRUE(monitor_.PollOnce());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].event_type, "mdm_profile_installed");
  EXPECT_EQ(events_[0].target_path, "id=com.brantova.orvane.mdm new=U");
  EXPECT_EQ(events_[0].action, "logged");
  EXPECT_EQ(events_[0].timestamp.size(), 20u);

  EXPECT_TRUE(monitor_.PollOnce());  // the same UUID: nothing
  Answer(ProfileList(Entry(kProfile, "V")));
  EXPECT_TRUE(monitor_.PollOnce());
  Answer(ProfileList(""));
  EXPECT_FALSE(monitor_.PollOnce());
  // Five polls give three events: absent to U, U to V and V to absent. The first poll and the
  // repeated U add none.
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[1].event_type, "mdm_profile_changed");
  EXPECT_EQ(events_[1].target_path, "id=com.brantova.orvane.mdm prev=U new=V");
  EXPECT_EQ(events_[2].event_type, "mdm_profile_removed");
  EXPECT_EQ(events_[2].target_path, "id=com.brantova.orvane.mdm prev=V");
}

TEST_F(MdmMonitorTest, FailedOrUnparseableRunsKeepThePreviousState) {
  Answer(ProfileList(Entry(kProfile, "U")));
  EXPECT_TRUE(monitor_.PollOnce());  // first poll: present, no event
  // A failed run must return the last known state, here present, and raise nothing. Otherwise a
  // passing tool error would look like a removed profile.
  auto no_change = [&](const char* what) {
    EXPECT_TRUE(monitor_.PollOnce()) << what;
    EXPECT_TRUE(events_.empty()) << what;
  };
  testsupport::WriteFileText(dir_ / "exit_status", "1");
  no_change("non-zero exit");
  ::unlink((dir_ / "exit_status").c_str());
  testsupport::WriteFileText(dir_ / "flood", "");
  no_change("output above the cap");
  ::unlink((dir_ / "flood").c_str());
  // The last of these is a well-formed plist whose root is a string, so it says nothing about
  // profiles and counts as a failure, not as an absence.
  for (const char* answer : {"", "not a property list", "<plist version=\"1.0\"><string>x</string></plist>"}) {
    Answer(answer);
    no_change(answer);
  }
  ::unlink(tool_.c_str());
  no_change("tool missing");
  // A good answer without the profile is a removal.
  testsupport::WriteFileText(tool_, testsupport::ReadFileText(PROFILES_FIXTURE_PATH));
  ::chmod(tool_.c_str(), 0755);
  Answer(ProfileList("", true));
  // The removal is raised only now, against the state from the very first poll, which shows that
  // none of the failures in between replaced it.
  EXPECT_FALSE(monitor_.PollOnce());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].event_type, "mdm_profile_removed");
}

TEST(MdmProfileList, Shapes) {
  // Among the cases: of two entries with the same identifier the first one's UUID wins, and an
  // array element that is not a dictionary is skipped. A dictionary without _computerlevel means
  // absent, while a _computerlevel of the wrong type is unparseable.
  struct Case {
    std::string text;
    MDMMonitor::Parse parse;
    const char* uuid;
  } cases[] = {
      {ProfileList(Entry(kProfile, "U")), MDMMonitor::Parse::kPresent, "U"},
      {ProfileList(Entry(kProfile, "")), MDMMonitor::Parse::kPresent, ""},
      {ProfileList(Entry(kProfile, "A") + Entry(kProfile, "B")), MDMMonitor::Parse::kPresent, "A"},
      {ProfileList("<string>x</string>" + Entry(kProfile, "U"), true), MDMMonitor::Parse::kPresent, "U"},
      {"<plist version=\"1.0\"><dict><key>_user</key><array/></dict></plist>", MDMMonitor::Parse::kAbsent, ""},
      {"<plist version=\"1.0\"><dict><key>_computerlevel</key><string/></dict></plist>",
       MDMMonitor::Parse::kUnparseable, ""},
      {"", MDMMonitor::Parse::kUnparseable, ""},
  };
  for (const auto& c : cases) {
    // Seeded with a value no case expects, so the parser has to overwrite it on every outcome,
    // also when it finds nothing.
    std::string uuid = "stale";
    EXPECT_EQ(MDMMonitor::ParseProfileList(c.text, kProfile, uuid), c.parse) << c.text;
    EXPECT_EQ(uuid, c.uuid) << c.text;
  }
}

TEST_F(MdmMonitorTest, StopEndsTheWaitBetweenPolls) {
  Answer(ProfileList(""));
  MDMMonitor monitor(kProfile, std::chrono::seconds(3600), tool_);
  ASSERT_TRUE(monitor.Start([](const EnforcementEvent&) {}));
  monitor.Stop();  // returns at once, not after an hour
  // Stopping a monitor that is already stopped must be harmless.
  monitor.Stop();
}

// The first poll comes as the monitor starts, not a poll interval later, and
// a sink may stop the monitor from inside the poll that called it.
TEST_F(MdmMonitorTest, PollsAtOnceAndStopsFromItsSink) {
  Answer(ProfileList(""));
  MDMMonitor monitor(kProfile, std::chrono::seconds(3600), tool_);
  // Sets the baseline to absent. Without it the first poll after Start would find the profile with
  // nothing to compare it to and raise no event.
  EXPECT_FALSE(monitor.PollOnce());
  Answer(ProfileList(Entry(kProfile, "U")));
  std::atomic<int> events{0};
  ASSERT_TRUE(monitor.Start([&](const EnforcementEvent&) {
    // Stop is called before the count goes up, so a count of 1 also shows that Stop returned here
    // instead of waiting for the poll it was called from.
    monitor.Stop();
    ++events;
  }));
  // Far shorter than the 3600 second interval, so an event seen in time can only come from the
  // poll made at the start.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (events.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(events.load(), 1);
  // The counter is declared after the monitor and so is destroyed first; stopping here comes
  // before the sink's reference to it ends.
  monitor.Stop();
}

TEST(PowerNotifier, RunsTheCallbackOncePerWake) {
  auto source = std::make_unique<mac::InjectedWakeSource>();
  // The notifier takes ownership of the source below, so this plain pointer is valid only as long
  // as the notifier lives.
  auto* wakes = source.get();
  std::atomic<int> calls{0};
  PowerNotifier notifier([&] { ++calls; }, std::move(source));
  ASSERT_TRUE(notifier.Start());
  // Start may return before the source is being waited on, so the test fires only once it is
  // running.
  ASSERT_TRUE(testsupport::PollUntil([&] { return wakes->running(); }, 10s));
  wakes->Fire();
  wakes->Fire();
  // Two wakes in quick succession must give two calls; they are not merged into one.
  EXPECT_TRUE(testsupport::PollUntil([&] { return calls.load() == 2; }, 10s));
  notifier.Stop();
  EXPECT_FALSE(wakes->running());
}

TEST(PowerNotifier, WithoutABusOrStoppedAtOnceItEndsQuietly) {
  std::atomic<int> calls{0};
  {
    // The false makes a source without a bus. Start still reports success, and leaving the block
    // without a Stop checks that destruction alone ends the notifier.
    PowerNotifier no_bus([&] { ++calls; }, std::make_unique<mac::InjectedWakeSource>(false));
    EXPECT_TRUE(no_bus.Start());
  }
  // Repeated because the order of the two threads varies from run to run; a lost stop would show
  // up as a hang.
  for (int i = 0; i < 20; ++i) {
    // A stop racing the start of the wait is never lost.
    PowerNotifier racing([&] { ++calls; }, std::make_unique<mac::InjectedWakeSource>());
    racing.Start();
    racing.Stop();
  }
  // No wake was fired in this test, so neither a missing bus nor an early stop may be taken for
  // one.
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace vantorell
