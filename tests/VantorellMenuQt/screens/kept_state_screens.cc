// What the daemon could not keep across a restart: the popover listing the
// notices of a daemon that says all of it at once, and the main window's
// band for each of them, most pressing first.
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>

#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "screens/PopoverShot.h"
#include "screens/ScreenKit.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;

// Every state of what the daemon keeps that it can say, in one status.
constexpr const char* kNotKept =
    R"("standalone":true,"enforcement_active":true,"pid":4711,"blocked_24h":3,"logged_24h":41,)"
    R"("local_policy_status":"missing","local_policy_in_force":"starter_deny_rules",)"
    R"("local_policy_error":"the admitted copy does not read: deserialize: unexpected end of input",)"
    R"("org_policy_status":"partly_in_force","org_policy_parts_not_in_force":["process_acl","network_acl"],)"
    R"("watched_processes_store":"lost","event_store_status":"in_memory",)"
    R"("event_store_failures":51,"event_store_failures_since":"2026-01-03T14:05:09Z",)"
    R"("event_retention_status":"unreadable","event_retention_days":0,)"
    R"("kept_files_set_aside":["watched_processes.json.unreadable-20260103T140509Z",)"
    R"("watched_processes.json.previous.unreadable-20260103T140509Z"])";

// Saved rules too large to read back beside events in memory, and the
// old rules kept aside at a replacement.
constexpr const char* kTooLarge =
    R"("standalone":true,"enforcement_active":true,"pid":4711,"blocked_24h":3,"logged_24h":41,)"
    R"("local_policy_status":"too_large","event_store_status":"in_memory",)"
    R"("kept_files_set_aside":["applist_local_policy.json.too-large-20260103T140509Z"])";

// Learning mode: denies recorded, not enforced.
constexpr const char* kLearning =
    R"({"working_mode":0,"break_glass":false,"policy_version":0,"device_uid":"dev-1","heartbeat_interval":60,)"
    R"("enrolled":false,"standalone":true,"enforcement_active":true,"pid":4711,"blocked_24h":0,"logged_24h":41,)"
    R"("network_protection":"not_used"})";

bool PopoverNotKept(const QString& out, const char* status = kNotKept, const char* name = "popover-notices-not-kept") {
  TempDir dir;
  DaemonScene scene;
  // A whole reply, or the keys a scene adds to its enforcing status.
  if (status[0] == '{') {
    scene.setStatusReply(status);
  } else {
    scene.setStatus(status);
  }
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(100);
  StatusViewModel vm(prefs, options);
  vm.start();
  if (!WaitFor([&] { return vm.status().has_value(); })) {
    std::fprintf(stderr, "screenshots: the status model never became ready\n");
  }
  return screens::SavePopover(vm, out, name);
}

bool BandsNotKept(const QString& out) {
  QWidget frame;
  frame.setFixedWidth(1024);
  ThemePalette::apply(&frame, screens::PassScheme());
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 16);
  column->setSpacing(12);
  DaemonStatus status;
  status.standalone = true;
  status.localPolicyStatus = "missing";
  status.localPolicyInForce = "lockdown";
  status.orgPolicyStatus = "not_in_force";
  status.watchedProcessesStore = "previous_copy";
  status.eventStoreFailures = 51;
  status.eventStoreFailuresSince = "2026-01-03T14:05:09Z";
  status.eventRetentionStatus = "unreadable";
  status.keptFilesSetAside = std::vector<std::string>{"resolved_addresses.json.unreadable-20260103T140509Z"};
  for (const StatusNotice& notice : StatusNoticesOf(status, {"UTC", "en_US"})) {
    column->addWidget(new ProtectionNoticeBanner(notice.asProtectionNotice(), {}, &frame));
  }
  return screens::Save(screens::Grab(frame), out, "main-notices-not-kept");
}

screens::RegisterScreens keptStateScreens("kept-state", [](const QString& out) {
  bool ok = PopoverNotKept(out);
  ok = PopoverNotKept(out, kTooLarge, "popover-notices-rules-too-large") && ok;
  ok = PopoverNotKept(out, kLearning, "popover-notices-learning-mode") && ok;
  return BandsNotKept(out) && ok;
});

}  // namespace
}  // namespace vantorell::menu
