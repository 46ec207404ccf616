// The menu-bar popover against a FakeDaemon scene: the face the root picks,
// the content's header, counts, notices and monitored list as the status
// model fills them, the dismiss notification, the footer's actions and the
// outside texts kept plain.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "VantorellMenu/AppKit/AppNotificationCenter.h"
#include "VantorellMenu/AppKit/PopoverOpenObserver.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/StatusPill.h"
#include "VantorellMenu/Views/Popover/MonitoredAgentsList.h"
#include "VantorellMenu/Views/Popover/PopoverFooter.h"
#include "VantorellMenu/Views/Popover/PopoverHeader.h"
#include "VantorellMenu/Views/Popover/PopoverText.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "VantorellMenu/Views/Popover/PopoverNotices.h"
#include "VantorellMenu/Views/Popover/PopoverRoot.h"
#include "VantorellMenu/Views/RecentEventsPreview.h"
#include "VantorellMenu/AppKit/SetupWindowController.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;

// Drives the popover's widgets from scripted daemon replies. A test sets the scene's replies,
// starts a polling model, waits until the model holds the state it needs, and then builds either a
// bare PopoverContent or a whole PopoverWindow and reads its labels. The bare content shows one
// state without the gate; the window adds the choice between setup prompt and content, and opening
// and closing. Since polling goes on in the background, a changed reply must be waited for in the
// model before anything is checked against it.
QStringList Texts(const QWidget* root) {
  QStringList out;
  for (const QLabel* label : root->findChildren<QLabel*>()) {
    // While the root itself is not shown, each label counts, hidden ones included, so a content
    // built without a window can be read. Once the root is visible, labels hidden inside its
    // window are left out.
    if (label->isVisibleTo(root->window()) || !root->isVisible()) out << label->text();
  }
  return out;
}

// Matches the full text of one label, not a part of it, so a sentence must be given exactly as
// drawn.
bool Shows(const QWidget* root, const QString& text) { return Texts(root).contains(text); }

// Gives an empty string when there is no pill, so it can be polled while the root still shows the
// prompt.
QString PillLabel(const QWidget* root) {
  const QList<StatusPill*> pills = root->findChildren<StatusPill*>();
  return pills.isEmpty() ? QString() : pills.first()->label();
}

// Empty without a header, for the same reason as PillLabel: callers may ask before the content
// exists.
QString HeaderLine(const QWidget* root) {
  const QList<PopoverHeader*> headers = root->findChildren<PopoverHeader*>();
  return headers.isEmpty() ? QString() : headers.first()->daemonLineText();
}

// Keeps the extension requests the popover makes; answers when told.
class RecordingExtensions : public mac::SystemExtensionManager {
 public:
  // Only stores the request and never calls its delegate, so no answer arrives until a test sends
  // one through the stored request.
  void submit(std::shared_ptr<mac::SystemExtensionRequest> request) override { requests.push_back(std::move(request)); }
  std::vector<std::shared_ptr<mac::SystemExtensionRequest>> requests;
};

// Members are destroyed in reverse order of declaration: the model goes before the preferences it
// was built on and before the scene whose socket it polls. Tests call startModel before
// openPopover, because the latter dereferences vm_.
class PopoverTest : public ::testing::Test {
 protected:
  // `socketPath`: the scene's daemon unless given.
  StatusViewModel& startModel(const std::string& socketPath = {}) {
    // The old model goes first: it was built on the current PreferencesStore, and replacing prefs_
    // while it still existed would leave it with a destroyed store.
    vm_.reset();
    // The path is the same on each call, so values a test wrote to this file beforehand are there
    // for the new model.
    prefs_ = std::make_unique<PreferencesStore>(dir_.path() + "/prefs.json");
    StatusViewModel::Options o;
    o.socketPath = socketPath.empty() ? scene_.socketPath() : socketPath;
    // A short interval, because nearly every test waits for one or more polls to pass.
    o.pollInterval = std::chrono::milliseconds(10);
    vm_ = std::make_unique<StatusViewModel>(*prefs_, o);
    vm_->start();
    return *vm_;
  }
  // The popover window with the shell's gate: by default the daemon's protection.
  std::unique_ptr<PopoverWindow> openPopover(PopoverEnvironment env = {}, std::function<bool()> gate = {}) {
    PopoverRoot::Setup setup;
    // Captures the fixture and not the model, so vm_ is looked up when the gate is asked. A gate
    // passed by the test replaces this one entirely.
    setup.gateOpen = gate ? gate : [this] { return ProtectionState::derive(vm_->status(), vm_->health()).isProtected(); };
    setup.showSetupWindow = [this] { SetupWindowController::shared().show(extension_, *vm_, filter_); };
    setup.extensionState = &extension_;
    // The environment is moved into the window, so its callbacks must be set before openPopover is
    // called.
    auto window = std::make_unique<PopoverWindow>(*vm_, setup, std::move(env), tokens::Scheme::light);
    // An empty rectangle stands for no known anchor; the placement test at the end shows where
    // such a popover lands.
    window->openAt(QRect());
    return window;
  }

  TempDir dir_;
  DaemonScene scene_;
  std::unique_ptr<PreferencesStore> prefs_;
  std::unique_ptr<StatusViewModel> vm_;
  // Declared before extension_, whose initialiser copies this pointer; the other order would hand
  // over a pointer not yet constructed.
  std::shared_ptr<RecordingExtensions> extensions_ = std::make_shared<RecordingExtensions>();
  SystemExtensionState extension_{SystemExtensionState::Deps{extensions_, {}, 60000}};
  // The setup window's other model; nothing is asked of it here.
  NetworkFilterFirstRunCoordinator filter_{NetworkFilterFirstRunCoordinator::Steps{}};
};

// No daemon answering yet is "Connecting…"; a daemon that answered without a
// status it could give is not a connection under way but a status not known
// yet: "Checking…".
TEST_F(PopoverTest, WithoutAStatusTheContentSaysConnectingOrCheckingWithPidZero) {
  // This reply is not JSON, so the second case reaches a daemon that answers and still leaves the
  // model without a status.
  scene_.setStatusReply("not a status");
  struct Case {
    const char* name;
    std::string socket;
    DaemonHealth health;
    const char* pill;
  } cases[] = {
      {"no daemon", dir_.path() + "/none.sock", DaemonHealth::offline, "Connecting\u2026"},
      {"a reply that does not decode", scene_.socketPath(), DaemonHealth::degraded, "Checking\u2026"},
  };
  // Each case starts a model of its own on its own socket, so no error or health carries over from
  // the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusViewModel& vm = startModel(c.socket);
    // The error is awaited along with the health: it shows that a poll has failed, where the
    // health alone might be a value held before the first poll.
    ASSERT_TRUE(WaitFor([&] { return vm.lastError().has_value() && vm.health() == c.health; }));
    PopoverContent content(vm, {}, tokens::Scheme::light);
    // Without a status the pid falls back to 0 and the uptime to a dash, while the line keeps its
    // shape.
    EXPECT_EQ(HeaderLine(&content), "daemon \u00B7 pid 0 \u00B7 up \u2014");
    EXPECT_EQ(PillLabel(&content), QString::fromUtf8(c.pill));
    // Both counts fall back to 0, never a dash; no notices without a status.
    EXPECT_EQ(content.findChildren<QLabel*>("statsValue").size(), 3);
    // The loop alone would pass on an empty list, so the count of three is checked before it.
    for (QLabel* v : content.findChildren<QLabel*>("statsValue")) EXPECT_EQ(v->text(), "0");
    EXPECT_FALSE(content.findChild<QWidget*>("MenuBarFloodBanner"));
    EXPECT_FALSE(content.findChild<QWidget*>("MenuBarVersionSkewBanner"));
    EXPECT_FALSE(content.findChild<QWidget*>("MenuBarStatusNotCurrent"));
  }
}

TEST_F(PopoverTest, NotEnforcingShowsThePromptAndFinishSetupFrontsOneWindow) {
  scene_.setStatus(R"("standalone":true,"enforcement_active":false)");
  StatusViewModel& vm = startModel();
  // Waits for a status first, so the prompt checked below answers a daemon that reports no
  // enforcement, not one that has yet to reply.
  ASSERT_TRUE(WaitFor([&] { return vm.status().has_value(); }));
  auto popover = openPopover();
  PopoverRoot* root = popover->root();
  EXPECT_EQ(extensions_->requests.size(), 1u) << "each opening refreshes the extension state";
  ASSERT_TRUE(root->finishSetupButton());
  // The root shows one face at a time: with the setup button there, no content exists.
  EXPECT_FALSE(root->content());
  EXPECT_TRUE(Shows(root, "Not protected \u2014 finish setting up Orvane"));

  // The second click comes while the setup window is already open and must bring that window
  // forward instead of making another.
  root->finishSetupButton()->click();
  root->finishSetupButton()->click();
  QApplication::processEvents();
  int setupWindows = 0;
  // Counts across the whole application, since the setup window is a top-level window and not a
  // child of the popover.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "setup" && w->isVisible()) {
      ++setupWindows;
      EXPECT_EQ(w->windowTitle(), "Finish setting up Orvane");
    }
  }
  EXPECT_EQ(setupWindows, 1);
  // The controller is shared by the whole process, while the window was shown with this fixture's
  // model, extension state and filter. Deleting it here keeps it from outliving them.
  delete SetupWindowController::shared().window();

  // Once the daemon enforces, the content replaces the prompt.
  scene_.setStatus(R"("standalone":true,"enforcement_active":true,"pid":4711)");
  // The popover is not reopened; the polled status alone must swap the face while it stays open.
  ASSERT_TRUE(WaitFor([&] { return root->content() != nullptr; }));
  EXPECT_FALSE(root->finishSetupButton());
  // Waits separately for the pill, because the content's appearing does not by itself prove that
  // the label has its final text.
  ASSERT_TRUE(WaitFor([&] { return PillLabel(root) == "Enforce"; }));
  EXPECT_TRUE(HeaderLine(root).startsWith("daemon \u00B7 pid 4711 \u00B7 up "));
}

// The gate reads the extension state: each opening refreshes it, and its
// answer alone, without a new daemon status, changes the face.
TEST_F(PopoverTest, TheExtensionStateIsRefreshedOnOpeningAndMovesTheGate) {
  scene_.setStatus(R"("standalone":true,"enforcement_active":true,"pid":4711)");
  StatusViewModel& vm = startModel();
  ASSERT_TRUE(WaitFor([&] { return vm.status().has_value(); }));
  // With polling stopped no further status can arrive, so a change of face after this point can
  // only come from the extension's answer.
  vm.stop();
  // Both conditions must hold. The daemon's half is already true here, which leaves the extension
  // state to decide.
  auto popover = openPopover({}, [this] {
    return extension_.status().kind == SystemExtensionState::Status::Kind::activated &&
           ProtectionState::derive(vm_->status(), vm_->health()).isProtected();
  });
  PopoverRoot* root = popover->root();
  ASSERT_EQ(extensions_->requests.size(), 1u);
  // The daemon enforces, but the request has not been answered yet, so the gate is still closed.
  EXPECT_TRUE(root->finishSetupButton());
  // Answers the newest request through its own delegate, as the system would, with a single
  // extension entry whose enabled flag is the argument.
  auto answer = [&](bool enabled) {
    // Takes the last request, so the same lambda serves both openings: the first request for the
    // first call, the second after reopening.
    const auto& request = extensions_->requests.back();
    request->delegate()->foundProperties(*request, {{"com.brantova.orvane.es", "", enabled, false, false}});
  };
  answer(true);
  ASSERT_TRUE(WaitFor([&] { return root->content() != nullptr; }));

  // Switched off later: the next opening notices it.
  popover->close();
  // Opening the same window again must ask again: the count goes from 1 to 2 although the state
  // was already known.
  popover->openAt(QRect());
  ASSERT_EQ(extensions_->requests.size(), 2u);
  answer(false);
  // The enabled flag is now false, so the gate closes and the prompt returns while the window is
  // open.
  ASSERT_TRUE(WaitFor([&] { return root->finishSetupButton() != nullptr; }));
}

TEST_F(PopoverTest, DismissNotificationClosesTheOpenPopover) {
  StatusViewModel& vm = startModel();
  ASSERT_TRUE(WaitFor([&] { return vm.status().has_value(); }));
  auto popover = openPopover();
  // Waits for the content so that the dismissal is tried on a popover that has settled on its
  // face.
  ASSERT_TRUE(WaitFor([&] { return popover->root()->content() != nullptr; }));
  EXPECT_TRUE(popover->isVisible());
  EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
  // A control: another notification on the same centre must leave the popover open, so the close
  // below is owed to the dismiss notification and not to just any post.
  AppNotificationCenter::shared().post(kPopoverOpenedNotification);
  EXPECT_TRUE(popover->isVisible());
  AppNotificationCenter::shared().post(kDismissPopoverNotification);
  // Checked straight after the post without waiting, so the popover must close before post
  // returns.
  EXPECT_FALSE(popover->isVisible());
}

TEST_F(PopoverTest, WatchListFromAnOldDaemonShowsTheUnavailableNotice) {
  // An error in place of a list is how a daemon that lacks the command replies; the model must
  // turn that into "unavailable" and not into an empty list.
  scene_.setWatchAppListReply(R"({"error":"unknown command"})");
  StatusViewModel& vm = startModel();
  ASSERT_TRUE(WaitFor([&] { return vm.watchAppEntriesUnavailable(); }));
  PopoverContent content(vm, {}, tokens::Scheme::light);
  ASSERT_TRUE(content.findChild<QWidget*>("MenuBarMonitoredUnavailable"));
  // The notice takes the list's place; both at once would say that nothing is monitored and that
  // this cannot be known.
  EXPECT_FALSE(content.findChild<QWidget*>("MenuBarMonitoredAgents"));
  EXPECT_TRUE(Shows(&content, "Monitored unavailable \u2014 daemon too old"));
}

// A watch list the daemon cut says so under the monitored tools.
TEST_F(PopoverTest, ACutWatchListSaysMoreAreWatchedThanListed) {
  // One complete entry used in both rounds, so the truncated flag is the only thing that differs
  // between the two replies.
  const std::string entry =
      R"({"canonical_name":"x","ancestor_root":"claude-code","pid":100,"task_cookie":1,)"
      R"("process_path":"/usr/local/bin/claude","is_root":true,"added_wall_ns":0,"root_pid":100,"root_task_cookie":1})";
  StatusViewModel& vm = startModel();
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut);
    scene_.setWatchAppListReply(R"({"schema_version":1,"entries":[)" + entry + R"(],"truncated":)" +
                                (cut ? "true}" : "false}"));
    // Both rounds have one entry, so the size alone would let the second round pass on the first
    // round's reply; the flag tells them apart.
    ASSERT_TRUE(WaitFor([&] { return vm.watchAppEntries().size() == 1 && vm.watchAppEntriesTruncated() == cut; }));
    PopoverContent content(vm, {}, tokens::Scheme::light);
    // Compares with cut itself, so the line must be there when the list was cut and gone when it
    // was not.
    EXPECT_EQ(Shows(&content, MonitoredAgentsList::kMoreNotShownLine), cut);
  }
}

TEST_F(PopoverTest, ContentShowsCountsNoticesAndTheMonitoredTools) {
  // The values are chosen for their formatting: 1200000 must come out with separators as
  // 1,200,000, and a retention of 7200 seconds, at 3600 an hour, as "~2h".
  scene_.setStatusReply(
      R"({"working_mode":1,"break_glass":false,"policy_version":0,"device_uid":"dev-1","heartbeat_interval":60,)"
      R"("enrolled":false,"standalone":true,"enforcement_active":true,"pid":4711,"blocked_24h":1200000,)"
      R"("logged_24h":5,"db_flooded":true,"db_retention_window_seconds":7200,"daemon_version":"2.1.0"})");
  // Three entries make two groups: pids 100 and 101 share root pid 100, while pid 300 names no
  // root and stands alone. The markup in its names tests that outside text is not rendered.
  scene_.setWatchAppListReply(
      R"({"schema_version":1,"entries":[)"
      R"({"canonical_name":"x","ancestor_root":"claude-code","pid":100,"task_cookie":1,"process_path":"/usr/local/bin/claude",)"
      R"("is_root":true,"added_wall_ns":0,"root_pid":100,"root_task_cookie":1},)"
      R"({"canonical_name":"x","ancestor_root":"claude-code","pid":101,"task_cookie":1,"process_path":"/usr/bin/node",)"
      R"("is_root":false,"added_wall_ns":0,"root_pid":100,"root_task_cookie":1},)"
      R"({"canonical_name":"x","ancestor_root":"<b>tool</b>","pid":300,"task_cookie":1,"process_path":"/opt/<i>x</i>",)"
      R"("is_root":false,"added_wall_ns":0}]})");
  // Two denials reach the claude-code group by different routes: one has the pid of the listed
  // child 101, the other the unlisted pid 555 whose parent is the root 100. Together they give the
  // expected "2 blocked".
  AgentEvent byChild = DaemonScene::Event(9, "denied");
  byChild.pid = 101;
  AgentEvent byParent = DaemonScene::Event(8, "denied");
  byParent.pid = 555;
  byParent.ppid = 100;
  scene_.setEvents({byChild, byParent});
  StatusViewModel& vm = startModel();
  // Entries and events come in separate replies, so both must be in the model before the content
  // is built from it.
  ASSERT_TRUE(WaitFor([&] { return vm.watchAppEntries().size() == 3 && vm.recentEvents().size() == 2; }));

  PopoverEnvironment env;
  env.menuVersionRaw = "2.4.0";
  // A fixed clock keeps ages in the content from depending on when the test runs.
  env.nowSeconds = [] { return 1'000'000.0; };
  PopoverContent content(vm, env, tokens::Scheme::light);
  QStringList texts = Texts(&content);
  EXPECT_TRUE(texts.contains("1,200,000"));
  EXPECT_TRUE(texts.contains("24H BLOCKED"));
  // A whole label must read "2"; the digit inside another number would not satisfy this.
  EXPECT_TRUE(texts.contains("2")) << "two monitored groups";
  EXPECT_TRUE(texts.contains(
      "Data is kept only ~2h before it's overwritten. Open a rules tab \u2192 Smart optimize to review and quiet "
      "routine accesses."));
  EXPECT_TRUE(texts.contains(
      "Daemon is 1 minor version too old (2.1.0 vs menu 2.4.0). Restart Orvane to pick up the new daemon."));
  EXPECT_TRUE(texts.contains("\u00B7 100"));
  EXPECT_TRUE(texts.contains("2 blocked"));
  EXPECT_TRUE(texts.contains("live"));

  // Outside names stay plain text; the root path tooltip is escaped.
  QList<QLabel*> labels = content.findChildren<QLabel*>();
  // Finding the label by its raw text shows that the tags were not stripped, and the format check
  // shows that Qt will not interpret them.
  auto tool = std::find_if(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "<b>tool</b>"; });
  ASSERT_NE(tool, labels.end());
  EXPECT_EQ((*tool)->textFormat(), Qt::PlainText);
  // Only the claude-code group is looked at, as it is the one with a root process whose path the
  // tooltip can name.
  for (QWidget* header : content.findChildren<QWidget*>("bucketHeader")) {
    if (header->property("agent").toString() == "claude-code") {
      EXPECT_TRUE(header->toolTip().contains("/usr/local/bin/claude"));
    }
  }

  // The live claude-code instance opens by default; a click closes it and
  // the choice survives the next polls.
  auto claudeHeader = [&]() -> QWidget* {
    // Searches again on each call, because polls rebuild the column and a header pointer kept from
    // before could refer to a deleted widget.
    for (QWidget* h : content.findChildren<QWidget*>("bucketHeader")) {
      if (h->property("agent").toString() == "claude-code" && h->isVisibleTo(&content)) return h;
    }
    return nullptr;
  };
  ASSERT_TRUE(claudeHeader());
  EXPECT_TRUE(claudeHeader()->property("expanded").toBool());
  // A real mouse click, since the header is a plain widget here; the wait after it allows for the
  // column being rebuilt later.
  QTest::mouseClick(claudeHeader(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return claudeHeader() && !claudeHeader()->property("expanded").toBool(); }));
  // Counts replies from the moment after the click, so the three awaited below all follow the
  // user's choice.
  int replies = 0;
  QObject::connect(&vm, &StatusViewModel::replied, [&] { ++replies; });
  ASSERT_TRUE(WaitFor([&] { return replies >= 3; }));
  // After a rebuild the header must be found again before its property is read; the lambda returns
  // null when there is none.
  ASSERT_TRUE(WaitFor([&] { return claudeHeader() != nullptr; }));
  EXPECT_FALSE(claudeHeader()->property("expanded").toBool());
}

// What the daemon could not carry shows among the notices, one each, the
// most pressing first, while the daemon reports enforcement; an older
// daemon's status shows none.
TEST_F(PopoverTest, NoticesSayWhatTheDaemonCouldNotCarry) {
  // One status carries three troubles at once. The organisation policy comes before the cut
  // addresses in the reply but after them in the expected list, so the order on screen cannot just
  // follow the fields.
  scene_.setStatus(R"("standalone":false,"enforcement_active":true,"network_state_status":"too_large",)"
                   R"("network_state_bytes":1423760,"org_policy_status":"refused_too_large",)"
                   R"("org_policy_bound":"refused whole","network_addresses_cut":5,"network_addresses_cut_hosts":1,)"
                   R"("network_addresses_cut_names":["wide.example"])");
  StatusViewModel& vm = startModel();
  // Waits for the field itself and not merely for a status, since the notices are built from it.
  ASSERT_TRUE(WaitFor([&] { return vm.status() && vm.status()->networkStateStatus; }));
  // Flattens each notice to its label texts joined by a bar, so one list comparison checks
  // wording, number and order together.
  auto notices = [](const PopoverContent& content) {
    QStringList out;
    for (QWidget* n : content.findChildren<QWidget*>("MenuBarStatusNotice")) {
      out << Texts(n).join(QLatin1Char('|'));
    }
    return out;
  };
  {
    PopoverContent content(vm, {}, tokens::Scheme::light);
    // The address notice puts the figures into words: 5 addresses cut from 1 host, whose single
    // name is given, so the sentence speaks of "this host".
    EXPECT_EQ(notices(content),
              (QStringList{QStringLiteral("Network rules not delivered|Your network rules are too large to "
                                          "deliver to the network filter, so it blocks every network connection "
                                          "of your AI tools, apart from those within this Mac unless your rules deny some of them, until the rules "
                                          "fit again."),
                           QStringLiteral("Some host addresses not covered|The host names in your network rules "
                                          "resolve to more addresses than the network filter can carry: 5 addresses "
                                          "of wide.example are left out, and rules that name this host don't apply "
                                          "to them. Use address ranges for hosts with many addresses, or name fewer "
                                          "hosts."),
                           QStringLiteral("Organisation policy not taken|Orvane couldn't take your organisation's "
                                          "latest policy: refused whole. The last one it took stays in force.")}));
  }
  scene_.setStatus(R"("standalone":false,"enforcement_active":true)");
  // The earlier status stays in the model until the next poll, so the wait is for the field to
  // disappear.
  ASSERT_TRUE(WaitFor([&] { return vm.status() && !vm.status()->networkStateStatus; }));
  PopoverContent older(vm, {}, tokens::Scheme::light);
  EXPECT_TRUE(notices(older).isEmpty());
}

// Recent activity the daemon refused to read is not "no activity", and
// events read before stay said as the last ones read, not as current; a
// refused status is said as not current too.
TEST_F(PopoverTest, RecentActivityThatCannotBeReadIsNotNoActivity) {
  // The status itself is good, so whatever the content says about unread activity comes from the
  // events reply alone.
  scene_.setStatus(R"("standalone":true,"enforcement_active":true)");
  scene_.setReply("get_events", R"({"ok":false,"error":"count_failed","events":[]})");
  StatusViewModel& vm = startModel();
  // The unread flag is what tells a refused read from a successful one that brought no events.
  ASSERT_TRUE(WaitFor([&] { return vm.status() && vm.recentEventsUnread(); }));
  {
    PopoverContent content(vm, {}, tokens::Scheme::light);
    EXPECT_TRUE(Shows(&content, RecentEventsPreview::unreadText()));
    // Both texts are checked because showing them together would still tell the user that nothing
    // happened.
    EXPECT_FALSE(Shows(&content, RecentEventsPreview::emptyText()));
  }

  const AgentEvent held = testing::DaemonScene::Event(3, "denied", "/Users/ana/.ssh/id_ed25519");
  scene_.setReply("get_events", R"({"events":[)" + held.toJson() + R"(],"total":1,"has_more":false})");
  // Needs the flag cleared and an event present: this is the event that must survive the refusal
  // further down.
  ASSERT_TRUE(WaitFor([&] { return !vm.recentEventsUnread() && !vm.recentEvents().empty(); }));
  {
    PopoverContent content(vm, {}, tokens::Scheme::light);
    // After a good read the events are current, so the warning must not be there; this makes its
    // appearance below meaningful.
    EXPECT_FALSE(Shows(&content, RecentEventsPreview::notCurrentText()));
  }
  scene_.setReply("get_events", R"({"ok":false,"error":"count_failed","events":[]})");
  // The reply is the same refusal as at the start, but now the model holds an event from the read
  // in between.
  ASSERT_TRUE(WaitFor([&] { return vm.recentEventsUnread(); }));
  PopoverContent content(vm, {}, tokens::Scheme::light);
  auto* preview = content.findChild<RecentEventsPreview*>();
  ASSERT_TRUE(preview);
  // The event read earlier is still listed; a refusal must not empty the preview.
  ASSERT_EQ(preview->lines().size(), 1u);
  EXPECT_EQ(preview->lines()[0].target, QStringLiteral("/Users/ana/.ssh/id_ed25519"));
  EXPECT_TRUE(Shows(&content, RecentEventsPreview::notCurrentText()));
  // Events and status are reported on separately: the status was still answered, so only the
  // events are said to be out of date.
  EXPECT_FALSE(Shows(&content, StatusNotCurrentText()));

  // Nor is a status the daemon answers without: the last one stays, said as
  // possibly not current.
  scene_.setStatusReply(R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})");
  // Degraded is the health of a daemon that answers without a usable status, as in the undecodable
  // reply of the first test, but here an earlier status exists to be kept.
  ASSERT_TRUE(WaitFor([&] { return vm.health() == DaemonHealth::degraded; }));
  PopoverContent refused(vm, {}, tokens::Scheme::light);
  EXPECT_TRUE(Shows(&refused, StatusNotCurrentText()));
}

// A path, host or program name holding a control, bidi or zero-width
// character shows it as an escape: it cannot start a forged line or reorder
// the text around it; a backslash shows doubled, so no name reads as one
// that holds such a character. Other characters from outside stay as they are.
TEST_F(PopoverTest, InvisibleCharactersInOutsideNamesShowAsEscapes) {
  // Each row pairs a raw target and host with the exact text the preview must draw; a host, where
  // given, follows the target after a middle dot.
  struct Row {
    std::string target, host, shown;
  } rows[] = {  // as many as the popover shows
      {"/tmp/a\nDENIED /etc/passwd\t\x1b[31mred\r", "", "/tmp/a\\nDENIED /etc/passwd\\t\\x1B[31mred\\r"},
      {"/tmp/invoice\u202Efdp.exe", "", "/tmp/invoice\\u{202E}fdp.exe"},
      {"/tmp/a\u200Bb\u2066c\u2028d\u00ADe", "", "/tmp/a\\u{200B}b\\u{2066}c\\u{2028}d\\xADe"},
      // A backslash of the name shows doubled: the characters "\u{202E}" never read as the override.
      {"/Users/ana/Café/日本 curl", "evil.com\u202Egro.\\u{202E}",
       "/Users/ana/Café/日本 curl \u00B7 evil.com\\u{202E}gro.\\\\u{202E}"},
  };
  std::vector<AgentEvent> events;
  int64_t id = 1;
  for (const Row& r : rows) {
    // Ids rise with the row, so the last of the four rows becomes the newest event.
    AgentEvent e = DaemonScene::Event(id++, "denied", r.target);
    e.remoteHost = r.host;
    // Inserting at the front turns the rows round: ids 1 to 4 end up as 4, 3, 2, 1.
    events.insert(events.begin(), e);  // newest first
  }
  // A name the daemon quotes in a notice too.
  scene_.setStatus(R"("standalone":true,"enforcement_active":true,"kept_files_set_aside":["a.json\nForged line","b\\u{202E}.json"])");
  scene_.setEvents(events);
  // In these raw strings the escapes belong to JSON, so the override, newline and tab become real
  // characters only once the reply is decoded. Both entries share one name and root, which puts
  // them in one group.
  scene_.setWatchAppListReply(
      R"({"schema_version":1,"entries":[)"
      R"({"canonical_name":"x","ancestor_root":"cla\u202Ede\nx","pid":100,"task_cookie":1,)"
      R"("process_path":"/opt/run\u202Egnp.sh","is_root":true,"added_wall_ns":0,"root_pid":100,"root_task_cookie":1},)"
      R"({"canonical_name":"x","ancestor_root":"cla\u202Ede\nx","pid":101,"task_cookie":1,)"
      R"("process_path":"/opt/x\tchild","is_root":false,"added_wall_ns":0,"root_pid":100,"root_task_cookie":1}]})");
  StatusViewModel& vm = startModel();
  // Waits for all the rows, since a partial list would shift the indexes used below.
  ASSERT_TRUE(WaitFor([&] { return vm.watchAppEntries().size() == 2 && vm.recentEvents().size() == std::size(rows); }))
      << vm.watchAppEntries().size() << " " << vm.recentEvents().size();

  PopoverEnvironment env;
  env.nowSeconds = [] { return 1'000'000.0; };
  PopoverContent content(vm, env, tokens::Scheme::light);
  auto* preview = content.findChild<RecentEventsPreview*>();
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->lines().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(preview->lines()[std::size(rows) - 1 - i].target.toStdString(), rows[i].shown);
  }
  // Nothing the popover draws, nor any tip it gives, holds such a character raw.
  QStringList drawn = Texts(&content);
  // Tooltips are gathered as well, because they hold paths that appear in no label.
  for (const QWidget* w : content.findChildren<QWidget*>()) drawn << w->toolTip();
  for (const QString& text : drawn) {
    for (const QChar c : text) {
      // Control covers newline, tab and escape; Format covers bidi overrides, zero-width
      // characters and the soft hyphen; Separator_Line covers U+2028. The check goes by category,
      // so it is not tied to the characters used in the rows.
      const QChar::Category category = c.category();
      EXPECT_TRUE(category != QChar::Other_Control && category != QChar::Other_Format &&
                  category != QChar::Separator_Line)
          << "raw U+" << std::hex << static_cast<int>(c.unicode()) << " in " << text.toStdString();
    }
  }
  // Proves that the name was really drawn: the loop above would also pass if the group were
  // missing altogether.
  EXPECT_TRUE(drawn.contains(QStringLiteral("cla\\u{202E}de\\nx"))) << drawn.join(" | ").toStdString();
  // The file name holds a real newline after decoding, and the notice must show it as a backslash
  // and an n within the same sentence.
  EXPECT_TRUE(drawn.join(" ").contains(QStringLiteral("a.json\\nForged line"))) << drawn.join(" | ").toStdString();
  // Made visible once, wherever the notice is shown from.
  EXPECT_TRUE(drawn.join(" ").contains(QStringLiteral("b\\\\u{202E}.json. "))) << drawn.join(" | ").toStdString();
}

// A working mode other than enforcing is said in the popover's pill and
// notices and in the main window's band: learning, and a mode this version does not know,
// which is not taken for enforcing. Neither turns the shield white nor lets
// the setup prompt call programs and files protected.
TEST_F(PopoverTest, AWorkingModeOtherThanEnforcingIsSaid) {
  // Mode 1 is the enforcing one. No two neighbouring rows share a mode, so each round has a change
  // to wait for.
  struct Row {
    int mode;
    QString headline;  // none while enforcing
    QString pill;
    ShieldColor shield;
    QString promptSays;
  } rows[] = {{0, "Learning mode", "Learning", ShieldColor::yellow, "recorded, not blocked"},
              {2, "Working mode not known", "Mode not known", ShieldColor::yellow, "may not be blocked"},
              {1, {}, "Enforce", ShieldColor::white, "Programs and files are protected."}};
  StatusViewModel& vm = startModel();
  // These two models are there because MainWindowModel is built from them; the band is read while
  // the popover content uses the same status model.
  BreakGlassViewModel breakGlass(scene_.socketPath());
  EventsViewModel events(scene_.socketPath());
  MainWindowModel window(vm, breakGlass, events);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    scene_.setStatusReply(R"({"working_mode":)" + std::to_string(r.mode) +
                          R"(,"break_glass":false,"policy_version":0,"device_uid":"dev-1","heartbeat_interval":60,)"
                          R"("enrolled":false,"standalone":true,"enforcement_active":true,"pid":4711,)"
                          R"("network_protection":"not_used"})");
    // Compares the mode itself, as a status from the round before would satisfy a plain check for
    // presence.
    ASSERT_TRUE(WaitFor([&] { return vm.status() && vm.status()->workingMode == r.mode; }));
    PopoverContent content(vm, {}, tokens::Scheme::light);
    EXPECT_EQ(PillLabel(&content), r.pill);
    EXPECT_EQ(vm.shieldColor(), r.shield);
    // Asks for the prompt's wording directly, so it can be checked without a gate or an open
    // window.
    const QString prompt = PopoverRoot::promptTextFor(vm.status(), vm.protection());
    EXPECT_TRUE(prompt.contains(r.promptSays)) << prompt.toStdString();
    // Holds in both directions: the claim must appear in mode 1 and must be absent in modes 0 and
    // 2, even though enforcement_active is true in all three.
    EXPECT_EQ(prompt.contains(QStringLiteral("are protected")), r.mode == 1) << prompt.toStdString();
    const QStringList texts = Texts(&content);
    std::vector<std::string> band;
    for (const ProtectionNotice& n : window.protectionNotices()) band.push_back(n.message);
    // Accepts a message only if it starts with the headline followed by the dash; rfind from
    // position 0 tests the beginning and nothing further on.
    const auto inBand = [&](const QString& headline) {
      return std::any_of(band.begin(), band.end(), [&](const std::string& m) {
        return m.rfind(headline.toStdString() + " \u2014 ", 0) == 0;
      });
    };
    // Both headlines are checked in each round. In mode 1 the expected headline is empty and
    // equals neither, so both must be absent; in the other modes one must show without the other.
    for (const QString& headline : {QStringLiteral("Learning mode"), QStringLiteral("Working mode not known")}) {
      EXPECT_EQ(texts.contains(headline), headline == r.headline) << headline.toStdString();
      EXPECT_EQ(inBand(headline), headline == r.headline) << headline.toStdString();
    }
  }
}

// An organisation policy state this version does not know is not taken for
// one in force: the popover and the band say it is not known.
TEST_F(PopoverTest, AnOrganisationStateNotKnownIsSaid) {
  // The two fields hold different words, and each must bring its own headline: one for the policy,
  // one for its network rules.
  scene_.setStatus(R"("standalone":false,"enrolled":true,"enforcement_active":true,)"
                   R"("org_policy_status":"paused_by_server","org_network_policy_status":"stale")");
  StatusViewModel& vm = startModel();
  // Waits for the network field, so the content is not built from a status that lacks it.
  ASSERT_TRUE(WaitFor([&] { return vm.status() && vm.status()->orgNetworkPolicyStatus; }));
  BreakGlassViewModel breakGlass(scene_.socketPath());
  EventsViewModel events(scene_.socketPath());
  MainWindowModel window(vm, breakGlass, events);
  PopoverContent content(vm, {}, tokens::Scheme::light);
  const QStringList texts = Texts(&content);
  // All messages go into one string, as the checks below look for a phrase anywhere in the band
  // and not for its place.
  std::string band;
  for (const ProtectionNotice& n : window.protectionNotices()) band += n.message + "\n";
  for (const char* headline : {"Organisation policy state not known", "Organisation network rules state not known"}) {
    EXPECT_TRUE(texts.contains(QString::fromUtf8(headline))) << headline;
    // The longer phrase ties the headline to its explanation, so a message with the right headline
    // and another text would fail.
    EXPECT_NE(band.find(std::string(headline) + " \u2014 the Orvane service reports"), std::string::npos) << band;
  }
  // The unknown word is quoted as the daemon sent it, so the reader can see which state was
  // reported.
  EXPECT_NE(band.find("\u201Cpaused_by_server\u201D"), std::string::npos) << band;
}

// The open column ages with the clock, so every poll rebuilds it, but once:
// a poll that also changed the state must not rebuild it a second time.
TEST_F(PopoverTest, AnOpenColumnIsRebuiltOncePerPoll) {
  StatusViewModel& vm = startModel();
  ASSERT_TRUE(WaitFor([&] { return vm.status().has_value(); }));
  auto popover = openPopover();
  ASSERT_TRUE(WaitFor([&] { return popover->root()->content() && popover->isVisible(); }));
  // The pointer is kept for the whole test, which relies on polls replacing the column inside the
  // content and not the content itself.
  PopoverContent* content = popover->root()->content();
  // Each rebuild hangs a new column on the content.
  struct ColumnCounter : QObject {
    // Runs as an event filter on the content, counting as columns are added; looking at the
    // children afterwards would miss a column that was built and thrown away within one poll.
    int columns = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      // Only widgets count, so layouts and other helper objects added to the content do not
      // distort the number.
      if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType()) ++columns;
      return false;
    }
  } counter;
  content->installEventFilter(&counter);
  // The changing phase could trigger two rebuilds, one for the new state and one for the clock;
  // the unchanged phase must still give one, for the clock alone.
  for (const bool changing : {true, false}) {
    SCOPED_TRACE(changing ? "each poll changes the status" : "each poll brings the same status");
    std::vector<int> perPoll;
    int last = -1, logged = 0;
    // Measures between one reply and the next. The first reply only sets the baseline, as last is
    // still -1; after that a count going from 5 to 6 is recorded as 1.
    QMetaObject::Connection tick = QObject::connect(&vm, &StatusViewModel::replied, [&] {
      if (last >= 0) perPoll.push_back(counter.columns - last);
      last = counter.columns;
      // Sets the next reply from within this one, and the growing number makes each following
      // status differ from the last.
      if (changing) scene_.setStatus(R"("standalone":true,"enforcement_active":true,"logged_24h":)" +
                                     std::to_string(++logged));
    });
    // Four intervals leave at least three to judge once the first is dropped.
    ASSERT_TRUE(WaitFor([&] { return perPoll.size() >= 4; }));
    // The lambda writes to variables of this round, so it must be disconnected before they go out
    // of scope.
    QObject::disconnect(tick);
    // The first interval may still carry the switch between the two phases.
    EXPECT_EQ(std::vector<int>(perPoll.begin() + 1, perPoll.end()), std::vector<int>(perPoll.size() - 1, 1));
  }
}

TEST_F(PopoverTest, FooterOpensTheMainWindowAndClosesThePopover) {
  StatusViewModel& vm = startModel();
  ASSERT_TRUE(WaitFor([&] { return vm.status().has_value(); }));
  // Plain counters tell whether an action ran and also that it ran only once.
  int mainOpened = 0, settingsOpened = 0, quits = 0;
  PopoverEnvironment env;
  env.openMainWindow = [&] { ++mainOpened; };
  env.openSettings = [&] { ++settingsOpened; };
  env.quit = [&] { ++quits; };
  auto popover = openPopover(env);
  ASSERT_TRUE(WaitFor([&] { return popover->root()->content() != nullptr; }));
  // Looked up on each use, because the footer belongs to the content and may be a different object
  // after a poll or a reopening.
  auto footer = [&] { return popover->findChild<PopoverFooter*>(); };
  EXPECT_EQ(footer()->settingsButton()->toolTip().contains("Settings"), true);
  EXPECT_EQ(footer()->quitButton()->toolTip().contains("Quit"), true);
  EXPECT_TRUE(footer()->openMainButton()->toolTip().isEmpty());

  footer()->quitButton()->click();
  EXPECT_EQ(quits, 1);
  // Quitting leaves the popover as it is; only the two buttons that open a window close it.
  EXPECT_TRUE(popover->isVisible());

  footer()->openMainButton()->click();
  EXPECT_EQ(mainOpened, 1);
  // Checked without waiting: for the main window the popover must be gone by the time the click
  // returns.
  EXPECT_FALSE(popover->isVisible());

  popover->openAt(QRect());
  // After reopening, the footer must exist and be visible before its button can be used.
  ASSERT_TRUE(WaitFor([&] { return footer() && footer()->isVisible(); }));
  footer()->settingsButton()->click();
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_TRUE(popover->isVisible());  // closed on a later turn
  // The wait lets the event loop run, which is what carries out the delayed close after the
  // settings button.
  EXPECT_TRUE(WaitFor([&] { return !popover->isVisible(); }));
}

TEST_F(PopoverTest, BreakGlassPillShowsTheTimeLeftOfTheRunningPause) {
  // The status says that a pause is running but not how long it lasts; the remaining time comes
  // from the environment.
  scene_.setStatusReply(
      R"({"working_mode":1,"break_glass":true,"policy_version":0,"device_uid":"dev-1","heartbeat_interval":60,)"
      R"("enrolled":false,"standalone":true,"enforcement_active":true})");
  StatusViewModel& vm = startModel();
  ASSERT_TRUE(WaitFor([&] { return vm.status().has_value(); }));
  PopoverEnvironment env;
  // 299 seconds are 4 times 60 plus 59, which the pill must show as 04:59, with a leading zero on
  // the minutes.
  env.breakGlassSecondsLeft = [] { return int64_t{299}; };
  PopoverContent content(vm, env, tokens::Scheme::light);
  EXPECT_EQ(PillLabel(&content), "Break-glass · 04:59");
}

// Only the popover window counts as the popover: the tray's menu, a combo
// box's list or an ordinary window opening leave an unread denial unread.
TEST_F(PopoverTest, OnlyThePopoverWindowMarksTheNewestDenialSeen) {
  {
    // Uses the file startModel opens later, and the block ends the seed's life before a second
    // store reads the same path.
    PreferencesStore seed(dir_.path() + "/prefs.json");
    ASSERT_TRUE(seed.setLastSeenDenyId(120));
  }
  // Id 125 lies above the stored 120, so this denial counts as unread and turns the shield red.
  scene_.setEvents({DaemonScene::Event(125, "denied", "/etc/shadow")});
  StatusViewModel& vm = startModel();
  ASSERT_TRUE(WaitFor([&] { return vm.shieldColor() == ShieldColor::red; }));
  PopoverOpenObserver observer;
  int opens = 0, closes = 0;
  // Joins the observer to the model: an open it reports is what marks the denial as seen, so a
  // false report would show in the shield as well as in the counter.
  observer.onOpen = [&] {
    ++opens;
    vm.handlePopoverOpened();
  };
  observer.onClose = [&] { ++closes; };
  // Started before any of the windows below appear, so each of them passes under its eyes.
  observer.start();

  // A menu is a popup window just like the popover, which makes it the likeliest one to be
  // mistaken for it.
  QMenu trayMenu;
  trayMenu.addAction("Open Orvane");
  trayMenu.popup(QPoint(10, 10));
  ASSERT_TRUE(WaitFor([&] { return trayMenu.isVisible(); }));
  trayMenu.close();
  QComboBox combo;
  combo.addItems({"All", "Denied"});
  combo.show();
  // The list of a combo box opens in a popup window of its own, separate from the box.
  combo.showPopup();
  combo.hidePopup();
  QWidget ordinary;
  ordinary.show();
  ordinary.close();
  // A few polls later the shield is still red and nothing was reported.
  const size_t polls = scene_.requestsFor("status");
  // Three more status requests give the model time to act on a wrongly reported opening, so the
  // red shield below is not merely a stale one.
  ASSERT_TRUE(WaitFor([&] { return scene_.requestsFor("status") >= polls + 3; }));
  EXPECT_EQ(vm.shieldColor(), ShieldColor::red);
  // Neither counter can be negative, so a sum of 0 means that no opening and no closing was
  // reported.
  EXPECT_EQ(opens + closes, 0);
  EXPECT_FALSE(PopoverOpenObserver::isPopoverWindow(&trayMenu));

  std::unique_ptr<PopoverWindow> popover = openPopover();
  EXPECT_TRUE(PopoverOpenObserver::isPopoverWindow(popover.get()));
  // Read right after openPopover returns, so the opening must be reported while the window is
  // being shown.
  EXPECT_EQ(opens, 1);
  // The shield is awaited, since the model need not change its colour in the same step as the
  // report.
  ASSERT_TRUE(WaitFor([&] { return vm.shieldColor() == ShieldColor::white; }));
  popover->close();
  // At least one: the test leaves room for closing to be reported more than once.
  EXPECT_GE(closes, 1);
}

TEST(PopoverLayout, PlacementStaysOnScreenAndDigitsKeepOneWidth) {
  const QRect screen(0, 0, 1280, 800);
  // Centred under the anchor: its middle is 1011, and half of 345 rounds down to 172, which gives
  // 839; the top edge sits at the anchor's lower edge, 24.
  EXPECT_EQ(PopoverWindow::placement(QRect(1000, 0, 24, 24), QSize(345, 400), screen), QPoint(839, 24));
  // Centring would give 1269 minus 172, or 1097, and run off the right edge; the popover is pushed
  // back to 1280 minus 345, which is 935.
  EXPECT_EQ(PopoverWindow::placement(QRect(1260, 0, 20, 24), QSize(345, 400), screen), QPoint(935, 24));
  // Below this anchor there is no room on a screen 800 high, so the popover goes above it: 776
  // minus 400 is 376.
  EXPECT_EQ(PopoverWindow::placement(QRect(600, 776, 24, 24), QSize(345, 400), screen), QPoint(439, 376));
  // Without an anchor it is centred at the top of the screen: 1280 minus 345 is 935, and half of
  // that rounds down to 467.
  EXPECT_EQ(PopoverWindow::placement(QRect(), QSize(345, 400), screen), QPoint(467, 0));

  // Equal digit widths keep a counting number, such as the time left, from shifting the text
  // around it.
  QFontMetricsF fm(EqualWidthDigitsFont(20, QFont::DemiBold));
  for (char d = '1'; d <= '9'; ++d) EXPECT_EQ(fm.horizontalAdvance(QLatin1Char(d)), fm.horizontalAdvance('0')) << d;
}

// While setup is not finished (the network filter down), the prompt says
// "Not protected" only when enforcement does not run, and every notice the
// status calls for still shows under it, the filter's first.
TEST_F(PopoverTest, TheSetupPromptKeepsEveryNoticeAndSaysOnlyWhatIsNotProtected) {
  // The enforcing field is the JSON word itself, spliced into the status, so the two cases differ
  // in that one value.
  struct Case {
    const char* name;
    const char* enforcing;
    QString prompt;
  } cases[] = {
      {"programs and files enforced", "true",
       "Your AI tools\u2019 connections are not protected \u2014 finish setting up Orvane. Programs and files are "
       "protected."},
      {"enforcement not running", "false", PopoverRoot::promptText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same three troubles are reported in both cases, so the notices must not depend on
    // whether enforcement runs.
    scene_.setStatus(std::string(R"("standalone":true,"enforcement_active":)") + c.enforcing +
                     R"(,"network_protection":"off","network_filter":"not_running","event_store_status":"in_memory",)"
                     R"("kept_files_set_aside":["applist_local_policy.json.unreadable-1"])");
    StatusViewModel& vm = startModel();
    ASSERT_TRUE(WaitFor([&] { return vm.status().has_value(); }));
    // A gate that stays closed holds the root on the prompt even when the daemon enforces. The
    // window lives for one round only, so it is gone before the next startModel destroys the model
    // it shows.
    auto window = openPopover({}, [] { return false; });
    PopoverRoot* root = window->root();
    // Waits for the exact sentence, as the prompt's wording follows the status and not the gate.
    ASSERT_TRUE(WaitFor([&] { return root->promptShown() == c.prompt; })) << root->promptShown().toStdString();
    ASSERT_TRUE(root->finishSetupButton());
    QStringList headlines;
    for (QWidget* notice : root->findChildren<QWidget*>("MenuBarStatusNotice")) {
      for (QLabel* label : notice->findChildren<QLabel*>()) {
        // The headline is the first label that is neither the body nor empty; the break takes one
        // per notice, so the list keeps their order and number.
        if (label->objectName() != "statusNoticeBody" && !label->text().isEmpty()) {
          headlines << label->text();
          break;
        }
      }
    }
    EXPECT_EQ(headlines, (QStringList{"Network filter not running", "Event history kept in memory only",
                                      "Files set aside"}));
    // Yellow in both cases, so running enforcement does not hide that the network filter is down.
    EXPECT_EQ(vm.shieldColor(), ShieldColor::yellow);
  }
}

}  // namespace
}  // namespace vantorell::menu
