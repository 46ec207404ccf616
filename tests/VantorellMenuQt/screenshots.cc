// Renders the app's screens offscreen into <out>/<screen>-<state>.png, each
// from a FakeDaemon scene where it shows daemon state. Test-only; run by
// scripts/screenshots. Usage: vantorell_menu_screenshots OUT_DIR
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

#include "VantorellMenu/AppKit/StatusIcon.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Atoms/KeyValueRow.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/LogoMark.h"
#include "VantorellMenu/Views/Atoms/PathText.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Atoms/SourceTag.h"
#include "VantorellMenu/Views/Atoms/StatusDot.h"
#include "VantorellMenu/Views/Atoms/StatusPill.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "VantorellMenu/Views/RecentEventsPreview.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;

bool Save(const QImage& image, const QString& dir, const QString& name) {
  QString path = dir + "/" + name + ".png";
  if (!image.save(path)) {
    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

QImage Grab(QWidget& w) {
  w.adjustSize();
  w.show();
  QApplication::processEvents();
  return w.grab().toImage();
}

QHBoxLayout* Row(QVBoxLayout* column, const QString& caption) {
  QLabel* label = PlainLabel(caption);
  label->setFont(FontLabel());
  column->addWidget(label);
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  column->addLayout(row);
  return row;
}

// Every kit view on one sheet.
QImage KitSheet(tokens::Scheme scheme) {
  QWidget sheet;
  ThemePalette::apply(&sheet, scheme);
  sheet.setFixedWidth(560);
  auto* column = new QVBoxLayout(&sheet);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);

  auto* buttons = Row(column, "BUTTONS");
  buttons->addWidget(PrimaryButton("Save & Apply", "touchid"));
  buttons->addWidget(DefaultButton("Cancel"));
  buttons->addWidget(DangerButton("Delete"));
  buttons->addWidget(DangerButton("End now", true));
  KitButton* disabled = PrimaryButton("Disabled");
  disabled->setEnabled(false);
  buttons->addWidget(disabled);
  buttons->addStretch();

  auto* toggles = Row(column, "PILL TOGGLE AND SEGMENTED TAB");
  toggles->addWidget(new PillToggle(true));
  toggles->addWidget(new PillToggle(false));
  auto* off = new PillToggle(true);
  off->setEnabled(false);
  toggles->addWidget(off);
  toggles->addWidget(new SegmentedTab({{"all", "All"}, {"deny", "Denied"}, {"allow", "Allowed"}}, "deny"));
  toggles->addStretch();

  auto* badges = Row(column, "STATUS DOT, SOURCE TAG, KEY-VALUE, STATUS PILL");
  badges->addWidget(new StatusDot(StatusKind::healthy));
  badges->addWidget(new StatusDot(StatusKind::degraded));
  badges->addWidget(new StatusDot(StatusKind::stopped));
  badges->addWidget(new SourceTag(SourceKind::org));
  badges->addWidget(new SourceTag(SourceKind::local));
  badges->addWidget(new SourceTag(SourceKind::unknown));
  badges->addWidget(new KeyValueRow("Daemon", "v1.3.0"));
  badges->addWidget(new StatusPill({StatusPillStatus::Kind::enforce}));
  badges->addWidget(new StatusPill({StatusPillStatus::Kind::breakglass, "4:59"}));
  badges->addStretch();

  auto* icons = Row(column, "ICONS AND LOGO");
  QColor ink = ToQColor(ThemePalette(scheme).text().text);
  for (const QString& name : {Icons::search, Icons::plus, Icons::fingerprint, Icons::copy, Icons::download,
                              Icons::warning, Icons::checkmark, Icons::ban}) {
    icons->addWidget(new SymbolView(name, ink, 16));
  }
  icons->addWidget(new LogoMark(ToQColor(tokens::kAccentBlue), 28));
  auto* outline = new GlyphOutline(Qt::white);
  outline->setFixedSize(28, 28);
  outline->setAutoFillBackground(true);
  QPalette tile = outline->palette();
  tile.setColor(QPalette::Window, ToQColor(tokens::kAccentBlue));
  outline->setPalette(tile);
  icons->addWidget(outline);
  icons->addStretch();

  auto* paths = Row(column, "PATH AND NETWORK TARGET");
  paths->addWidget(new PathText("/Users/ana/.ssh/id_ed25519"), 1);
  paths->addWidget(new NetworkTargetText("140.82.112.3:443", "api.github.com", FontSmall()), 1);

  column->addWidget(new ProtectionNoticeBanner(
      {"Not protected \u2014 Orvane needs Full Disk Access to enforce your rules.",
       ProtectionNotice::Action::finishSetup},
      {}, &sheet));

  std::vector<AgentEvent> events = {
      DaemonScene::Event(9, "denied", "/Users/ana/.ssh/id_ed25519", "2026-03-07T11:59:30Z"),
      DaemonScene::Event(8, "allowed", "140.82.112.3:443", "2026-03-07T11:55:00Z"),
      DaemonScene::Event(7, "logged", "/Users/ana/project/package.json", "2026-03-07T09:00:00Z"),
      DaemonScene::Event(6, "other", "/tmp/x", "2026-03-06T08:00:00Z"),
  };
  events[1].remoteHost = "api.github.com";
  Row(column, "RECENT EVENTS");
  column->addWidget(new RecentEventsPreview(events, &sheet, 1772884800));
  column->addWidget(new RecentEventsPreview({}, &sheet));
  return Grab(sheet);
}

// The tray shield as the status model drives it from a daemon scene, shown
// large on a menu-bar strip.
QImage TrayShot(const std::function<void(DaemonScene&, PreferencesStore&)>& scene_setup, ShieldColor want,
                bool pending) {
  TempDir dir;
  DaemonScene scene;
  PreferencesStore prefs(dir.path() + "/prefs.json");
  scene_setup(scene, prefs);
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(50);
  StatusViewModel vm(prefs, options);
  StatusIcon icon(vm);
  vm.start();
  if (!WaitFor([&] { return icon.shownColor() == want && vm.lastError().has_value() == (want == ShieldColor::yellow); },
               std::chrono::seconds(10))) {
    std::fprintf(stderr, "screenshots: the tray never turned %s\n", ShieldColorName(want).data());
  }
  if (pending) vm.setPendingUpdate("1.4.0", true);

  QImage strip(220, 96, QImage::Format_ARGB32_Premultiplied);
  strip.fill(QColor(0xEC, 0xEC, 0xEC));
  QPainter p(&strip);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPixmap px = icon.tray().icon().pixmap(QSize(36, 36));
  p.drawPixmap(QRect(20, 12, 72, 72), px);
  p.setPen(Qt::black);
  p.drawText(QRect(104, 0, 116, 96), Qt::AlignVCenter | Qt::AlignLeft,
             QString::fromUtf8(ShieldColorName(icon.shownColor()).data()) + (icon.shownPending() ? " + update" : ""));
  return strip;
}

// The main window against a daemon scene, once its first refresh is in and
// `ready` holds.
QImage MainShot(const std::function<void(DaemonScene&)>& scene_setup, tokens::Scheme scheme,
                MainSection section = MainSection::processRules,
                const std::function<bool(MainWindow&)>& ready = {}) {
  TempDir dir;
  DaemonScene scene;
  scene_setup(scene);
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(100);
  StatusViewModel vm(prefs, options);
  BreakGlassViewModel bg(scene.socketPath());
  EventsViewModel events(scene.socketPath());
  MainWindowModel model(vm, bg, events);
  model.setSection(section);
  MainWindow window(model, scheme);
  window.resize(1100, 640);
  bool refreshed = false;
  QObject::connect(&model, &MainWindowModel::refreshed, [&] { refreshed = true; });
  vm.start();
  window.show();
  if (!WaitFor([&] { return refreshed && vm.status().has_value() && (!ready || ready(window)); })) {
    std::fprintf(stderr, "screenshots: the main window never became ready\n");
  }
  // A running pause is drawn at exactly five minutes before its end.
  if (bg.status().enabled) window.render(bg.status().expiresAtUnix - 300);
  QApplication::processEvents();
  return window.grab().toImage();
}

// The popover at the shield against a daemon scene, once `ready` holds.
// The clock is fixed so the uptime and the ages read the same every time.
constexpr double kPopoverNow = 1'796'000'000.0;

QImage PopoverShot(const std::function<void(DaemonScene&)>& scene_setup, tokens::Scheme scheme,
                   PopoverEnvironment env, const std::function<bool(StatusViewModel&)>& ready,
                   std::optional<PendingUpdateOffer> offer = std::nullopt) {
  TempDir dir;
  DaemonScene scene;
  scene_setup(scene);
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(100);
  StatusViewModel vm(prefs, options);
  vm.start();
  if (!WaitFor([&] { return vm.status().has_value() && ready(vm); })) {
    std::fprintf(stderr, "screenshots: the popover's model never became ready\n");
  }
  vm.stop();
  PopoverRoot::Setup setup;
  setup.gateOpen = [&vm] { return ProtectionState::derive(vm.status(), vm.health()).isProtected(); };
  env.nowSeconds = [] { return kPopoverNow; };
  PopoverWindow popover(vm, setup, env, scheme);
  if (offer && popover.root()->content()) popover.root()->content()->setPendingUpdate(offer);
  popover.openAt(QRect());
  // Opening restarts the poll: let its first answers land before the grab.
  QTest::qWait(400);
  popover.adjustSize();
  return popover.grab().toImage();
}

std::string PopoverStatus(const std::string& extra) {
  return R"({"working_mode":1,"break_glass":false,"policy_version":0,"device_uid":"dev-1","heartbeat_interval":60,)"
         R"("enrolled":false,"standalone":true,"enforcement_active":true,"pid":4711,"daemon_epoch_ns":)" +
         std::to_string(static_cast<uint64_t>(kPopoverNow - 3725) * 1'000'000'000ULL) + extra + "}";
}

std::string WatchEntry(const std::string& agent, int pid, const std::string& path, bool isRoot, int rootPid,
                       double ageSeconds) {
  std::string e = R"({"canonical_name":")" + agent + R"(","ancestor_root":")" + agent + R"(","pid":)" +
                  std::to_string(pid) + R"(,"task_cookie":1,"process_path":")" + path + R"(","is_root":)" +
                  (isRoot ? "true" : "false") + R"(,"added_wall_ns":)" +
                  std::to_string(static_cast<uint64_t>(kPopoverNow - ageSeconds) * 1'000'000'000ULL);
  if (rootPid) e += R"(,"root_pid":)" + std::to_string(rootPid) + R"(,"root_task_cookie":1)";
  return e + "}";
}

}  // namespace
}  // namespace vantorell::menu

int main(int argc, char** argv) {
  using namespace vantorell::menu;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantorell_menu_screenshots OUT_DIR\n");
    return 2;
  }
  QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  bool ok = Save(KitSheet(tokens::Scheme::light), out, "kit-light");
  ok &= Save(KitSheet(tokens::Scheme::dark), out, "kit-dark");

  auto noSocket = [](DaemonScene& scene, PreferencesStore&) { scene.setStatusReply("not a status"); };
  auto enforcing = [](DaemonScene& scene, PreferencesStore&) {
    scene.setStatus(R"("standalone":true,"enforcement_active":true)");
  };
  auto unread = [](DaemonScene& scene, PreferencesStore& prefs) {
    prefs.setLastSeenDenyId(120);
    scene.setEvents({DaemonScene::Event(125, "denied")});
  };
  for (bool pending : {false, true}) {
    QString suffix = pending ? "-update" : "";
    ok &= Save(TrayShot(enforcing, ShieldColor::white, pending), out, "tray-white" + suffix);
    ok &= Save(TrayShot(noSocket, ShieldColor::yellow, pending), out, "tray-yellow" + suffix);
    ok &= Save(TrayShot(unread, ShieldColor::red, pending), out, "tray-red" + suffix);
  }

  auto personal = [](DaemonScene& scene) { scene.setStatus(R"("standalone":true,"enforcement_active":true)"); };
  auto team = [](DaemonScene& scene) {
    scene.setStatus(R"("standalone":false,"enforcement_active":true)");
    scene.setStatusReply(
        R"({"working_mode":1,"break_glass":false,"policy_version":7,"device_uid":"dev-1","heartbeat_interval":60,)"
        R"("enrolled":true,"daemon_version":"1.3.0","standalone":false,"enforcement_active":true})");
  };
  auto breakGlass = [](DaemonScene& scene) {
    scene.setStatus(R"("standalone":true,"enforcement_active":true)");
    scene.setBreakGlassActive(300);
  };
  auto withEvents = [](DaemonScene& scene) {
    scene.setStatus(R"("standalone":true,"enforcement_active":true)");
    scene.setEvents({DaemonScene::Event(9, "denied", "/Users/ana/.ssh/id_ed25519"),
                     DaemonScene::Event(8, "allowed", "/Users/ana/project/package.json")});
  };
  auto countdownShown = [](MainWindow& w) { return !w.header()->countdownText().isEmpty(); };
  ok &= Save(MainShot(personal, tokens::Scheme::light), out, "main-personal-light");
  ok &= Save(MainShot(personal, tokens::Scheme::dark), out, "main-personal-dark");
  ok &= Save(MainShot(team, tokens::Scheme::light), out, "main-team");
  ok &= Save(MainShot(breakGlass, tokens::Scheme::light, MainSection::processRules, countdownShown), out,
             "main-breakglass");
  ok &= Save(MainShot(withEvents, tokens::Scheme::light, MainSection::events), out, "main-events");

  auto popoverContent = [](DaemonScene& scene) {
    scene.setStatusReply(PopoverStatus(R"(,"daemon_version":"1.3.0","blocked_24h":1200000,"logged_24h":48213)"));
    scene.setWatchAppListReply(
        R"({"schema_version":1,"entries":[)" +
        WatchEntry("claude-code", 100, "/usr/local/bin/claude", true, 100, 7200) + "," +
        WatchEntry("claude-code", 141, "/usr/bin/node", false, 100, 3700) + "," +
        WatchEntry("claude-code", 152, "/usr/bin/git", false, 100, 600) + "," +
        WatchEntry("claude-code", 163, "/bin/zsh", false, 100, 20) + "," +
        WatchEntry("cursor", 900, "/opt/cursor/cursor", true, 900, 90000) + "," +
        WatchEntry("cursor", 911, "/usr/bin/python3", false, 900, 400) + "]}");
    std::vector<AgentEvent> events = {
        DaemonScene::Event(31, "denied", "/Users/ana/.ssh/id_ed25519", "2026-11-30T00:46:20Z"),
        DaemonScene::Event(30, "denied", "/Users/ana/.aws/credentials", "2026-11-30T00:38:20Z"),
        DaemonScene::Event(29, "allowed", "/Users/ana/project/package.json", "2026-11-30T00:13:20Z")};
    events[0].pid = 152;
    events[0].ppid = 100;
    events[1].pid = 777;
    events[1].ppid = 141;
    scene.setEvents(events);
  };
  auto popoverReady = [](StatusViewModel& vm) { return vm.watchAppEntries().size() == 6 && vm.recentEvents().size() == 3; };
  ok &= Save(PopoverShot(popoverContent, tokens::Scheme::light, {}, popoverReady), out, "popover-content-light");
  ok &= Save(PopoverShot(popoverContent, tokens::Scheme::dark, {}, popoverReady), out, "popover-content-dark");

  auto notSetUp = [](DaemonScene& scene) { scene.setStatus(R"("standalone":true,"enforcement_active":false)"); };
  ok &= Save(PopoverShot(notSetUp, tokens::Scheme::light, {}, [](StatusViewModel&) { return true; }), out,
             "popover-prompt");

  auto noticesScene = [](DaemonScene& scene) {
    scene.setStatusReply(PopoverStatus(
        R"(,"daemon_version":"2.1.0","blocked_24h":37,"logged_24h":912,"db_flooded":true,"db_retention_window_seconds":7200)"));
    scene.setWatchAppListReply(R"({"error":"unknown command"})");
  };
  PopoverEnvironment noticesEnv;
  noticesEnv.menuVersionRaw = "2.4.0";
  noticesEnv.registry = [] { return std::optional<BuiltInToolsSnapshot>(BuiltInToolsSnapshot{{}, false}); };
  ok &= Save(PopoverShot(noticesScene, tokens::Scheme::light, noticesEnv,
                         [](StatusViewModel& vm) { return vm.watchAppEntriesUnavailable(); }),
             out, "popover-notices");

  auto upgradeScene = [](DaemonScene& scene) {
    scene.setStatusReply(PopoverStatus(R"(,"daemon_version":"1.3.0","blocked_24h":3,"logged_24h":120)"));
  };
  ok &= Save(PopoverShot(upgradeScene, tokens::Scheme::light, {}, [](StatusViewModel&) { return true; },
                         PendingUpdateOffer{PendingUpdateOffer::Kind::macOSRequired, "4.0.1", "15.0"}),
             out, "popover-macos-upgrade");
  return ok ? 0 : 1;
}
