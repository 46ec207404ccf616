// The break-glass controller against a scripted daemon: what it sends, what
// it shows, what it records in the audit log, and its countdown.
#include <gtest/gtest.h>

#include <QTimer>

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Authorization/BreakGlassAuditLog.h"
#include "VantorellMenu/Models/BreakGlassRefusals.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/FakeDaemon.h"
#include "support/ScriptedLAContext.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

using testing::FakeDaemon;
using testing::FakeDaemonScript;
using testing::WaitFor;

constexpr const char* kOff =
    R"({"ok":true,"status":{"enabled":false,"enabled_at_unix":0,"expires_at_unix":0,"justification":""},"admin_enabled":true})";

std::string OnUntil(int64_t expiresAt) {
  return R"({"ok":true,"status":{"enabled":true,"enabled_at_unix":1,"expires_at_unix":)" + std::to_string(expiresAt) +
         R"(,"justification":"incident"}})";
}

// Answers set_break_glass and get_break_glass_status with the current texts.
class BreakGlassDaemon {
 public:
  BreakGlassDaemon() {
    daemon.setDefault(FakeDaemonScript().respond([this](const std::string& request) {
      std::lock_guard<std::mutex> lock(mu);
      return request.find("\"set_break_glass\"") != std::string::npos ? setReply : getReply;
    }));
  }
  void replies(std::string set, std::string get = kOff) {
    std::lock_guard<std::mutex> lock(mu);
    setReply = std::move(set);
    getReply = std::move(get);
  }
  size_t count(const std::string& verb) const {
    size_t n = 0;
    for (const auto& r : daemon.requests()) n += r.find("\"" + verb + "\"") != std::string::npos;
    return n;
  }
  FakeDaemon daemon;
  std::mutex mu;
  std::string setReply = kOff;
  std::string getReply = kOff;
};

class BreakGlassController : public ::testing::Test {
 protected:
  std::unique_ptr<BreakGlassViewModel> make(int tickMs = 1000, LAContextFactory presence = {}) {
    BreakGlassViewModel::Options o;
    o.socketPath = scene_.daemon.socketPath();
    o.auth = std::make_shared<AuthSession>(presence ? std::move(presence) : presence_.factory());
    o.authorization = rights_;
    o.prefs = &prefs_;
    o.auditLogPath = auditPath_;
    o.now = [] { return std::time_t(1781443200); };
    o.tickMilliseconds = tickMs;
    return std::make_unique<BreakGlassViewModel>(std::move(o));
  }
  std::vector<std::string> auditLines() const {
    std::vector<std::string> lines;
    std::string text = std::filesystem::exists(auditPath_) ? testsupport::ReadFileText(auditPath_) : "";
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines.push_back(text.substr(at, nl - at));
    }
    return lines;
  }

  testsupport::TempDir dir_;
  BreakGlassDaemon scene_;
  ScriptedLAContextFactory presence_;
  std::shared_ptr<FakeAuthorizationServices> rights_ = std::make_shared<FakeAuthorizationServices>();
  PreferencesStore prefs_{dir_.path() + "/prefs.json"};
  std::string auditPath_ = dir_.path() + "/Orvane/audit.log";
};

TEST_F(BreakGlassController, ARefusalReadsAsASentenceAndIsRecordedAsFailed) {
  scene_.replies(R"({"ok":false,"code":"E_TTL_OUT_OF_RANGE","error":"ttl_seconds must be int [60, 86400]"})");
  presence_.push({});
  auto vm = make();
  bool done = false;
  vm->enable("(no note)", 30, [&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_EQ(vm->lastError().value_or(""),
            "Break glass lasts from 1 minute to 24 hours. Choose a length in that range, then try again.");
  EXPECT_FALSE(vm->status().enabled);
  EXPECT_FALSE(vm->pendingRequest());
  EXPECT_EQ(presence_.record().prompts, std::vector<std::string>{"Toggle break-glass enforcement pause"});
  ASSERT_EQ(auditLines().size(), 1u);
  auto entry = BreakGlassAuditEntry::decode(auditLines()[0]);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ttlSeconds, 30);
  EXPECT_FALSE(entry->succeeded);
  // The right was freed once the daemon had answered.
  EXPECT_EQ(rights_->record().freed.size(), 1u);
  // No line of the log carries the authorisation.
  EXPECT_EQ(auditLines()[0].find("auth"), std::string::npos);

  // A reply with ok but no status is a failure too, with a sentence of its
  // own; an older daemon's bare refusal and one with only a code read as
  // sentences, never as the reply's decoding error or the code.
  struct Later {
    const char* reply;
    const char* shown;
  } later[] = {
      {R"({"ok":true})", kBreakGlassStateMissing},
      {R"({"error":"enforcement not active - cannot engage break-glass"})",
       "enforcement not active - cannot engage break-glass"},
      {R"({"ok":false,"code":"E_SOMETHING_NEW"})",
       "The Orvane service refused without saying why. Nothing was changed."},
  };
  size_t attempts = 1;
  for (const Later& row : later) {
    scene_.replies(row.reply);
    presence_.push({});
    done = false;
    vm->enable("(no note)", 900, [&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; })) << row.reply;
    EXPECT_EQ(vm->lastError().value_or(""), row.shown) << row.reply;
    EXPECT_EQ(vm->attemptError(), vm->lastError()) << row.reply;
    EXPECT_EQ(auditLines().size(), ++attempts) << row.reply;
  }
}

TEST_F(BreakGlassController, ACancelledPromptSendsNothingAndWritesNothing) {
  presence_.push({true, {false, LAError{kLAErrorUserCancel, "cancelled"}}});
  auto vm = make();
  bool done = false;
  vm->enable("(no note)", 900, [&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_FALSE(vm->lastError().has_value());
  EXPECT_FALSE(vm->pendingRequest());
  EXPECT_EQ(scene_.count("set_break_glass"), 0u);
  EXPECT_EQ(rights_->record().created, 0);
  EXPECT_FALSE(std::filesystem::exists(auditPath_));
}

// The owner's password is checked off the GUI thread: the window keeps
// handling its events during a slow check, and a refused one sends nothing.
TEST_F(BreakGlassController, TheOwnerCheckNeverHoldsTheWindow) {
  HeldCheck check;
  auto vm = make(1000, check.passwordContexts(false));
  QTimer::singleShot(0, [check] { check.release(); });
  bool done = false;
  vm->enable("(no note)", 900, [&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_FALSE(check.timedOut());
  EXPECT_EQ(vm->lastError().value_or(""), "Wrong password. Nothing was changed.");
  EXPECT_FALSE(vm->pendingRequest());
  EXPECT_EQ(scene_.count("set_break_glass"), 0u);
  EXPECT_EQ(rights_->record().created, 0);
}

TEST_F(BreakGlassController, EndNowSendsOnlyItsFourKeysAndStopsTheCountdown) {
  prefs_.setBgRequireTouchID(false);
  prefs_.setBgAuditLog(false);
  scene_.replies(R"({"ok":true,"status":{"enabled":true,"enabled_at_unix":1,"expires_at_unix":99999999999,"justification":"x"},"admin_enabled":false})",
                 OnUntil(99999999999));
  auto vm = make();
  bool done = false;
  vm->refreshStatus([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  ASSERT_TRUE(vm->countdownRunning());
  done = false;
  // The end reply still says enabled: the countdown stops all the same.
  vm->endNow([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_FALSE(vm->countdownRunning());
  EXPECT_TRUE(vm->adminEnabled());  // an end leaves it as the refresh set it
  EXPECT_TRUE(presence_.record().prompts.empty());
  EXPECT_FALSE(std::filesystem::exists(auditPath_));

  std::string line = scene_.daemon.lastRequestLine();
  rapidjson::Document sent;
  sent.Parse(line.c_str());
  ASSERT_TRUE(sent.IsObject()) << line;
  std::vector<std::string> keys;
  for (auto it = sent.MemberBegin(); it != sent.MemberEnd(); ++it) keys.emplace_back(it->name.GetString());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"auth_ref", "cmd", "enable", "user_authenticated"}));
  EXPECT_FALSE(sent["enable"].GetBool());
  EXPECT_TRUE(sent["user_authenticated"].GetBool());
  EXPECT_EQ(std::string(sent["auth_ref"].GetString()).size(), 44u);
}

TEST_F(BreakGlassController, OneRequestAtATime) {
  prefs_.setBgRequireTouchID(false);
  // The daemon holds its answer until released, so the first start stays in flight.
  scene_.daemon.enqueue(FakeDaemonScript().readRequest().waitForRelease().write(OnUntil(99999999999)));
  auto vm = make();
  bool done = false;
  vm->enable("first", 900, [&] { done = true; });
  ASSERT_TRUE(vm->pendingRequest());
  bool second = false;
  vm->enable("second", 900, [&] { second = true; });
  vm->endNow([&] { second = true; });
  ASSERT_TRUE(scene_.daemon.waitForRequests(1, std::chrono::seconds(5)));
  scene_.daemon.release();
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_FALSE(second);
  EXPECT_EQ(scene_.count("set_break_glass"), 1u);
  EXPECT_TRUE(vm->status().enabled);
  EXPECT_TRUE(vm->countdownRunning());
  ASSERT_EQ(auditLines().size(), 1u);
  EXPECT_NE(auditLines()[0].find("\"justification\":\"first\""), std::string::npos);
}

TEST_F(BreakGlassController, AnExpiredPauseAsksTheDaemonUntilItReportsOff) {
  // Expired by the wall clock, still on at the daemon for a while.
  scene_.replies(kOff, OnUntil(2));
  auto vm = make(20);
  vm->refreshStatus();
  ASSERT_TRUE(WaitFor([&] { return vm->countdownRunning(); }));
  ASSERT_TRUE(WaitFor([&] { return scene_.count("get_break_glass_status") >= 3; }));
  EXPECT_TRUE(vm->countdownRunning());
  scene_.replies(kOff, kOff);
  ASSERT_TRUE(WaitFor([&] { return !vm->countdownRunning(); }));
  EXPECT_FALSE(vm->status().enabled);
  // A failed refresh keeps the state and shows why; a later success keeps that text.
  scene_.replies(kOff, "not json");
  bool done = false;
  vm->refreshStatus([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_TRUE(vm->lastError().has_value());
}

}  // namespace
}  // namespace vantorell::menu
