// The break-glass controller (timer, generations, shutdown) and the verbs
// over it (bounds, replies, audit events), driven without a daemon.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/es/break_glass_controller.h"
#include "daemon/es/break_glass_service.h"
#include "tests/support/files.h"

namespace vantorell {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to `limit`.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = 5000ms) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last check after the limit, so a condition that came true during the final 5 ms sleep
  // still counts as met.
  return done();
}

// Runs the controller on shortened seconds against a fixed wall time. With `second` at 10 ms, a
// pause of 5 seconds ends after about 50 ms, while its stamps still read 1700000000 and
// 1700000005. Timing therefore follows `second` and the stamps follow `wall`, which lets tests
// compare expiry times exactly.
BreakGlassClock FastClock(std::chrono::milliseconds second, int64_t wall = 1700000000) {
  BreakGlassClock clock;
  clock.wall_seconds = [wall] { return wall; };
  clock.second = second;
  return clock;
}

TEST(BreakGlassController, ExpiresOnceWithThePauseThatEnded) {
  BreakGlassController controller(FastClock(10ms));
  std::mutex mu;
  std::vector<BreakGlassSnapshot> expired;
  // Installed before Activate, so that the callback is in place when the 50 ms deadline arrives.
  controller.SetExpiryCallback([&](const BreakGlassSnapshot& s) {
    // The callback may read the controller: its mutex is not held here.
    EXPECT_FALSE(controller.IsActive());
    // The test body reads `expired` as well, so both sides take `mu`. It guards this vector, not
    // the controller.
    std::lock_guard<std::mutex> lock(mu);
    expired.push_back(s);
  });
  BreakGlassSnapshot on = controller.Activate("deploy fix", 5);
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(on.enabled_at_unix, 1700000000);
  EXPECT_EQ(on.expires_at_unix, 1700000005);
  EXPECT_TRUE(controller.IsActive());
  ASSERT_TRUE(WaitFor([&] { return !controller.IsActive(); }));
  // The pause already reads as ended when the callback starts, so the wait above can return before
  // the push. The extra 100 ms lets the callback finish, and would also let a second, wrong firing
  // show up in the size check.
  std::this_thread::sleep_for(100ms);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].justification, "deploy fix");
  EXPECT_EQ(expired[0].expires_at_unix, 1700000005);
  // The expired pause must leave nothing behind: both stamps go back to 0 and the justification to
  // an empty string, while the callback received a copy with the old values.
  EXPECT_EQ(SerializeBreakGlassSnapshot(controller.Snapshot()),
            "{\"enabled\":false,\"enabled_at_unix\":0,\"expires_at_unix\":0,\"justification\":\"\"}");
}

// Timeline with 30 ms seconds: the first pause would end at 120 ms and the second ends at 360 ms.
// The check at 210 ms falls between the two, so a deadline that outlived its own pause would be
// caught there.
TEST(BreakGlassController, StaleDeadlineOfAnEarlierPauseDoesNothing) {
  constexpr auto kSecond = 30ms;
  BreakGlassController controller(FastClock(kSecond));
  std::atomic<int> fired{0};
  std::atomic<int64_t> fired_expiry{0};
  controller.SetExpiryCallback([&](const BreakGlassSnapshot& s) {
    // Stored before the count goes up, because the test waits on `fired` and then reads this
    // value. In the other order it could still read 0.
    fired_expiry = s.expires_at_unix;
    ++fired;
  });
  // Taken before either activation, so elapsed time measured from here cannot come out shorter
  // than the pause itself.
  auto start = std::chrono::steady_clock::now();
  controller.Activate("first", 4);  // deadline 4 seconds of 30 ms
  controller.Disable();
  controller.Activate("second", 12);  // deadline 12
  std::this_thread::sleep_until(start + 7 * kSecond);  // past the first deadline, well before the second
  EXPECT_TRUE(controller.IsActive()) << "the first deadline ended the second pause";
  EXPECT_EQ(fired.load(), 0);
  ASSERT_TRUE(WaitFor([&] { return fired.load() == 1; }));
  // The second pause lasts 12 units, or 360 ms. Asking for 11, or 330 ms, leaves one unit of slack
  // and still rules out the first deadline at 120 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 11 * kSecond);
  // The stamp tells which pause fired: the second gives 1700000012, whereas the first would have
  // given 1700000004.
  EXPECT_EQ(fired_expiry.load(), 1700000012);
  EXPECT_FALSE(controller.IsActive());
}

TEST(BreakGlassController, LateArmingOfAnOlderPauseKeepsTheNewerDeadline) {
  // Two concurrent activations: the second arms its timer first, then the
  // first one's arming arrives late.
  BreakGlassController controller(FastClock(20ms));
  controller.Activate("first", 2);     // generation 1
  controller.Activate("second", 3);    // generation 2, armed for 60 ms
  // The arguments are the generation and the seconds. Generation 1 is no longer current, so this
  // call must leave the timer alone. If it replaced the 60 ms deadline with its own, the timer
  // would wake for a pause that is gone and nothing would end the second one.
  controller.ArmExpiryTimer(1, 2);     // the first activation's late arming
  // The limit is far above the 60 ms deadline, so a slow machine does not fail the test, while a
  // lost timer still does.
  EXPECT_TRUE(WaitFor([&] { return !controller.IsActive(); }, 2000ms)) << "the newer pause never expired";
}

TEST(BreakGlassController, ShutdownStopsTheTimerBeforeItFires) {
  // Declared outside the inner block so that it outlives the controller, whose callback refers to
  // it. The final check then covers the destructor too.
  std::atomic<int> fired{0};
  {
    BreakGlassController controller(FastClock(10ms));
    controller.SetExpiryCallback([&](const BreakGlassSnapshot&) { ++fired; });
    controller.Activate("x", 3);
    controller.Shutdown();
    std::this_thread::sleep_for(75ms);  // well past the 30 ms deadline
    // Shutdown stops the timer without ending the pause: the controller still reports it active
    // after its deadline has passed, and the expiry callback does not run.
    EXPECT_TRUE(controller.IsActive());
    controller.Shutdown();  // idempotent; the destructor calls it again
  }
  EXPECT_EQ(fired.load(), 0);
  // The fields are enabled, start, expiry and justification, in that order. The quote and the
  // newline must come out escaped, or the reply would not be valid JSON.
  EXPECT_EQ(SerializeBreakGlassSnapshot({true, 1, 61, "a\"b\n"}),
            "{\"enabled\":true,\"enabled_at_unix\":1,\"expires_at_unix\":61,\"justification\":\"a\\\"b\\n\"}");
}

// A service over a controller with recording fakes for the daemon's parts.
struct ServiceFixture {
  // Seconds have their real length here, so pauses of 60 seconds or more do not run out during a
  // test. The callbacks capture `this` and read the fields at call time: a test changes a field
  // after construction to change what the service sees, and the fixture must stay where it was
  // built.
  explicit ServiceFixture(bool personal = true) : controller(FastClock(1000ms, 1700000000)) {
    BreakGlassServiceDeps deps;
    deps.controller = &controller;
    deps.personal_edition = personal;
    deps.enforcement_state = [this]() -> std::optional<EnforcementState> { return state; };
    deps.break_glass_enabled = [this] { return admin_enabled; };
    deps.sync_backend = [this] { ++syncs; };
    deps.events_in_memory = [this] { return in_memory; };
    deps.store_event_now = [this](const EnforcementEvent& e) {
      // A refused event is not recorded, so the vectors hold just what the store accepted.
      if (!store_takes) return false;
      events.push_back(e);
      return true;
    };
    // Kept apart from `store_event_now` so that tests can tell which way an event went:
    // set_break_glass requests land in `events`, the activation verb without a body in `direct`.
    deps.insert_event_direct = [this](const EnforcementEvent& e) {
      if (!store_takes) return false;
      direct.push_back(e);
      return true;
    };
    // Set 100 seconds after the controller's clock, so a value taken from the wrong one of the two
    // clocks differs visibly.
    deps.wall_seconds = [] { return int64_t{1700000100}; };
    service = std::make_unique<BreakGlassService>(std::move(deps));
  }
  // Sends a request body through the verb with a fake authorisation step. When that step returns
  // false, the reply it wrote is what the caller gets back.
  std::string Set(const std::string& body) {
    return service->OnSetBreakGlass(body, [this](const rapidjson::Document&, std::string& reply) {
      if (auth_ok) return true;
      reply = "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"auth_ref required for write operations\"}";
      return false;
    });
  }

  // Declared before `service`, which holds a pointer to it. Members are destroyed in reverse
  // order, so the service goes first.
  BreakGlassController controller;
  // An empty optional means there is no enforcement state to report. Tests reset or replace it to
  // make the verbs refuse.
  std::optional<EnforcementState> state = EnforcementState{0, 0, ""};
  bool admin_enabled = true;
  bool auth_ok = true;
  bool store_takes = true;  // the store takes what is stored at once
  bool in_memory = false;   // the store keeps its events in memory only
  int syncs = 0;
  std::vector<EnforcementEvent> events;
  std::vector<EnforcementEvent> direct;
  std::unique_ptr<BreakGlassService> service;
};

// Checks that reading the pause state and pushing it to the backend happen as one step per verb.
// If the two verbs could interleave, the activation would read true and stall, the disable would
// push false, and the activation would then push its old true over it.
TEST(BreakGlassService, ConcurrentActivateAndDisableLeaveTheBackendUnpaused) {
  BreakGlassController controller(FastClock(1000ms));
  std::mutex mu;
  std::condition_variable cv;
  bool first_read = false, second_entered = false;
  int calls = 0;
  bool applied = false;  // the pause state the backend was last given
  BreakGlassServiceDeps deps;
  deps.controller = &controller;
  deps.personal_edition = false;
  deps.enforcement_state = []() -> std::optional<EnforcementState> { return EnforcementState{0, 0, ""}; };
  deps.break_glass_enabled = [] { return true; };
  deps.wall_seconds = [] { return int64_t{1700000100}; };
  deps.insert_event_direct = [](const EnforcementEvent&) { return true; };
  deps.sync_backend = [&] {
    // Read before `mu` is taken, so the value can go stale while the call waits, which is the gap
    // this test opens up.
    const bool active = controller.IsActive();  // read, then pushed, as the daemon does
    std::unique_lock<std::mutex> lock(mu);
    // The first call belongs to the activation, since the main thread holds back its disable until
    // `first_read` is set.
    if (++calls == 1) {
      first_read = true;
      cv.notify_all();
      // The activation's push stalls between its read and its write.
      cv.wait_for(lock, 100ms, [&] { return second_entered; });
    } else {
      // Reached during the stall just when the syncs overlap. This call keeps `mu` until it has
      // written `applied`, so the stalled call wakes to write its older value last and the test
      // fails. When the syncs take turns, the stall runs out after 100 ms and this call writes
      // last.
      second_entered = true;
      cv.notify_all();
    }
    applied = active;
  };
  BreakGlassService service(std::move(deps));
  std::thread activate([&] { service.ActivateBreakGlass(); });
  {
    // Waits until the activation has read its state, so that the disable arrives inside the stall
    // and not before the pause exists.
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return first_read; }));
  }
  service.DisableBreakGlass();
  activate.join();
  EXPECT_FALSE(controller.IsActive());
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_FALSE(applied) << "the backend stayed paused after the pause was disabled";
}

TEST(BreakGlassService, RequestBoundsAndRefusals) {
  const std::string j1024(1024, 'j');
  const std::string j1025(1025, 'j');
  const std::string ttl_error =
      "{\"ok\":false,\"code\":\"E_TTL_OUT_OF_RANGE\",\"error\":\"ttl_seconds must be int [60, 86400]\"}";
  const std::string required =
      "{\"ok\":false,\"code\":\"E_JUSTIFICATION_REQUIRED\",\"error\":\"justification must be non-empty\"}";
  struct Case {
    std::string body;
    std::string reply_prefix;  // the whole reply for refusals
  };
  // The accepted range is 60 to 86400 inclusive, so 59 and 86401 fail. 3600.0 is refused because
  // it is not written as an integer. 4294967356 is 2^32 + 60: cut to 32 bits it would become 60
  // and pass, so the range must be checked on the full value.
  const std::vector<Case> cases = {
      {R"({"enable":true,"justification":"j","ttl_seconds":59})", ttl_error},
      {R"({"enable":true,"justification":"j","ttl_seconds":86401})", ttl_error},
      {R"({"enable":true,"justification":"j","ttl_seconds":3600.0})", ttl_error},
      {R"({"enable":true,"justification":"j","ttl_seconds":"3600"})", ttl_error},
      {R"({"enable":true,"justification":"j","ttl_seconds":4294967356})", ttl_error},
      {R"({"enable":true,"justification":"j"})", ttl_error},
      {R"({"enable":true,"ttl_seconds":1})", required},  // justification is checked first
      {R"({"enable":true,"justification":"","ttl_seconds":60})", required},
      {R"({"enable":true,"justification":7,"ttl_seconds":60})", required},
      {"{\"enable\":true,\"justification\":\"" + j1025 + "\",\"ttl_seconds\":60}",
       "{\"ok\":false,\"code\":\"E_JUSTIFICATION_TOO_LONG\",\"error\":\"justification must be <= 1024 bytes\"}"},
      {"not json", "{\"ok\":false,\"code\":\"E_BAD_REQUEST\",\"error\":\"invalid JSON\"}"},
      {"[1]", "{\"ok\":false,\"code\":\"E_BAD_REQUEST\",\"error\":\"invalid JSON\"}"},
      // Nesting deep enough to exhaust the stack of a recursive parser.
      {std::string(1000000, '['), "{\"ok\":false,\"code\":\"E_BAD_REQUEST\",\"error\":\"invalid JSON\"}"},
      {R"({"enable":true,"justification":"j","ttl_seconds":60})", "{\"ok\":true,\"status\":{\"enabled\":true"},
      {R"({"enable":true,"justification":"j","ttl_seconds":86400})", "{\"ok\":true,\"status\":{\"enabled\":true"},
      {"{\"enable\":true,\"justification\":\"" + j1024 + "\",\"ttl_seconds\":60}",
       "{\"ok\":true,\"status\":{\"enabled\":true"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so a pause accepted in one cannot affect the next.
    ServiceFixture f;
    std::string reply = f.Set(c.body);
    // The body is cut to 80 bytes in failure messages because one case is a million characters
    // long.
    EXPECT_EQ(reply.substr(0, c.reply_prefix.size()), c.reply_prefix) << c.body.substr(0, 80);
    // The expected prefix also decides the side effects: an accepted request leaves an active
    // pause and one event, a refused one leaves neither.
    const bool accepted = c.reply_prefix.rfind("{\"ok\":true", 0) == 0;
    EXPECT_EQ(f.controller.IsActive(), accepted) << c.body.substr(0, 80);
    EXPECT_EQ(f.events.size(), accepted ? 1u : 0u) << c.body.substr(0, 80);
  }

  ServiceFixture no_backend;
  no_backend.state.reset();
  const std::string not_active = "{\"ok\":false,\"error\":\"enforcement not active - cannot engage break-glass\"}";
  EXPECT_EQ(no_backend.Set(R"({"enable":true,"justification":"j","ttl_seconds":60})"), not_active);
  // This fixture is a Personal one, whose legacy verbs otherwise answer E_AUTH_REQUIRED. Getting
  // this reply shows that the enforcement check comes first.
  EXPECT_EQ(no_backend.service->ActivateBreakGlass(), not_active);
  EXPECT_EQ(no_backend.service->DisableBreakGlass(), not_active);
  ServiceFixture blocked;
  // A state that is present but not in order counts as not active, just like a missing one, and
  // even a request to disable is refused.
  blocked.state = EnforcementState{1, 1, "es_new_client=4"};
  EXPECT_EQ(blocked.Set(R"({"enable":false})"), not_active);

  ServiceFixture unauthorised;
  unauthorised.auth_ok = false;
  EXPECT_EQ(unauthorised.Set(R"({"enable":true,"justification":"j","ttl_seconds":60})"),
            "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"auth_ref required for write operations\"}");
  EXPECT_FALSE(unauthorised.controller.IsActive());

  ServiceFixture forbidden;
  forbidden.admin_enabled = false;
  EXPECT_EQ(forbidden.Set(R"({"enable":true,"justification":"j","ttl_seconds":60})"),
            "{\"ok\":false,\"code\":\"E_BREAK_GLASS_DISABLED\",\"error\":\"Break-glass is disabled for this device by "
            "admin policy\"}");
  // Disabling stays possible and reports the admin setting.
  EXPECT_EQ(forbidden.Set(R"({"enable":false})"),
            "{\"ok\":true,\"status\":{\"enabled\":false,\"enabled_at_unix\":0,\"expires_at_unix\":0,"
            "\"justification\":\"\"},\"admin_enabled\":false}");
  // Neither the refused activation nor the disable with no pause running leaves an event.
  EXPECT_TRUE(forbidden.events.empty());
}

TEST(BreakGlassService, ActivationDisableAndExpiryEvents) {
  ServiceFixture f;
  EXPECT_EQ(f.Set(R"({"enable":true,"justification":"hotfix \"db\"","ttl_seconds":120,"user_authenticated":true})"),
            "{\"ok\":true,\"status\":{\"enabled\":true,\"enabled_at_unix\":1700000000,\"expires_at_unix\":1700000120,"
            "\"justification\":\"hotfix \\\"db\\\"\"},\"admin_enabled\":true}");
  EXPECT_EQ(f.syncs, 1);
  ASSERT_EQ(f.events.size(), 1u);
  // A copy, not a reference: later events grow the vector, which may move its elements, and `on`
  // is compared again after the disable.
  const EnforcementEvent on = f.events[0];
  EXPECT_EQ(on.event_type, "break_glass_activated");
  EXPECT_EQ(on.source, "break_glass_activated");
  // This is 1700000000 in UTC, the start of the pause, and not the service's own clock at
  // 1700000100.
  EXPECT_EQ(on.timestamp, "2023-11-14T22:13:20Z");
  EXPECT_EQ(on.parent_path, "vantorell-daemon");
  EXPECT_EQ(on.target_path,
            "{\"enabled_at_unix\":1700000000,\"expires_at_unix\":1700000120,\"ttl_seconds\":120,"
            "\"justification\":\"hotfix \\\"db\\\"\"}");
  EXPECT_EQ(on.action, "log");
  EXPECT_EQ(on.working_mode, 0);
  EXPECT_EQ(f.service->OnGetBreakGlassStatus().rfind("{\"ok\":true,\"status\":{\"enabled\":true,", 0), 0u);

  // The string "true" neither activates nor ends the pause: it is refused.
  EXPECT_EQ(f.Set(R"({"enable":"true"})"),
            "{\"ok\":false,\"code\":\"E_BAD_REQUEST\",\"error\":\"enable must be true (start break glass) or false "
            "(end it)\"}");
  ASSERT_EQ(f.events.size(), 1u);
  // false ends it, with the ended pause in the event.
  EXPECT_EQ(f.Set(R"({"enable":false})"),
            "{\"ok\":true,\"status\":{\"enabled\":false,\"enabled_at_unix\":0,\"expires_at_unix\":0,"
            "\"justification\":\"\"},\"admin_enabled\":true}");
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[1].event_type, "break_glass_disabled");
  // The same details as at activation, so the service must take them from the pause before the
  // controller clears it.
  EXPECT_EQ(f.events[1].target_path, on.target_path);
  EXPECT_EQ(f.syncs, 2);
  // Disabling again records nothing.
  f.Set(R"({"enable":false})");
  EXPECT_EQ(f.events.size(), 2u);

  // Called directly with a made-up snapshot, as no timer runs out here. The snapshot has no ttl
  // field, so the 60 in the event comes from 1700000060 - 1700000000.
  f.service->OnExpired({true, 1700000000, 1700000060, "x"});
  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[2].event_type, "break_glass_expired");
  EXPECT_EQ(f.events[2].target_path,
            "{\"enabled_at_unix\":1700000000,\"expires_at_unix\":1700000060,\"ttl_seconds\":60,\"justification\":\"x\"}");
  // Activation, disable, the repeated disable and the expiry make four. The repeated disable
  // records no event but still syncs the backend; the refused string "true" does not.
  EXPECT_EQ(f.syncs, 4);
}

// A pause whose audit record the store refuses (a full disk) does not
// start, on either way in: nothing is paused, the backend is not told.
TEST(BreakGlassService, NoPauseWithoutItsStoredRecord) {
  const std::string refused =
      "{\"ok\":false,\"code\":\"E_AUDIT_NOT_STORED\",\"error\":\"break-glass not started: its audit record could "
      "not be stored (the disk may be full); enforcement stays on\"}";
  ServiceFixture app;
  app.store_takes = false;
  EXPECT_EQ(app.Set(R"({"enable":true,"justification":"j","ttl_seconds":60})"), refused);
  // Not Personal, because the Personal edition refuses the legacy verb before any record would be
  // written.
  ServiceFixture cli(false);
  cli.store_takes = false;
  EXPECT_EQ(cli.service->ActivateBreakGlass(), refused);
  for (ServiceFixture* f : {&app, &cli}) {
    EXPECT_FALSE(f->controller.IsActive());
    EXPECT_EQ(f->syncs, 0);
    EXPECT_TRUE(f->events.empty());
    EXPECT_TRUE(f->direct.empty());
    // Space back: the same request starts the pause with its record.
    f->store_takes = true;
  }
  EXPECT_EQ(app.Set(R"({"enable":true,"justification":"j","ttl_seconds":60})").rfind("{\"ok\":true", 0), 0u);
  EXPECT_EQ(cli.service->ActivateBreakGlass().rfind("{\"ok\":true", 0), 0u);
  // One record each, and none left over from the refused attempt. Each way in uses its own store
  // call.
  EXPECT_EQ(app.events.size(), 1u);
  EXPECT_EQ(cli.direct.size(), 1u);
  EXPECT_TRUE(app.controller.IsActive() && cli.controller.IsActive());
}

// While events are kept in memory no pause starts, either way in: its
// record would be gone after the next start.
TEST(BreakGlassService, NoPauseWhileEventsAreKeptInMemory) {
  ServiceFixture app;
  ServiceFixture cli(false);
  // `store_takes` stays true, so the refusal has to come from the in-memory check and not from a
  // failed write.
  for (ServiceFixture* f : {&app, &cli}) f->in_memory = true;
  const std::string on = R"({"enable":true,"justification":"j","ttl_seconds":60})";
  for (const std::string& reply : {app.Set(on), cli.service->ActivateBreakGlass()}) {
    EXPECT_NE(reply.find("\"code\":\"E_AUDIT_NOT_STORED\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("kept in memory"), std::string::npos) << reply;
  }
  for (ServiceFixture* f : {&app, &cli}) {
    EXPECT_FALSE(f->controller.IsActive());
    EXPECT_EQ(f->syncs, 0);
    EXPECT_TRUE(f->events.empty() && f->direct.empty());
  }
}

// A pause is kept before it starts; its end, refused by a full store, is
// kept and stored by a later try, or by the next start when the daemon
// stops first. Only then is the pause forgotten.
TEST(BreakGlassService, TheEndOfAPauseIsKeptUntilItsRecordIsStored) {
  testsupport::TempDir dir;
  // Both services below use this path. The file is all that passes from the first run to the
  // second.
  const std::string path = BreakGlassOpenPauses::PathForDatabase(dir / "orvane.db");
  // Lists the events that are not activations as type plus details, so one comparison checks the
  // kind of end, its pause and the number of records.
  const auto ends = [](const ServiceFixture& f) {
    std::vector<std::string> names;
    for (const EnforcementEvent& e : f.events) {
      if (e.event_type != "break_glass_activated") names.push_back(e.event_type + " " + e.target_path);
    }
    return names;
  };
  const std::string paused = "{\"enabled_at_unix\":1700000000,\"expires_at_unix\":1700000060,\"ttl_seconds\":60,"
                             "\"justification\":\"j\"}";
  {
    ServiceFixture f;
    // The fixture's own service keeps no open pauses, so it is replaced by one that does, over the
    // same controller.
    f.service.reset();
    BreakGlassServiceDeps deps;
    deps.controller = &f.controller;
    deps.enforcement_state = [&f]() -> std::optional<EnforcementState> { return f.state; };
    deps.store_event_now = [&f](const EnforcementEvent& e) {
      if (!f.store_takes) return false;
      f.events.push_back(e);
      return true;
    };
    deps.open_pauses = std::make_shared<BreakGlassOpenPauses>(path);
    deps.wall_seconds = [] { return int64_t{1700000100}; };
    f.service = std::make_unique<BreakGlassService>(std::move(deps));
    ASSERT_EQ(f.Set(R"({"enable":true,"justification":"j","ttl_seconds":60})").rfind("{\"ok\":true", 0), 0u);
    // The pause must be on disk while it runs, otherwise a daemon that stopped now would leave no
    // trace of it.
    EXPECT_TRUE(testsupport::ReadFileText(path).find("\"justification\":\"j\"") != std::string::npos);

    f.store_takes = false;
    // Ending a pause does not depend on the store: the reply is ok and enforcement resumes, while
    // the missing record is counted for a later try. Starting one does depend on it.
    EXPECT_EQ(f.Set(R"({"enable":false})").rfind("{\"ok\":true", 0), 0u);
    EXPECT_FALSE(f.controller.IsActive());
    EXPECT_EQ(f.service->EndsNotRecorded(), 1u);
    // No new pause while the store refuses; the old end still waits.
    EXPECT_NE(f.Set(R"({"enable":true,"justification":"k","ttl_seconds":60})").find("E_AUDIT_NOT_STORED"),
              std::string::npos);
    // A try against a store that still refuses must keep the end, not drop it.
    f.service->RetryEndRecords();
    EXPECT_TRUE(ends(f).empty());

    f.store_takes = true;
    f.service->RetryEndRecords();
    // Exactly one end, for the pause justified with "j". The refused request with "k" adds none.
    EXPECT_EQ(ends(f), std::vector<std::string>{"break_glass_disabled " + paused});
    // With its last pause recorded, the file goes away, so a later start finds nothing to record
    // twice.
    EXPECT_FALSE(std::filesystem::exists(path));

    // Refused again, and the daemon stops before a try goes through.
    ASSERT_EQ(f.Set(R"({"enable":true,"justification":"j","ttl_seconds":60})").rfind("{\"ok\":true", 0), 0u);
    f.store_takes = false;
    // Plays the part of the timer: End stops the pause and returns it, and OnExpired gets that
    // snapshot. Waiting for the real expiry would take 60 seconds.
    f.service->OnExpired(f.controller.End());
    EXPECT_EQ(f.service->EndsNotRecorded(), 1u);
  }
  // The next start records it, as expired: it reached its expiry while that
  // run lasted.
  ServiceFixture next;
  next.service.reset();
  BreakGlassServiceDeps deps;
  deps.controller = &next.controller;
  deps.store_event_now = [&next](const EnforcementEvent& e) {
    next.events.push_back(e);
    return true;
  };
  deps.open_pauses = std::make_shared<BreakGlassOpenPauses>(path);
  deps.wall_seconds = [] { return int64_t{1700000100}; };
  next.service = std::make_unique<BreakGlassService>(std::move(deps));
  // This controller has not had a pause, so what is recorded here can come from the file alone.
  next.service->RecordEndsLeftOpen();
  EXPECT_EQ(ends(next), std::vector<std::string>{"break_glass_expired " + paused});
  EXPECT_FALSE(std::filesystem::exists(path));
  // The start records the old pause's end without resuming the pause.
  EXPECT_FALSE(next.controller.IsActive());
}

TEST(BreakGlassService, LegacyCommandLineVerbs) {
  ServiceFixture personal(true);
  EXPECT_EQ(personal.service->ActivateBreakGlass(),
            "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"break_glass on Personal requires set_break_glass "
            "with auth_ref (use the menu app)\"}");
  EXPECT_EQ(personal.service->DisableBreakGlass(),
            "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"disable_break_glass on Personal requires "
            "set_break_glass with auth_ref (use the menu app)\"}");

  ServiceFixture team(false);
  // This verb takes no duration. 1700028800 - 1700000000 is 28800 seconds, so the pause lasts
  // eight hours.
  EXPECT_EQ(team.service->ActivateBreakGlass(),
            "{\"ok\":true,\"enabled\":true,\"expires_at_unix\":1700028800,\"message\":\"Break-glass enabled\"}");
  EXPECT_TRUE(team.controller.IsActive());
  EXPECT_EQ(team.controller.Snapshot().justification, "");
  ASSERT_EQ(team.direct.size(), 1u);
  // This verb has its own event form: type "break_glass" with action "activated", where
  // set_break_glass writes "break_glass_activated" with action "log".
  EXPECT_EQ(team.direct[0].event_type, "break_glass");
  EXPECT_EQ(team.direct[0].action, "activated");
  EXPECT_TRUE(team.events.empty());
  EXPECT_EQ(team.service->DisableBreakGlass(), "{\"ok\":true,\"enabled\":false,\"message\":\"Break-glass disabled\"}");
  EXPECT_FALSE(team.controller.IsActive());
  // Disabling through this verb adds no direct event, so the activation remains the one entry.
  EXPECT_EQ(team.direct.size(), 1u);

  ServiceFixture forbidden(false);
  forbidden.admin_enabled = false;
  // The refusal has no code field and different wording from the E_BREAK_GLASS_DISABLED reply of
  // set_break_glass, so the two texts must be kept separately.
  EXPECT_EQ(forbidden.service->ActivateBreakGlass(), "{\"ok\":false,\"error\":\"break-glass disabled by server policy\"}");
  EXPECT_FALSE(forbidden.controller.IsActive());
}

}  // namespace
}  // namespace vantorell
