// Keeping the daemon's event retention the user's, against a scripted
// daemon: what each status makes the application send, take or leave.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/EventRetentionPush.h"
#include "support/DaemonScene.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;

DaemonStatus Holding(std::optional<int64_t> days, uint64_t epoch = 1) {
  DaemonStatus status;
  status.eventRetentionDays = days;
  status.daemonEpochNs = epoch;
  return status;
}

std::vector<std::string> RetentionRequests(testing::DaemonScene& scene) {
  std::vector<std::string> out;
  for (std::string r : scene.daemon().requests()) {
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    if (r.find(R"("cmd":"set_event_retention")") != std::string::npos) out.push_back(r);
  }
  return out;
}

TEST(EventRetentionPush, EachStatusSendsTakesOrLeavesTheRetention) {
  struct Case {
    const char* what;
    const char* prefsFile;  // nullptr: none
    std::optional<int64_t> held;
    std::vector<std::string> sent;
    std::optional<int64_t> chosenAfter;
  } cases[] = {
      {"the user's choice to a daemon holding a shorter one",
       R"({"com.brantova.orvane.menu.prefs.eventRetentionDays":90})", 7,
       {R"({"cmd":"set_event_retention","days":90})"}, 90},
      // What goes on its own never shortens: that would delete events.
      {"the user's choice to a daemon holding a longer one: the daemon's is taken",
       R"({"com.brantova.orvane.menu.prefs.eventRetentionDays":7})", 30, {}, 30},
      {"the user's choice to a daemon that keeps every event: nothing goes",
       R"({"com.brantova.orvane.menu.prefs.eventRetentionDays":90})", 0, {}, 90},
      {"the user's choice the daemon already holds", R"({"com.brantova.orvane.menu.prefs.eventRetentionDays":90})",
       90, {}, 90},
      // A stored value past the offered range reads as its end.
      {"a choice past the range, read as the range's end the daemon keeps",
       R"({"com.brantova.orvane.menu.prefs.eventRetentionDays":500})", 365, {}, 365},
      {"no choice: the daemon's value is taken", "{}", 14, {}, 14},
      {"no choice on either side: nothing goes", nullptr, 0, {}, std::nullopt},
      {"an unreadable file: the daemon's value is taken", "{ not json", 45, {}, 45},
      {"an unreadable file and a daemon without one: nothing goes", "{ not json", 0, {}, std::nullopt},
      {"a daemon that does not say", R"({"com.brantova.orvane.menu.prefs.eventRetentionDays":90})", std::nullopt,
       {}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/prefs.json";
    if (c.prefsFile) testsupport::WriteFileText(path, c.prefsFile);
    PreferencesStore prefs(path);
    testing::DaemonScene scene;
    scene.setReply("set_event_retention", R"({"ok":true,"days":1,"managed":false})");
    EventRetentionPush push(scene.socketPath());
    push.onStatus(Holding(c.held), prefs);
    ASSERT_TRUE(WaitFor([&] { return !push.sending(); }));
    EXPECT_EQ(RetentionRequests(scene), c.sent);
    EXPECT_EQ(prefs.chosenEventRetentionDays(), c.chosenAfter);
  }
}

// Sent once per daemon run: a value another client set since is shown, not
// fought over; a new run (a restart) gets the choice again, and a refused
// one is sent again with the next status.
TEST(EventRetentionPush, OncePerDaemonRunUnlessItFailed) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/prefs.json";
  testsupport::WriteFileText(path, R"({"com.brantova.orvane.menu.prefs.eventRetentionDays":90})");
  PreferencesStore prefs(path);
  testing::DaemonScene scene;
  scene.setReply("set_event_retention", R"({"ok":true,"days":90,"managed":false})");
  EventRetentionPush push(scene.socketPath());
  const auto read = [&](const DaemonStatus& status) {
    push.onStatus(status, prefs);
    return WaitFor([&] { return !push.sending(); });
  };
  ASSERT_TRUE(read(Holding(7, 1)));
  ASSERT_TRUE(read(Holding(14, 1)));  // another client's value, same run
  EXPECT_EQ(RetentionRequests(scene).size(), 1u);
  ASSERT_TRUE(read(Holding(7, 2)));  // the daemon restarted
  EXPECT_EQ(RetentionRequests(scene).size(), 2u);

  scene.setReply("set_event_retention",
                 R"({"ok":false,"code":"E_STORE_ERROR","error":"the event retention could not be stored"})");
  ASSERT_TRUE(read(Holding(7, 3)));
  scene.setReply("set_event_retention", R"({"ok":true,"days":90,"managed":false})");
  ASSERT_TRUE(read(Holding(7, 3)));
  EXPECT_EQ(RetentionRequests(scene).size(), 4u);
  ASSERT_TRUE(read(Holding(7, 3)));
  EXPECT_EQ(RetentionRequests(scene).size(), 4u);
}

}  // namespace
}  // namespace vantorell::menu
