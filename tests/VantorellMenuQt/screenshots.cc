// Renders the app's screens offscreen into <out>/<screen>-<state>.png, each
// from a FakeDaemon scene where it shows daemon state. Test-only; run by
// scripts/screenshots. Usage: vantorell_menu_screenshots OUT_DIR
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "VantorellMenu/AppKit/StatusIcon.h"
#include "VantorellMenu/AppKit/ToolTipDelayStyle.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/AppAppearance.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/Composites/NetworkTestConnectionBar.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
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
#include "VantorellMenu/Views/ImportConfirmDialog.h"
#include "VantorellMenu/Views/PolicyAlerts.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "VantorellMenu/Views/Modals/BreakGlassDialog.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "VantorellMenu/Views/RecentEventsPreview.h"
#include "VantorellMenu/Views/Settings/SettingsWindow.h"
#include "VantorellMenu/Views/Tabs/EventsTab.h"
#include "VantorellMenu/Utilities/EventTimeFormat.h"
#include "VantorellMenu/VantorellMenuApp.h"
#include "screens/ScreenKit.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::FakeDaemon;
using testing::FakeDaemonScript;
using testing::TempDir;
using testing::WaitFor;

using screens::Grab;
using screens::PassScheme;
using screens::Save;

// Draws the app's widgets, dialogs and windows into images, once in the light scheme and once in
// the dark. RenderPass sets the scheme and calls the shot functions. Most of them prepare a daemon
// scene, build view models on its socket, wait until a condition shows that the data has arrived,
// and return a grabbed image for Save. A wait that runs out does not stop the run: the shot is
// taken as it stands, often after a message on stderr. The exit status follows the results of the
// saves. Scenes are set up before polling starts, so the first answer is already the intended one.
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
  // Kept in a variable because it has to be disabled after it is made; the other buttons go
  // straight into the row.
  KitButton* disabled = PrimaryButton("Disabled");
  disabled->setEnabled(false);
  buttons->addWidget(disabled);
  buttons->addStretch();

  auto* toggles = Row(column, "PILL TOGGLE AND SEGMENTED TAB");
  toggles->addWidget(new PillToggle(true));
  toggles->addWidget(new PillToggle(false));
  // On and disabled at once, a state the two toggles before it do not show.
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
  // The outline is drawn in white and would be lost on a light sheet. A plain QWidget child fills
  // its background from the palette's Window colour when this flag is set, so the flag and the
  // palette below work as a pair.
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
  // The last argument is 2026-03-07 12:00:00 UTC, a fixed present. Against it the four events are
  // 30 seconds, 5 minutes, 3 hours and 28 hours old on whatever day the sheet is drawn.
  column->addWidget(new RecentEventsPreview(events, &sheet, 1772884800));
  // A second preview with no events, to show the empty state.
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
  // Runs before the view model and the icon exist, so preferences such as the last seen deny are
  // in place when they are first needed.
  scene_setup(scene, prefs);
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(50);
  StatusViewModel vm(prefs, options);
  StatusIcon icon(vm);
  vm.start();
  // The colour alone does not end the wait. For yellow the model must also hold an error, and for
  // white or red it must hold none, so a colour left from a passing state is not taken for the
  // wanted one.
  if (!WaitFor([&] { return icon.shownColor() == want && vm.lastError().has_value() == (want == ShieldColor::yellow); },
               std::chrono::seconds(10))) {
    // Reports and goes on. The image is still made, and its caption gives the colour the icon
    // really has, not the one asked for.
    std::fprintf(stderr, "screenshots: the tray never turned %s\n", ShieldColorName(want).data());
  }
  // Set after the wait, which looks at the colour and the error but not at the pending mark.
  if (pending) vm.setPendingUpdate("1.4.0", true);

  QImage strip(220, 96, QImage::Format_ARGB32_Premultiplied);
  // The menu bar in the pass's scheme: the shield takes the palette's text colour.
  strip.fill(QApplication::palette().color(QPalette::Window));
  QPainter p(&strip);
  // The 36 by 36 pixmap is drawn into a 72 by 72 rectangle, so it is doubled when its device pixel
  // ratio is 1; smoothing keeps the curves from turning blocky.
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPixmap px = icon.tray().icon().pixmap(QSize(36, 36));
  p.drawPixmap(QRect(20, 12, 72, 72), px);
  p.setPen(QApplication::palette().color(QPalette::WindowText));
  // The text starts at 104, which is the shield's left edge 20 plus its width 72 plus a gap of 12,
  // and its 116 pixels run to the strip's right edge at 220.
  p.drawText(QRect(104, 0, 116, 96), Qt::AlignVCenter | Qt::AlignLeft,
             QString::fromUtf8(ShieldColorName(icon.shownColor()).data()) + (icon.shownPending() ? " + update" : ""));
  return strip;
}

// The main window against a daemon scene, once its first refresh is in and
// `ready` holds.
QImage MainShot(const std::function<void(DaemonScene&)>& scene_setup, tokens::Scheme scheme,
                MainSection section = MainSection::processRules,
                const std::function<bool(MainWindow&)>& ready = {},
                std::optional<tokens::Scheme> switchTo = std::nullopt) {
  TempDir dir;
  DaemonScene scene;
  // The scene gets its answers before any view model is made on its socket.
  scene_setup(scene);
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(100);
  StatusViewModel vm(prefs, options);
  BreakGlassViewModel bg(scene.socketPath());
  EventsViewModel events(scene.socketPath());
  MainWindowModel model(vm, bg, events);
  // A window opens on Process Rules; the scene's section is chosen after.
  MainWindow window(model, scheme);
  model.setSection(section);
  window.resize(1100, 640);
  bool refreshed = false;
  // Connected before the poll starts, so the first refresh cannot go by unseen.
  QObject::connect(&model, &MainWindowModel::refreshed, [&] { refreshed = true; });
  vm.start();
  window.show();
  // Needs a finished refresh, a status that was read and, if the caller gave one, its own
  // condition. An empty `ready` counts as met, which is why it is tested before it is called.
  if (!WaitFor([&] { return refreshed && vm.status().has_value() && (!ready || ready(window)); })) {
    std::fprintf(stderr, "screenshots: the main window never became ready\n");
  }
  // A running pause is drawn at exactly five minutes before its end.
  if (bg.status().enabled) window.render(bg.status().expiresAtUnix - 300);
  // The appearance switched while the window is open.
  if (switchTo) ThemePalette::applyEverywhere(*switchTo);
  // Lets queued layout and paint work from a redraw or a change of scheme run before the window is
  // grabbed.
  QApplication::processEvents();
  return window.grab().toImage();
}

// The main window of a personal, protected daemon with the policy editor
// reading from `policySocket`, opened on `section`.
struct PolicyWindowScene {
  // Starts the status poll and shows the window, but does not wait. Callers wait for `refreshed`
  // and for whatever else their picture needs. The policy has a socket of its own, separate from
  // the scene that answers status, so one can fail while the other works.
  PolicyWindowScene(const std::string& policySocket, MainSection section)
      : policy(PolicyViewModel::Options{policySocket, std::make_shared<FakeAuthorizationServices>(), {}}) {
    scene.setStatus(R"("standalone":true,"enforcement_active":true)");
    // The policy is attached before the window is built on the model. That order is why the window
    // is a pointer filled in here and not a plain member made in the initialiser list.
    model.attachPolicy(policy);
    window = std::make_unique<MainWindow>(model, PassScheme());
    model.setSection(section);
    window->resize(1100, 640);
    // Has to be connected before vm.start(), or the refresh that callers wait for could be missed.
    QObject::connect(&model, &MainWindowModel::refreshed, [this] { refreshed = true; });
    vm.start();
    window->show();
  }
  // Static because it is called while the members are still being initialised, when the object is
  // not yet complete.
  static StatusViewModel::Options Polled(const std::string& socket) {
    StatusViewModel::Options options;
    options.socketPath = socket;
    options.pollInterval = std::chrono::milliseconds(100);
    return options;
  }

  // The order of these members matters. They are initialised from top to bottom, and later ones
  // take the directory path, the socket path or references from earlier ones. Destruction runs the
  // other way, so the window goes before the policy and the models, and these go before the scene.
  TempDir dir;
  DaemonScene scene;
  PreferencesStore prefs{dir.path() + "/prefs.json"};
  StatusViewModel vm{prefs, Polled(scene.socketPath())};
  BreakGlassViewModel bg{scene.socketPath()};
  EventsViewModel events{scene.socketPath()};
  MainWindowModel model{vm, bg, events};
  PolicyViewModel policy;
  std::unique_ptr<MainWindow> window;
  // Set by the model's refreshed signal and not cleared again, so it means that at least one
  // refresh has finished.
  bool refreshed = false;
};

// The main window while the policy editor holds a one-rule draft.
QImage DraftShot() {
  testing::PolicyScene policyScene;
  // Two daemons take part: the one inside PolicyWindowScene answers status, and policyScene
  // answers for the rules.
  PolicyWindowScene w(policyScene.socketPath(), MainSection::fileRules);
  // The saved rules are waited for first, so that the rule added below is a change against a
  // policy that has been read. A wait that runs out here prints nothing itself.
  WaitFor([&] { return w.refreshed && w.policy.isRead(); });
  FileRule rule;
  rule.id = "no-ssh";
  rule.path = "/Users/ana/.ssh/**";
  rule.action = RuleAction::deny;
  w.policy.addDenyFile(rule);
  // The footer is the visible sign that the draft has reached the window, so its appearance is
  // used as the signal to take the picture.
  if (!WaitFor([&] { return w.window->footer()->isVisible(); })) {
    std::fprintf(stderr, "screenshots: the draft footer never showed\n");
  }
  QApplication::processEvents();
  return w.window->grab().toImage();
}

// The main window while the saved rules have not been read (the policy's
// daemon does not answer): each reader says so. `typed` goes into the tab's
// test bar, and `viewJson` opens the tab's "View JSON".
QImage NotReadShot(MainSection section, const QString& typed = {}, bool viewJson = false) {
  TempDir nowhere;
  // Nothing listens at this path in a new temporary directory, so reading the policy fails. Status
  // is read from the scene's own socket and still works, which gives a live window whose rules are
  // unknown.
  PolicyWindowScene w(nowhere.path() + "/no-daemon.sock", section);
  // Waits for the failure as well as for the status. Without the policy's error the picture could
  // show a read still under way.
  if (!WaitFor([&] { return w.refreshed && w.vm.status().has_value() && w.policy.lastError().has_value(); })) {
    std::fprintf(stderr, "screenshots: the not-read window never became ready\n");
  }
  if (!typed.isEmpty()) {
    QWidget* bar = w.window->detail()->findChild<TestPathBar*>();
    // Typed as key events, so the field reacts as it does to a user. The cast gives null when the
    // section has no path bar, and this step is then skipped.
    if (auto* path = qobject_cast<TestPathBar*>(bar)) QTest::keyClicks(path->field(), typed);
    // A network section has this bar instead. `bar` is moved to it so that the layout check below
    // looks at the labels of the bar that was typed into.
    if (auto* net = w.window->detail()->findChild<NetworkTestConnectionBar*>()) {
      QTest::keyClicks(net->field(), typed);
      bar = net;
    }
    // The answer's line is laid out once its text is in.
    WaitFor([&] {
      for (QLabel* l : bar ? bar->findChildren<QLabel*>() : QList<QLabel*>()) {
        // A visible label narrower than its size hint has new text but not yet its new layout.
        // Hidden labels are passed over, and with no bar at all the list is empty and the wait
        // ends at once.
        if (l->isVisible() && l->width() < l->sizeHint().width()) return false;
      }
      return true;
    });
  }
  if (viewJson) {
    for (QAbstractButton* b : w.window->detail()->findChildren<QAbstractButton*>()) {
      // Matched on the exact button text, so a change of that caption leaves the viewer closed and
      // leads to the message further down.
      if (b->text() == QLatin1String("View JSON")) b->click();
    }
    for (JsonViewerDialog* viewer : w.window->findChildren<JsonViewerDialog*>()) {
      // Viewers that exist but are hidden are skipped; the first visible one is grabbed in place
      // of the window.
      if (!viewer->isVisible()) continue;
      QApplication::processEvents();
      return Grab(*viewer);
    }
    // Falls through after this message, so the result is then a picture of the main window and not
    // of the viewer.
    std::fprintf(stderr, "screenshots: the not-read viewer never opened\n");
  }
  QApplication::processEvents();
  return w.window->grab().toImage();
}

// Takes ownership of the box, which is deleted after the grab. Callers pass the result of a Make
// function directly and must not keep the pointer.
QImage AlertShot(QMessageBox* box) {
  std::unique_ptr<QMessageBox> owned(box);
  return Grab(*box);
}

QImage ImportSheetShot() {
  ImportConfirmDialog sheet({PolicyJSON::Diff{2, 0, 1, 0}, "/Users/ana/Downloads/orvane-policy-backup-2026-03-07T21-05-41.json",
                             true, 1},
                            {}, {});
  ThemePalette::apply(&sheet, PassScheme());
  return Grab(sheet);
}

// Each settings pane for a personal daemon, a team daemon and no daemon,
// and the break-glass dialog per edition.
bool SettingsShots(const QString& out) {
  bool ok = true;
  // This local type hides vantorell::menu::Edition for the rest of the function, which is why the
  // dialog cases below spell out the full name.
  struct Edition {
    const char* name;
    std::string status;  // empty: no daemon answers
  } editions[] = {
      {"personal", R"("standalone":true,"enforcement_active":true,"ctl_verbs":["set_update_settings",)"
                   R"("check_updates_now"],"update_check_enabled":true,"usage_ping_enabled":true)"},
      {"team", R"("standalone":false,"enforcement_active":true)"},
      {"offline", ""},
  };
  for (const auto& e : editions) {
    TempDir dir;
    DaemonScene scene;
    if (e.status.empty()) {
      scene.setStatusReply("not a status");
    } else {
      scene.setStatus(e.status);
    }
    PreferencesStore prefs(dir.path() + "/prefs.json");
    StatusViewModel::Options options;
    // The offline case points at a path where nothing listens, so the fetch cannot succeed. The
    // same path goes to the events model and the services, which keeps the whole window on one
    // daemon or on none.
    options.socketPath = e.status.empty() ? dir.path() + "/none.sock" : scene.socketPath();
    StatusViewModel vm(prefs, options);
    bool fetched = false;
    // One fetch is enough for a still picture, so the poll is not started. The result of the wait
    // is not checked: if the callback never comes, the panes are drawn without it.
    vm.fetchStatus([&] { fetched = true; });
    WaitFor([&] { return fetched; });
    // The app always hands the Privacy pane its events model.
    EventsViewModel events(options.socketPath);
    SettingsServices services;
    services.prefs = &prefs;
    services.status = &vm;
    services.events = &events;
    services.socketPath = options.socketPath;
    services.appVersion = "1.4.0";
    SettingsWindow window(services, PassScheme());
    window.resize(820, 560);
    window.show();
    // One window serves all the panes of an edition, with the selection moved between grabs.
    for (SettingsPane pane : kSettingsPanes) {
      window.select(pane);
      // Let the switches finish sliding to the state the status gave them.
      QElapsedTimer settle;
      // A fixed 250 ms of event handling, restarted for each pane. A plain sleep would not do,
      // since the animation advances through the event loop.
      settle.start();
      while (settle.elapsed() < 250) QApplication::processEvents();
      // A title's own hyphens are removed, so that in the file name a hyphen parts the prefix, the
      // pane and the edition.
      ok &= Save(window.grab().toImage(), out,
                 "settings-" + SettingsPaneTitle(pane).toLower().remove('-') + "-" + e.name);
    }
  }
  struct DialogCase {
    vantorell::menu::Edition edition;
    const char* name;
  } dialogs[] = {{vantorell::menu::Edition::personal, "personal"},
                 {vantorell::menu::Edition::team, "team"},
                 {vantorell::menu::Edition::unknown, "unknown"}};
  for (const auto& d : dialogs) {
    // Given its edition directly, so no daemon is needed for this dialog.
    BreakGlassDialog dialog({d.edition, false, 900, 3600}, PassScheme(), {});
    ok &= Save(Grab(dialog), out, QString("breakglass-dialog-") + d.name);
  }
  return ok;
}

// The events of the Events screens: a mix of files, processes and network
// destinations, newest first, all within the last hour.
std::vector<AgentEvent> EventsSample() {
  // Read once, so that the ages of the sample events are exact relative to each other: at(1) is 60
  // seconds before this moment and at(40) is 2400.
  int64_t now = static_cast<int64_t>(::time(nullptr));
  auto at = [now](int64_t minutesAgo) { return FormatEventTimestamp(now - minutesAgo * 60); };
  // Ids fall from 9 to 3 while ages rise from 1 to 40 minutes, which keeps the list newest first.
  // RenderPass selects by these numbers: 8 is the network event, 7 the process and 3 the file
  // named with a star. Renumbering means changing those calls too.
  std::vector<AgentEvent> out;
  AgentEvent ssh = DaemonScene::Event(9, "denied", "/Users/ana/.ssh/id_ed25519", at(1));
  ssh.eventType = "file_denied";
  ssh.parentPath = "/usr/local/bin/node";
  ssh.accessMode = "r";
  ssh.ruleID = 17;
  ssh.matchedRuleID = "deny-ssh-keys";
  ssh.source = "org_file_rule";
  // Processes are separated by the byte 0x01 and their arguments by spaces, which gives three
  // processes here: zsh, claude and node. A hex escape takes in as many hex digits as follow it,
  // so the character after \x01 must not be one; the slash ends it.
  ssh.argvChain = "/bin/zsh -l\x01/usr/local/bin/claude\x01/usr/local/bin/node /opt/tools/app.js";
  out.push_back(ssh);
  AgentEvent net = DaemonScene::Event(8, "denied", "93.184.216.34:443", at(3));
  net.eventType = "network_denied";
  net.parentPath = "/usr/bin/curl";
  // An internationalised host name in its ASCII form, Punycode.
  net.remoteHost = "xn--bcher-kva.example";
  net.source = "local_network_deny";
  net.pid = 4242;
  out.push_back(net);
  AgentEvent git = DaemonScene::Event(7, "denied", "/usr/bin/git", at(5));
  git.eventType = "process_denied";
  git.parentPath = "/usr/local/bin/codex";
  git.argvChain = "/usr/local/bin/codex\x01/usr/bin/git push --force";
  git.pid = 5120;
  out.push_back(git);
  AgentEvent pkg = DaemonScene::Event(6, "allowed", "/Users/ana/project/package.json", at(9));
  pkg.eventType = "file_allowed";
  pkg.parentPath = "/usr/local/bin/node";
  pkg.ruleID = 3;
  out.push_back(pkg);
  AgentEvent logged = DaemonScene::Event(5, "logged", "/Users/ana/project/src/main.rs", at(20));
  logged.eventType = "file_log";
  logged.parentPath = "/usr/bin/vim";
  logged.source = "org_file_rule";
  out.push_back(logged);
  // The path ends in a slash, so nothing follows the last separator that could be shown as a file
  // name.
  AgentEvent tmp = DaemonScene::Event(4, "denied", "/tmp/", at(31));
  tmp.eventType = "file_denied";
  tmp.parentPath = "/bin/rm";
  out.push_back(tmp);
  // A file the tool named "*": no allow rule is proposed from it.
  AgentEvent star = DaemonScene::Event(3, "denied", "/Users/ana/.ssh/*", at(40));
  star.eventType = "file_denied";
  star.parentPath = "/usr/local/bin/node";
  star.accessMode = "r";
  star.matchedRuleID = "deny-ssh-keys";
  out.push_back(star);
  return out;
}

// `withRules`: the saved rules are read (the detail panel proposes rules).
QImage EventsShot(bool team, std::optional<int64_t> selected, bool fillToCap = false, bool withRules = false) {
  TempDir dir;
  FakeDaemon daemon;
  std::vector<AgentEvent> sample = EventsSample();
  int64_t now = static_cast<int64_t>(::time(nullptr));
  // One default script answers both kinds of request this shot expects, telling them apart by the
  // text of the request. After its reply it holds the connection until the client closes it.
  daemon.setDefault(FakeDaemonScript()
                        .respond([&](const std::string& request) -> std::string {
                          if (request.find("tail_events") != std::string::npos) {
                            // The live stream is accepted but carries no events, so the list holds
                            // just what the page replies bring and does not change before the
                            // grab.
                            return "{\"ok\":true,\"streaming\":true}\n";
                          }
                          std::vector<AgentEvent> page = sample;
                          int64_t total = static_cast<int64_t>(sample.size());
                          if (fillToCap) {
                            // A store of 6,000 events, paged by before_id.
                            total = 6000;
                            size_t at = request.find("\"before_id\":");
                            // The 12 is the length of "before_id": with its quotes and colon, so
                            // parsing starts at the number. A request without that key is for the
                            // first page and gets 6001, one above the newest id.
                            int64_t below = at == std::string::npos ? 6001 : std::stoll(request.substr(at + 12));
                            page.clear();
                            // Pages hold up to 500 events. The first has ids 6000 to 5501; a
                            // request with before_id 5501 then gets 5500 to 5001. The last page
                            // ends at id 1, because the loop also stops before 0.
                            for (int64_t id = below - 1; id > 0 && id >= below - 500; --id) {
                              // The remainder picks one of the first five samples, so id 6000 is a
                              // copy of the ssh event. The last two samples do not appear in the
                              // filled store.
                              AgentEvent e = sample[static_cast<size_t>(id % 5)];
                              e.id = id;
                              // Ten ids share each second: 6000 is dated now and id 1 is 5999 / 10
                              // = 599 seconds earlier, so the whole store fits in ten minutes and
                              // times never rise as ids fall.
                              e.timestamp = FormatEventTimestamp(now - (6000 - id) / 10);
                              page.push_back(e);
                            }
                          }
                          std::string out = "{\"events\":[";
                          for (size_t i = 0; i < page.size(); ++i) out += (i ? "," : "") + page[i].toJson();
                          // True until a page reaches id 1. The plain sample is sent whole, so it
                          // reports no more.
                          bool more = fillToCap && !page.empty() && page.back().id > 1;
                          return out + "],\"total\":" + std::to_string(total) + ",\"has_more\":" +
                                 (more ? "true" : "false") + "}\n";
                        })
                        .waitForPeerClose());
  PreferencesStore prefs(dir.path() + "/prefs.json");
  EventsViewModel vm(daemon.socketPath());
  EventsTab::Inputs inputs;
  inputs.caps = [team] {
    ModeCapabilities caps;
    caps.edition = team ? Edition::team : Edition::personal;
    // The same for both editions, so the personal and the team picture differ through the edition
    // alone.
    caps.canEditDenyRules = caps.writesAvailable = true;
    return caps;
  };
  // Static so that the pointer handed out below stays valid after this call. It is an empty
  // policy: read, but without rules. When withRules is false the callback stays unset.
  static const LocalPolicy kRead;
  if (withRules) inputs.localPolicy = [] { return &kRead; };
  QWidget frame;
  ThemePalette::apply(&frame, PassScheme());
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 0);
  auto* tab = new EventsTab(vm, &prefs, inputs, &frame);
  column->addWidget(tab);
  frame.resize(1100, 520);
  frame.show();
  // The total arrives with a page, so a value here means that the first reply was taken in.
  if (!WaitFor([&] { return vm.totalMatching().has_value(); })) {
    std::fprintf(stderr, "screenshots: the events never loaded\n");
  }
  // The view model decides when to stop, not this loop. Each older page is waited for before the
  // next is asked for, since the next request continues from the oldest event held.
  while (fillToCap && vm.canLoadOlder()) {
    bool loaded = false;
    vm.loadOlder([&] { loaded = true; });
    WaitFor([&] { return loaded; });
  }
  // Done after the first page is in, when the sample ids are in the list.
  if (selected) vm.setSelectedEventID(*selected);
  QApplication::processEvents();
  return frame.grab().toImage();
}

// The popover at the shield against a daemon scene, once `ready` holds.
// The clock is fixed so the uptime and the ages read the same every time.
constexpr double kPopoverNow = 1'796'000'000.0;

QImage PopoverShot(const std::function<void(DaemonScene&)>& scene_setup, tokens::Scheme scheme,
                   PopoverEnvironment env, const std::function<bool(StatusViewModel&)>& ready,
                   std::optional<PendingUpdateOffer> offer = std::nullopt,
                   std::optional<tokens::Scheme> switchTo = std::nullopt) {
  TempDir dir;
  DaemonScene scene;
  scene_setup(scene);
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(100);
  StatusViewModel vm(prefs, options);
  vm.start();
  // The status is checked here for each scene, so `ready` has to test just what a scene needs
  // beyond it.
  if (!WaitFor([&] { return vm.status().has_value() && ready(vm); })) {
    std::fprintf(stderr, "screenshots: the popover's model never became ready\n");
  }
  // Halts the poll so that the state just waited for stays put while the popover is built.
  vm.stop();
  PopoverRoot::Setup setup;
  // Worked out afresh from the model at each call, so the popover follows the status: a protected
  // daemon opens the gate, while the scene with enforcement off gets the set-up prompt.
  setup.gateOpen = [&vm] { return ProtectionState::derive(vm.status(), vm.health()).isProtected(); };
  // `env` is this function's own copy. A clock set by the caller would be replaced here.
  env.nowSeconds = [] { return kPopoverNow; };
  PopoverWindow popover(vm, setup, env, scheme);
  // There is no content to take the offer while the gate is closed, and the offer is then dropped.
  if (offer && popover.root()->content()) popover.root()->content()->setPendingUpdate(offer);
  popover.openAt(QRect());
  // Opening restarts the poll: let its first answers land before the grab.
  QTest::qWait(400);
  if (switchTo) {
    ThemePalette::applyEverywhere(*switchTo);
    QTest::qWait(50);  // the column is built again on a later turn
  }
  // The content may have changed height since the popover opened, through fresh answers or a
  // rebuilt column, so the window is fitted again before the grab.
  popover.adjustSize();
  return popover.grab().toImage();
}

// `extra` is pasted in after a number and before the closing brace, so it must be empty or start
// with a comma. The epoch lies 3725 seconds before the fixed clock, an uptime of 1 h 2 min 5 s.
// Seconds are turned into an integer before the multiplication because a double cannot hold every
// whole nanosecond count of this size.
std::string PopoverStatus(const std::string& extra) {
  return R"({"working_mode":1,"break_glass":false,"policy_version":0,"device_uid":"dev-1","heartbeat_interval":60,)"
         R"("enrolled":false,"standalone":true,"enforcement_active":true,"pid":4711,"daemon_epoch_ns":)" +
         std::to_string(static_cast<uint64_t>(kPopoverNow - 3725) * 1'000'000'000ULL) + extra + "}";
}

// `ageSeconds` counts back from the fixed popover clock, so 7200 gives a process added two hours
// earlier. `agent` and `path` are pasted between quotes without escaping and must not contain
// quotes or backslashes.
std::string WatchEntry(const std::string& agent, int pid, const std::string& path, bool isRoot, int rootPid,
                       double ageSeconds) {
  std::string e = R"({"canonical_name":")" + agent + R"(","ancestor_root":")" + agent + R"(","pid":)" +
                  std::to_string(pid) + R"(,"task_cookie":1,"process_path":")" + path + R"(","is_root":)" +
                  (isRoot ? "true" : "false") + R"(,"added_wall_ns":)" +
                  std::to_string(static_cast<uint64_t>(kPopoverNow - ageSeconds) * 1'000'000'000ULL);
  // A rootPid of 0 leaves both root fields out. A root process names itself: pid 100 is passed
  // with root 100.
  if (rootPid) e += R"(,"root_pid":)" + std::to_string(rootPid) + R"(,"root_task_cookie":1)";
  return e + "}";
}


// Every screen in the pass's scheme, with the application palette the app
// itself sets for a forced scheme (alerts and menus take it).
bool RenderPass(const QString& out, tokens::Scheme scheme) {
  // Has to come first, since the shots below and the registered groups take their scheme from
  // PassScheme().
  screens::PassSchemeSlot() = scheme;
  AppAppearance appearance([scheme] {
    return scheme == tokens::Scheme::dark ? AppearanceMode::dark : AppearanceMode::light;
  });
  appearance.apply();

  bool ok = Save(KitSheet(PassScheme()), out, "kit");

  // A socket does answer here, but with text that is no status. That gives the error TrayShot
  // waits for together with yellow.
  auto noSocket = [](DaemonScene& scene, PreferencesStore&) { scene.setStatusReply("not a status"); };
  auto enforcing = [](DaemonScene& scene, PreferencesStore&) {
    scene.setStatus(R"("standalone":true,"enforcement_active":true)");
  };
  auto unread = [](DaemonScene& scene, PreferencesStore& prefs) {
    // The denied event's id 125 is above the last seen 120, so it counts as unread and turns the
    // shield red. An id of 120 or less would not.
    prefs.setLastSeenDenyId(120);
    scene.setEvents({DaemonScene::Event(125, "denied")});
  };
  for (bool pending : {false, true}) {
    QString suffix = pending ? "-update" : "";
    // `ok &=` evaluates its right side even when `ok` is already false, so one failed save does
    // not keep the later screens from being drawn.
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
    // The end of the pause depends on when the scene is set up; MainShot redraws at a fixed
    // distance from that end to keep the countdown the same in each run.
    scene.setBreakGlassActive(300);
  };
  auto withEvents = [](DaemonScene& scene) {
    scene.setStatus(R"("standalone":true,"enforcement_active":true)");
    // Two minutes before the real clock, because the main window is not given a fixed one as the
    // popover is.
    std::string recent = FormatEventTimestamp(static_cast<int64_t>(::time(nullptr)) - 120);
    scene.setEvents({DaemonScene::Event(9, "denied", "/Users/ana/.ssh/id_ed25519", recent),
                     DaemonScene::Event(8, "allowed", "/Users/ana/project/package.json", recent)});
  };
  auto eventsLoaded = [](MainWindow& w) {
    auto* tab = w.findChild<EventsTab*>();
    // The count line says "matching" once the events are in. The tab may not exist yet on an early
    // check, and a null result just keeps the wait going.
    return tab && tab->countsLabel()->text().contains("matching");
  };
  auto countdownShown = [](MainWindow& w) { return !w.header()->countdownText().isEmpty(); };
  ok &= Save(MainShot(personal, PassScheme()), out, "main-personal");
  // Opened in the other scheme and switched to this pass's while open.
  ok &= Save(MainShot(personal, screens::OtherScheme(), MainSection::processRules, {}, PassScheme()), out,
             "main-switched");
  ok &= Save(MainShot(team, PassScheme()), out, "main-team");
  ok &= Save(MainShot(breakGlass, PassScheme(), MainSection::processRules, countdownShown), out,
             "main-breakglass");
  ok &= Save(MainShot(withEvents, PassScheme(), MainSection::events, eventsLoaded), out, "main-events");
  ok &= Save(EventsShot(false, std::nullopt), out, "events-personal");
  ok &= Save(EventsShot(true, std::nullopt), out, "events-team");
  ok &= Save(EventsShot(false, 8), out, "events-detail-network");
  ok &= Save(EventsShot(false, 7), out, "events-detail-process");
  // Event 3 is the file named with a star. The last argument supplies a read policy, without which
  // the missing proposal would not show that the name is the reason.
  ok &= Save(EventsShot(false, 3, false, true), out, "events-detail-wildcard-name");
  ok &= Save(EventsShot(false, std::nullopt, true), out, "events-cap");
  ok &= Save(DraftShot(), out, "main-draft");
  ok &= Save(NotReadShot(MainSection::processRules, QStringLiteral("/usr/bin/curl")), out, "main-not-read-process");
  ok &= Save(NotReadShot(MainSection::networkRules, QStringLiteral("10.1.2.3:443")), out, "main-not-read-network");
  ok &= Save(NotReadShot(MainSection::aiTools), out, "main-not-read-ai-tools");
  ok &= Save(NotReadShot(MainSection::fileRules, {}, true), out, "main-not-read-json");
  ok &= Save(AlertShot(MakeDiscardConfirm(1)), out, "alert-discard");
  ok &= Save(AlertShot(MakeDiscardConfirm(1, nullptr, true)), out, "alert-discard-during-save");
  ok &= Save(AlertShot(MakeUnsavedChangesAlert(UnsavedAlertKind::closeWindow)), out, "alert-close");
  ok &= Save(AlertShot(MakeUnsavedChangesAlert(UnsavedAlertKind::quitApplication)), out, "alert-quit");
  ok &= Save(AlertShot(MakeReplaceUnreadableConfirm(
                 nullptr, std::string("/Library/Application Support/Orvane/applist_local_policy.json.too-large-"))),
             out, "alert-replace-unreadable");
  ok &= Save(ImportSheetShot(), out, "sheet-import");
  ok &= SettingsShots(out);

  // Returns a scene setup, so the full and the cut list share one set of data. `cut` is copied
  // into the inner lambda because that runs after this call has returned.
  auto popoverScene = [](bool cut) {
    return [cut](DaemonScene& scene) {
      scene.setStatusReply(PopoverStatus(R"(,"daemon_version":"1.3.0","blocked_24h":1200000,"logged_24h":48213)"));
      // Six entries under two roots: 100 with children 141, 152 and 163, and 900 with child 911.
      // The wait in popoverReady counts on that number, so it must change along with this list.
      scene.setWatchAppListReply(R"({"schema_version":1,"entries":[)" +
                                 WatchEntry("claude-code", 100, "/usr/local/bin/claude", true, 100, 7200) + "," +
                                 WatchEntry("claude-code", 141, "/usr/bin/node", false, 100, 3700) + "," +
                                 WatchEntry("claude-code", 152, "/usr/bin/git", false, 100, 600) + "," +
                                 WatchEntry("claude-code", 163, "/bin/zsh", false, 100, 20) + "," +
                                 WatchEntry("cursor", 900, "/opt/cursor/cursor", true, 900, 90000) + "," +
                                 WatchEntry("cursor", 911, "/usr/bin/python3", false, 900, 400) + "]" +
                                 (cut ? R"(,"truncated":true)" : "") + "}");
      // Dated against the fixed popover clock, which stands at 2026-11-30 00:53:20 UTC: the events
      // are 7, 15 and 40 minutes old.
      std::vector<AgentEvent> events = {
          DaemonScene::Event(31, "denied", "/Users/ana/.ssh/id_ed25519", "2026-11-30T00:46:20Z"),
          DaemonScene::Event(30, "denied", "/Users/ana/.aws/credentials", "2026-11-30T00:38:20Z"),
          DaemonScene::Event(29, "allowed", "/Users/ana/project/package.json", "2026-11-30T00:13:20Z")};
      // Ties the event to pid 152, the git entry of the watch list. The next event has pid 777,
      // which is not in the list, and is linked through its parent 141 alone.
      events[0].pid = 152;
      events[0].ppid = 100;
      events[1].pid = 777;
      events[1].ppid = 141;
      scene.setEvents(events);
    };
  };
  auto popoverContent = popoverScene(false);
  auto popoverReady = [](StatusViewModel& vm) { return vm.watchAppEntries().size() == 6 && vm.recentEvents().size() == 3; };
  ok &= Save(PopoverShot(popoverContent, PassScheme(), {}, popoverReady), out, "popover-content");
  ok &= Save(PopoverShot(popoverContent, screens::OtherScheme(), {}, popoverReady, std::nullopt, PassScheme()), out,
             "popover-switched");
  // The daemon cut its watch list.
  ok &= Save(PopoverShot(popoverScene(true), PassScheme(), {},
                         [](StatusViewModel& vm) { return vm.watchAppEntriesTruncated(); }),
             out, "popover-content-cut");
  // The daemon, busy, gave no monitored list yet.
  auto notReadScene = [popoverContent](DaemonScene& scene) {
    // Fills in the whole scene first and then replaces the watch list reply. The other way round,
    // the good list would overwrite the busy answer.
    popoverContent(scene);
    scene.setWatchAppListReply(R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})");
  };
  ok &= Save(PopoverShot(notReadScene, PassScheme(), {},
                         [](StatusViewModel& vm) { return vm.watchAppEntriesNotReadYet(); }),
             out, "popover-monitored-not-read");

  // A status that is read but reports no enforcement. The wait for it is already in PopoverShot,
  // so the extra condition is simply true.
  auto notSetUp = [](DaemonScene& scene) { scene.setStatus(R"("standalone":true,"enforcement_active":false)"); };
  ok &= Save(PopoverShot(notSetUp, PassScheme(), {}, [](StatusViewModel&) { return true; }), out,
             "popover-prompt");

  auto noticesScene = [](DaemonScene& scene) {
    // Several troubles in one status, to show their notices together. The sizes are round in
    // binary units: 9437184 bytes is 9 MiB and the limit 1048576 is 1 MiB. The retention window of
    // 7200 seconds is two hours.
    scene.setStatusReply(PopoverStatus(
        R"(,"daemon_version":"2.1.0","blocked_24h":37,"logged_24h":912,"db_flooded":true,"db_retention_window_seconds":7200)"
        R"(,"network_state_status":"too_large","network_state_bytes":9437184,"org_policy_status":"refused_too_large")"
        R"(,"org_policy_bound":"the last organisation policy was refused: it would take 1690112 bytes; the limit is 1048576")"));
    // The answer of a daemon that does not know the command. The wait below is for the model to
    // call the list unavailable, which is a different state from not read yet.
    scene.setWatchAppListReply(R"({"error":"unknown command"})");
  };
  PopoverEnvironment noticesEnv;
  // Differs from the daemon's 2.1.0 in this scene, so the two versions do not match.
  noticesEnv.menuVersionRaw = "2.4.0";
  noticesEnv.registry = [] { return std::optional<BuiltInToolsSnapshot>(BuiltInToolsSnapshot{{}, false}); };
  ok &= Save(PopoverShot(noticesScene, PassScheme(), noticesEnv,
                         [](StatusViewModel& vm) { return vm.watchAppEntriesUnavailable(); }),
             out, "popover-notices");

  // A denied host resolved past the address budget: the rules are withheld.
  auto addressesCutScene = [](DaemonScene& scene) {
    // One denied host accounts for the 14467 addresses cut, and the same status says that the
    // network filter is withheld.
    scene.setStatusReply(PopoverStatus(
        R"(,"daemon_version":"2.4.0","blocked_24h":4,"logged_24h":58,"network_state_status":"addresses_cut")"
        R"(,"network_filter":"withheld","network_addresses_cut":14467,"network_addresses_cut_hosts":1)"
        R"(,"network_addresses_cut_names":["cdn.example.net"])"));
  };
  ok &= Save(PopoverShot(addressesCutScene, PassScheme(), {},
                         [](StatusViewModel& vm) { return vm.status() && vm.status()->networkStateStatus; }),
             out, "popover-notices-addresses-cut");

  auto upgradeScene = [](DaemonScene& scene) {
    scene.setStatusReply(PopoverStatus(R"(,"daemon_version":"1.3.0","blocked_24h":3,"logged_24h":120)"));
  };
  // The offer is passed straight to the popover, so neither an update check nor a matching daemon
  // answer is needed. The scene must be a protected one, or there is no content to show it in.
  ok &= Save(PopoverShot(upgradeScene, PassScheme(), {}, [](StatusViewModel&) { return true; },
                         PendingUpdateOffer{PendingUpdateOffer::Kind::macOSRequired, "4.0.1", "15.0"}),
             out, "popover-macos-upgrade");

  // The screens of each area's own file under screens/, in name order.
  auto groups = screens::RegisteredScreenGroups();
  // Groups register during static initialisation, whose order across source files is not fixed by
  // the language. Sorting by name makes the order of drawing the same in each build.
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& group : groups) ok &= group.render(out);
  return ok;
}

}  // namespace
}  // namespace vantorell::menu

int main(int argc, char** argv) {
  using namespace vantorell::menu;
  // Must be set before the QApplication is made, which is when Qt chooses its platform plugin. A
  // value already in the environment is kept, so the run can be sent to a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Checked after the QApplication is made, because Qt removes the options it recognises from argc
  // and argv. What is left should be the program name and the directory.
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantorell_menu_screenshots OUT_DIR\n");
    // The usage error has its own exit status, 2, apart from 1 for a screen that failed and 0 for
    // success.
    return 2;
  }
  QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  // The style the application puts over the platform's at start: it draws
  // the kit's half-size fonts exactly.
  testing::TempDir styleDir;
  // Declared in main so that the preferences and their directory last through both passes, for as
  // long as the installed style may use them.
  PreferencesStore stylePrefs(styleDir.path() + "/prefs.json");
  ToolTipDelayStyle::install(stylePrefs, VantorellMenuApp::kToolTipDelayKey);
  bool ok = RenderPass(out, tokens::Scheme::light);
  // The dark pass runs even after a failure in the light one, so a single run produces as many
  // images as it can.
  ok &= RenderPass(out, tokens::Scheme::dark);
  return ok ? 0 : 1;
}
