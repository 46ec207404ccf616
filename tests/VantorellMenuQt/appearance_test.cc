// The appearance across the application: a switch of the preference (or,
// under "system", of the desktop) recolours every open window, the popover
// and new alerts; the tooltip delay; the unsaved
// footer's dot; banners' buttons at the trailing edge; the Export button's
// symbols; the notices' secondary label colour; banners' order and motion.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "VantorellMenu/AppKit/ToolTipDelayStyle.h"
#include "VantorellMenu/Models/PopoverContentModel.h"
#include "VantorellMenu/Theme/AppAppearance.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/BannerMotion.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/EventsFilterBar.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/Composites/MacOSUpgradeRequiredBanner.h"
#include "VantorellMenu/Views/Composites/NetfilterFirstRunBanner.h"
#include "VantorellMenu/Views/Composites/SEUpgradeBanner.h"
#include "VantorellMenu/Views/Composites/TrailingButtons.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/PolicyAlerts.h"
#include "VantorellMenu/Views/Popover/MonitoredAgentsList.h"
#include "VantorellMenu/Views/Popover/PopoverContent.h"
#include "VantorellMenu/Views/Popover/PopoverNotices.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "support/AppPaletteGuard.h"
#include "support/BannerMotionCheck.h"
#include "support/DaemonScene.h"
#include "support/SetupScene.h"

namespace vantorell::menu {
namespace {

using testing::AppPaletteGuard;
using testing::ExpectBannerMotion;
using testing::SetupScene;
using testing::TempDir;
using testing::WaitFor;

// Finds the first label under root whose text matches exactly. isHidden() reads the label's own
// flag, so a label inside a hidden ancestor can still match. Gives null when nothing matches;
// TextOf accepts that null.
QLabel* LabelIn(const QWidget* root, const QString& text) {
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (l->text() == text && !l->isHidden()) return l;
  }
  return nullptr;
}

// Unlike LabelIn this ignores visibility, so a symbol in a part that is not showing is still found
// and its colour can be checked.
SymbolView* SymbolIn(const QWidget* root, const QString& name) {
  for (SymbolView* s : root->findChildren<SymbolView*>()) {
    if (s->symbolName() == name) return s;
  }
  return nullptr;
}

// A null label becomes an invalid QColor, which compares unequal to any valid colour, so a missing
// label keeps a sample from matching instead of crashing the test.
QColor TextOf(QLabel* label) { return label ? label->palette().color(QPalette::WindowText) : QColor(); }

// The windows a user may have open while switching: main window (sidebar,
// header), popover, setup checklist; and an alert made after the switch.
class AppearanceSwitchTest : public ::testing::Test {
 protected:
  // The order matters: the status is fetched and the appearance applied first, so scheme() already
  // holds the starting scheme when the windows are built with it. The windows are given a scheme
  // just this once; later switches have to reach them through appearance_.
  void SetUp() override {
    scene_.fetchStatus(R"("standalone":true,"enforcement_active":true)");
    appearance_.apply();
    bg_ = std::make_unique<BreakGlassViewModel>(scene_.daemon.socketPath());
    events_ = std::make_unique<EventsViewModel>(scene_.daemon.socketPath());
    // The main window's model is built from references to the status, break-glass and events view
    // models, so those are created first and have to outlive it.
    model_ = std::make_unique<MainWindowModel>(scene_.status, *bg_, *events_);
    window_ = std::make_unique<MainWindow>(*model_, appearance_.scheme());
    window_->resize(1100, 680);
    window_->show();
    PopoverRoot::Setup setup;
    setup.gateOpen = [] { return true; };
    popover_ = std::make_unique<PopoverWindow>(scene_.status, setup, PopoverEnvironment{}, appearance_.scheme());
    popover_->openAt(QRect());
    // The setup controller is reached through shared() rather than built here, so it gets the
    // starting scheme through its field, before scene_.show().
    SetupWindowController::shared().scheme = appearance_.scheme();
    scene_.show();
  }

  // One place to check. `where` names it in failure messages and is also what expectEverywhere
  // filters on; `shown` reads the colour at the moment of the call; `expected` picks the matching
  // token from a palette.
  struct Sample {
    const char* where;
    std::function<QColor()> shown;
    std::function<QColor(const ThemePalette&)> expected;
  };

  // Builds the table of places to compare. The sidebar, header and setup container are captured as
  // pointers, while labels and icons are looked up again inside each lambda, because a redraw may
  // replace them between two calls.
  std::vector<Sample> samples() {
    MainSidebar* sidebar = window_->sidebar();
    HeaderStrip* header = window_->header();
    QWidget* setup = SetupWindowController::shared().container();
    // Wraps a token picker into a function that returns a QColor. The parameter is a plain
    // function pointer, so a picker lambda passed here cannot capture anything.
    auto token = [](tokens::Rgba (*pick)(const ThemePalette&)) {
      return [pick](const ThemePalette& t) { return ToQColor(pick(t)); };
    };
    return {
        {"sidebar row text", [=] { return TextOf(LabelIn(sidebar, "Events")); },
         token([](const ThemePalette& t) { return t.text().text; })},
        {"sidebar row icon",
         [=] {
           // The search starts at the parent of the "Events" label, which keeps it to that part of
           // the sidebar instead of taking an "eye" symbol from elsewhere.
           SymbolView* icon = SymbolIn(LabelIn(sidebar, "Events")->parentWidget(), "eye");
           return icon ? icon->color() : QColor();
         },
         token([](const ThemePalette& t) { return t.text().textDim; })},
        {"sidebar heading", [=] { return TextOf(LabelIn(sidebar, "WORKSPACE")); },
         token([](const ThemePalette& t) { return t.text().textDim; })},
        {"section title",
         [this] {
           QLabel* title = window_->findChild<QLabel*>(QStringLiteral("sectionTitle"));
           return title ? TextOf(title) : QColor();
         },
         token([](const ThemePalette& t) { return t.text().text; })},
        {"tip card title", [=] { return TextOf(sidebar->tipCard()->findChildren<QLabel*>().value(0)); },
         token([](const ThemePalette& t) { return t.text().text; })},
        {"header error icon",
         [=] {
           // SymbolIn does not look at visibility, so the icon's colour is compared even while no
           // error is on show.
           SymbolView* icon = SymbolIn(header, "exclamationmark.triangle.fill");
           return icon ? icon->color() : QColor();
         },
         token([](const ThemePalette& t) { return t.semantic().bad; })},
        {"popover background", [this] { return popover_->palette().color(QPalette::Window); },
         token([](const ThemePalette& t) { return t.surface().bg; })},
        {"popover heading", [this] { return TextOf(LabelIn(popover_.get(), "RECENT ACTIVITY")); },
         token([](const ThemePalette& t) { return t.text().textDim; })},
        {"setup background", [=] { return setup->palette().color(QPalette::Window); },
         token([](const ThemePalette& t) { return t.surface().bg; })},
        {"setup heading", [=] { return TextOf(LabelIn(setup, "Finish setting up Orvane")); },
         token([](const ThemePalette& t) { return t.text().text; })},
        {"alert background",
         [] {
           // A new alert is made on each call, so it takes whatever palette the application has at
           // that moment. It is never shown, hence ensurePolished() before its palette is read;
           // the unique_ptr deletes it afterwards.
           std::unique_ptr<QMessageBox> alert(MakeUnsavedChangesAlert(UnsavedAlertKind::quitApplication));
           alert->ensurePolished();
           return alert->palette().color(QPalette::Window);
         },
         token([](const ThemePalette& t) { return t.surface().bg; })},
        {"alert text",
         [] {
           std::unique_ptr<QMessageBox> alert(MakeUnsavedChangesAlert(UnsavedAlertKind::quitApplication));
           alert->ensurePolished();
           return alert->palette().color(QPalette::WindowText);
         },
         token([](const ThemePalette& t) { return t.text().text; })},
    };
  }

  // Waits until every sample shows `scheme` (the popover and the setup
  // list draw again on a later turn), then reports each one.
  void expectEverywhere(tokens::Scheme scheme, const char* step, bool alerts = true) {
    const ThemePalette theme(scheme);
    std::vector<Sample> all = samples();
    // Under "system" alerts keep the desktop's own palette.
    if (!alerts) {
      // Drops samples by the start of their name: of the twelve, "alert background" and "alert
      // text" go and ten stay. A new alert sample must keep the "alert" prefix to be left out as
      // well.
      std::erase_if(all, [](const Sample& s) { return std::string_view(s.where).starts_with("alert"); });
    }
    // The result of the wait is ignored on purpose. On a timeout the loop below still runs and
    // names each place that has the wrong colour, which says more than one failed wait.
    WaitFor([&] {
      for (const Sample& s : all) {
        if (s.shown() != s.expected(theme)) return false;
      }
      return true;
    });
    // Colours are read afresh and compared as #AARRGGBB text, so a failure prints both values
    // readably and a difference in alpha alone also counts.
    for (const Sample& s : all) {
      EXPECT_EQ(s.shown().name(QColor::HexArgb), s.expected(theme).name(QColor::HexArgb)) << step << ": " << s.where;
    }
  }

  // Members are destroyed in reverse order, and the order here relies on it: the windows go before
  // the models they were built from, those before the appearance and the scene, and the palette
  // guard goes last.
  AppPaletteGuard guard_;
  SetupScene scene_;
  AppearanceMode mode_ = AppearanceMode::light;
  // The callback reads mode_ when it is called, so a test changes the preference by setting mode_
  // and then calling apply(). mode_ is declared first so that it exists before the callback can
  // run.
  AppAppearance appearance_{[this] { return mode_; }};
  std::unique_ptr<BreakGlassViewModel> bg_;
  std::unique_ptr<EventsViewModel> events_;
  std::unique_ptr<MainWindowModel> model_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<PopoverWindow> popover_;
};

// Goes to dark, back to light and to dark again. The return trip and the repeat catch a widget
// that takes its first recolouring but misses a later one.
TEST_F(AppearanceSwitchTest, PreferenceSwitchReachesEveryOpenWindowAndNewAlerts) {
  expectEverywhere(tokens::Scheme::light, "at start");
  for (auto [mode, scheme, step] : {std::tuple{AppearanceMode::dark, tokens::Scheme::dark, "light to dark"},
                                    std::tuple{AppearanceMode::light, tokens::Scheme::light, "dark to light"},
                                    std::tuple{AppearanceMode::dark, tokens::Scheme::dark, "light to dark again"}}) {
    // Setting mode_ stands for the user's choice and apply() makes it take effect; no window is
    // told about the change directly.
    mode_ = mode;
    appearance_.apply();
    EXPECT_EQ(appearance_.scheme(), scheme);
    expectEverywhere(scheme, step);
  }
}

// apply() is called once, to enter system mode. After that the test just changes the desktop's
// palette, and the scheme and the open windows have to follow without another call.
TEST_F(AppearanceSwitchTest, SystemFollowsTheDesktopsOwnSwitch) {
  mode_ = AppearanceMode::system;
  appearance_.apply();
  // The platform's palette here is light.
  ASSERT_EQ(appearance_.scheme(), tokens::Scheme::light);
  expectEverywhere(tokens::Scheme::light, "system, light desktop", false);
  // A dark first colour with a light second one has to read as a dark desktop; the call further
  // down swaps the two round and must bring light back.
  AppPaletteGuard::desktopSwitch(QColor(0x20, 0x20, 0x22), QColor(0xEE, 0xEE, 0xEE));
  EXPECT_EQ(appearance_.scheme(), tokens::Scheme::dark);
  expectEverywhere(tokens::Scheme::dark, "system, desktop switched to dark", false);
  AppPaletteGuard::desktopSwitch(QColor(0xF0, 0xF0, 0xF0), QColor(0x10, 0x10, 0x10));
  EXPECT_EQ(appearance_.scheme(), tokens::Scheme::light);
  expectEverywhere(tokens::Scheme::light, "system, desktop back to light", false);
}

// The temporary directory gives an empty preferences file, so the 400 read back was written by
// install() itself. The style hint then shows that the application's style reports the same
// number.
TEST(ToolTipDelayTest, StartUpStoresTheDelayAndTheStyleUsesIt) {
  TempDir dir;
  PreferencesStore prefs(dir.path() + "/prefs.json");
  ToolTipDelayStyle::install(prefs, "NSInitialToolTipDelay");
  EXPECT_EQ(prefs.integer("NSInitialToolTipDelay"), 400);
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);
  // A second start-up reuses the proxy rather than stacking another.
  ToolTipDelayStyle::install(prefs, "NSInitialToolTipDelay");
  // After two installs the current style must be the proxy and its base must not be another one.
  // The check for null comes first because baseStyle() is called on the result.
  auto* style = qobject_cast<ToolTipDelayStyle*>(QApplication::style());
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(qobject_cast<ToolTipDelayStyle*>(style->baseStyle()), nullptr);
}

// Measures the footer's geometry and then reads pixels from a grab of it, in both schemes, since a
// dot of the right size could still be painted in the wrong colour.
TEST(WindowChromeFooterLookTest, SixPointWarnDotAndFourteenPointPadding) {
  for (tokens::Scheme scheme : {tokens::Scheme::light, tokens::Scheme::dark}) {
    QWidget window;
    ThemePalette::apply(&window, scheme);
    auto* footer = new WindowChromeFooter({}, {}, &window);
    footer->update(2, true);
    window.resize(700, 60);
    footer->resize(700, 44);
    window.show();
    // Forces the layout to run now, so the positions below are final without waiting for the event
    // loop.
    footer->layout()->activate();
    QWidget* dot = footer->dot();
    EXPECT_EQ(dot->size(), QSize(6, 6));
    EXPECT_EQ(dot->x(), 14);
    // QRect::right() is the last column inside the rectangle, one less than x + width, hence the
    // extra 1. With a footer 700 wide, a button whose right() is 685 leaves 700 - 685 - 1 = 14.
    EXPECT_EQ(footer->width() - footer->saveButton()->geometry().right() - 1, 14);
    const QImage image = footer->grab().toImage();
    // The dot's geometry is in its parent's coordinates and is used directly as a position in the
    // footer's image, which holds while the dot is a direct child of the footer.
    const QColor centre = image.pixelColor(dot->geometry().center());
    EXPECT_EQ(centre.name(), ToQColor(ThemePalette(scheme).semantic().warn).name()) << ThemePalette(scheme).isDark();
    // No halo: just outside the dot is the footer's own background.
    const QColor beside = image.pixelColor(dot->geometry().right() + 3, dot->geometry().center().y());
    // With the dot at x 14 and 6 wide, its last column is 19, so the sample beside it is taken at
    // 22. It is compared with x 4, which lies in the left padding, clear of the dot.
    EXPECT_EQ(beside.name(), image.pixelColor(4, footer->height() / 2).name());
  }
}

// Runs the banners at a narrow and a wide width. At 317 two buttons, or the upgrade banner's, drop
// below the message while a lone Retry still fits beside it; at 700 they all sit beside it.
TEST(BannerButtonsTest, ButtonsSitAtTheTrailingEdgeBesideTheMessageWhereTheyFit) {
  FirstRunUiState denied;
  denied.kind = FirstRunUiState::Kind::activationDenied;
  FirstRunUiState timeout;
  timeout.kind = FirstRunUiState::Kind::activationTimeout;
  // `beside` is the expected placement: true for buttons on the message's row, false for buttons
  // under it.
  struct Case {
    const char* name;
    std::function<QWidget*()> make;
    int width;
    bool beside;
  } cases[] = {
      {"first run, two buttons, popover", [&] { return new NetfilterFirstRunBannerContent(denied, {}, {}); }, 317, false},
      {"first run, two buttons, wide", [&] { return new NetfilterFirstRunBannerContent(denied, {}, {}); }, 700, true},
      {"first run, Retry, popover", [&] { return new NetfilterFirstRunBannerContent(timeout, {}, {}); }, 317, true},
      {"extension upgrade, popover",
       [] { return new SEUpgradeBannerContent(SEUpgradeCoordinator::State::mismatchNoPending, {}); }, 317, false},
      {"extension upgrade, wide",
       [] { return new SEUpgradeBannerContent(SEUpgradeCoordinator::State::mismatchNoPending, {}); }, 700, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QWidget> banner(c.make());
    banner->resize(c.width, 120);
    banner->show();
    // Events are processed and the layout is then activated again, so a change of placement or
    // message height caused by the first pass has settled before anything is measured.
    QApplication::processEvents();
    banner->layout()->activate();
    auto* buttons = banner->findChild<TrailingButtons*>();
    ASSERT_NE(buttons, nullptr) << c.name;
    EXPECT_EQ(buttons->beside(), c.beside) << c.name;
    QLabel* message = banner->findChild<QLabel*>(QStringLiteral("message"));
    const QRect b = buttons->geometry();
    // The message is mapped into the banner's coordinates so that it can be compared with the
    // mapped buttons, whichever widgets they are nested in. From `b` just the width and height are
    // used.
    const QRect m(message->mapTo(banner.get(), QPoint(0, 0)), message->size());
    // The trailing edge: the outline's margin and the padding, 20 in all.
    EXPECT_NEAR(buttons->mapTo(banner.get(), QPoint(b.width(), 0)).x(), c.width - 20, 1) << c.name;
    // Beside, the buttons must start no further left than the message's last column, and the
    // message must keep its minimum width. Otherwise they must start below the message's bottom.
    if (c.beside) {
      EXPECT_GE(buttons->mapTo(banner.get(), QPoint(0, 0)).x(), m.right()) << c.name;
      EXPECT_GE(m.width(), TrailingButtons::kMinMessageWidth) << c.name;
    } else {
      EXPECT_GT(buttons->mapTo(banner.get(), QPoint(0, 0)).y(), m.bottom()) << c.name;
    }
    // The message is as tall as its lines at the width it got (a height once
    // set for a narrower message does not stay), and the banner asks no more
    // than its padding, message and buttons: no blank band.
    QLabel probe(message->text());
    // The probe copies the message's text, font and wrapping, so its heightForWidth() gives the
    // height of the wrapped text without any minimum set on the real label.
    probe.setFont(message->font());
    probe.setWordWrap(true);
    const int lines = probe.heightForWidth(message->width());
    EXPECT_EQ(message->minimumHeight(), lines) << c.name;
    // Side by side, the taller of the two sets the height; stacked, they add up with a gap of 8.
    // For text 48 high and buttons 24 high that is 48 or 80, and with 12 of padding above and
    // below the banner may ask for at most 72 or 104.
    const int content = c.beside ? std::max(lines, b.height()) : lines + 8 + b.height();
    EXPECT_LE(banner->heightForWidth(c.width), 12 + content + 12) << c.name;
  }
}

TEST(EventsFilterBarLookTest, ExportShowsItsSymbolAroundTheWord) {
  // No daemon listens on this path; the bar just needs a view model to be built from, and the test
  // looks at the button alone.
  EventsViewModel vm("/nonexistent.sock");
  for (tokens::Scheme scheme : {tokens::Scheme::light, tokens::Scheme::dark}) {
    QWidget window;
    ThemePalette::apply(&window, scheme);
    auto* bar = new EventsFilterBar(vm, Edition::personal, &window);
    window.resize(900, 60);
    bar->resize(900, 44);
    window.show();
    bar->layout()->activate();
    QList<QWidget*> label = bar->exportLabel();
    // Stops here if the label does not have its three parts, since they are indexed and cast by
    // position: symbol, word, symbol.
    ASSERT_EQ(label.size(), 3);
    auto* download = qobject_cast<SymbolView*>(label[0]);
    auto* word = qobject_cast<QLabel*>(label[1]);
    auto* chevron = qobject_cast<SymbolView*>(label[2]);
    ASSERT_TRUE(download && word && chevron);
    EXPECT_EQ(download->symbolName(), "square.and.arrow.down");
    EXPECT_EQ(word->text(), "Export");
    EXPECT_EQ(chevron->symbolName(), "chevron.down");
    const QColor ink = ToQColor(ThemePalette(scheme).text().text);
    EXPECT_EQ(download->color(), ink);
    EXPECT_EQ(TextOf(word), ink);
    // Left to right, 4 apart, all inside the 100-point button.
    QToolButton* button = bar->exportMenu();
    EXPECT_EQ(button->width(), 100);
    // The gap is the next part's x minus the end of the one before. The subtraction works because
    // the parts share one coordinate system.
    EXPECT_EQ(word->x() - (download->x() + download->width()), 4);
    EXPECT_EQ(chevron->x() - (word->x() + word->width()), 4);
    EXPECT_TRUE(button->rect().contains(QRect(download->pos(), download->size())));
    EXPECT_TRUE(button->rect().contains(QRect(chevron->pos(), chevron->size())));
    // The menu must exist and hold exactly two entries before the first one's text is read.
    ASSERT_NE(bar->exportActions(), nullptr);
    ASSERT_EQ(bar->exportActions()->actions().size(), 2);
    EXPECT_EQ(bar->exportActions()->actions()[0]->text(), "Export CSV\u2026");
  }
}

// Compares rgba() values because this colour is translucent: black at 128 of 255 in light, about
// half, and white at 140 in dark, about 55 per cent. A check that left out alpha would accept
// solid black or white.
TEST(PopoverNoticeLookTest, NoticesUseTheSecondaryLabelColour) {
  VersionSkewNotice skew;
  skew.status.kind = CompatStatus::Kind::daemonTooOld;
  skew.status.by = 1;
  skew.menuVersionRaw = "2.4.0";
  skew.daemonVersionRaw = "2.1.0";
  struct Case {
    tokens::Scheme scheme;
    QColor expected;
  } cases[] = {{tokens::Scheme::light, QColor(0, 0, 0, 128)}, {tokens::Scheme::dark, QColor(255, 255, 255, 140)}};
  for (const Case& c : cases) {
    const ThemePalette theme(c.scheme);
    // The banner is made without a parent, so the unique_ptr owns it and deletes it at the end of
    // each round.
    std::unique_ptr<QWidget> banner(MakeVersionSkewBanner(skew, theme));
    QLabel* message = banner->findChild<QLabel*>(QStringLiteral("versionSkewMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(TextOf(message).rgba(), c.expected.rgba()) << theme.isDark();
    std::unique_ptr<QWidget> fallback(MakeFallbackBanner(theme));
    QList<QLabel*> labels = fallback->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(TextOf(labels.first()).rgba(), c.expected.rgba()) << theme.isDark();
    MacOSUpgradeRequiredBanner upgrade("4.0.1", "15.0", theme);
    EXPECT_EQ(TextOf(upgrade.findChild<QLabel*>(QStringLiteral("macOSUpgradeDetail"))).rgba(), c.expected.rgba())
        << theme.isDark();
  }
}

// Sets up a daemon reply that calls for both notices at once: db_flooded brings the flood banner
// and an unseen rule pack brings the library one. Without both on screen there would be no order
// to compare.
TEST(PopoverNoticeOrderTest, FloodNoticeComesBeforeTheRuleLibraryNotice) {
  TempDir root;
  testing::DaemonScene scene;
  scene.setStatus(R"("standalone":true,"enforcement_active":true,"db_flooded":true,)"
                  R"("db_retention_window_seconds":7200,"ctl_verbs":["status","rule_library_get"])");
  scene.setReply("rule_library_get", R"({"ok":true,"mode":"add_on","unseen_added":["Cloud keys"]})");
  // The content reads the library over the default socket, found under the root.
  std::filesystem::create_directories(root.path() + "/var/run/vantorell");
  std::filesystem::create_symlink(scene.socketPath(), root.path() + "/var/run/vantorell/vantorell.sock");
  // Points VANTORELL_ROOT at the temporary root and puts the old state back on leaving the test,
  // also when an ASSERT returns early. `had` is kept apart because qgetenv() gives an empty value
  // both for an unset variable and for an empty one, and the two are restored differently.
  struct RootForThisTest {
    explicit RootForThisTest(const std::string& path)
        : had(qEnvironmentVariableIsSet("VANTORELL_ROOT")), previous(qgetenv("VANTORELL_ROOT")) {
      qputenv("VANTORELL_ROOT", QByteArray::fromStdString(path));
    }
    ~RootForThisTest() {
      if (had) {
        qputenv("VANTORELL_ROOT", previous);
      } else {
        qunsetenv("VANTORELL_ROOT");
      }
    }
    bool had;
    QByteArray previous;
  } rootEnv(root.path());
  {
    // The inner block ends the content, the view model and the preferences, in that order, while
    // the root directory, the socket and the environment variable are still in place.
    PreferencesStore prefs(root.path() + "/prefs.json");
    StatusViewModel::Options o;
    o.socketPath = scene.socketPath();
    // A short poll interval keeps the waits below brief.
    o.pollInterval = std::chrono::milliseconds(10);
    StatusViewModel vm(prefs, o);
    vm.start();
    ASSERT_TRUE(WaitFor([&] { return vm.status().has_value(); }));
    PopoverContent content(vm, PopoverEnvironment{}, tokens::Scheme::light);
    content.show();
    // The two notices may appear at different times. Waiting for both also guards top(), which
    // uses the widget it finds without a check for null.
    ASSERT_TRUE(WaitFor([&] {
      return content.findChild<QWidget*>("RuleLibraryNoticeBanner") && content.findChild<QWidget*>("MenuBarFloodBanner");
    }));
    content.layout()->activate();
    // Gives a banner's top edge in the content's coordinates, so two banners with different
    // parents can still be compared.
    auto top = [&](const char* name) {
      QWidget* w = content.findChild<QWidget*>(name);
      return w->mapTo(&content, QPoint(0, 0)).y();
    };
    EXPECT_LT(top("MenuBarFloodBanner"), top("RuleLibraryNoticeBanner"));
    vm.stop();
  }
}

// A list taller than its box: its scroll bar comes in the scheme's colours
// beside the rows, whose ages show whole, and a long name gives way.
TEST(MonitoredListLookTest, ScrollingListKeepsTheAgesWholeAndItsBarInTheScheme) {
  MonitoredAgentsList::Input input;
  // The groups are marked expanded under their bucket ids, so the process rows, and with them the
  // ages, are there to be measured and the list is tall enough to scroll.
  std::map<WatchGroupKey, bool> expanded;
  for (const char* agent : {"claude-code", "an-agent-with-a-remarkably-long-name-indeed", "cursor"}) {
    AgentBucket bucket;
    bucket.agent = agent;
    bucket.glyphLetter = "A";
    bucket.glyphColor = tokens::kAccentPurple;
    bucket.blockedCount = 12;
    // Three processes for each of three agents; these nine rows are what the count of ages further
    // down refers to.
    bucket.procs = {{141, "node", "1h"}, {152, "git", "10m"}, {163, "zsh", "now"}};
    expanded[bucket.id()] = true;
    input.buckets.push_back(bucket);
  }
  input.listMaxHeight = PopoverContentModel::kListMaxHeight;
  for (tokens::Scheme scheme : {tokens::Scheme::dark, tokens::Scheme::light}) {
    const ThemePalette theme(scheme);
    QWidget window;
    ThemePalette::apply(&window, scheme);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(14, 10, 14, 10);
    auto* list = new MonitoredAgentsList(input, expanded, {}, theme);
    column->addWidget(list);
    window.setFixedWidth(PopoverContentModel::kWidth);
    window.show();
    QApplication::processEvents();
    auto* box = list->findChild<CappedScrollBox*>();
    ASSERT_NE(box, nullptr);
    // With no visible bar the checks below would prove nothing, so the test stops here if the list
    // fits its box.
    ASSERT_TRUE(box->verticalScrollBar()->isVisible()) << "the list must overflow for this test";
    // The width left for rows once the bar has taken its share. It serves twice: as the limit for
    // the ages and as the column where the scan for the bar's pixels starts.
    const int room = box->viewport()->width();
    int ages = 0;
    for (QLabel* label : list->findChildren<QLabel*>()) {
      if (label->text() != "1h" && label->text() != "10m" && label->text() != "now") continue;
      ++ages;
      // Maps the label's right edge into the viewport, where any value above `room` would mean the
      // age is cut off at the bar.
      const int right = label->mapTo(box->viewport(), QPoint(label->width(), 0)).x();
      EXPECT_LE(right, room) << label->text().toStdString() << " runs under the scroll bar";
      // Ending inside the viewport is not enough, as a label squeezed below its size hint would
      // clip its text. The long agent name has to give up the space instead.
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
    // Three agents with three rows each. The count keeps the loop from passing when it has found
    // no ages at all.
    EXPECT_EQ(ages, 9);
    // The bar's column has no light track in the dark scheme (nor a dark one
    // in the light scheme): only the window's colour and the faint handle.
    const QImage image = box->grab().toImage();
    const int background = ToQColor(theme.surface().bg).lightness();
    int far = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = room; x < image.width(); ++x) {
        // Lightness runs from 0 to 255, and a pixel counts as foreign when it is more than 150
        // from the background. On a background of 30 that is anything above 180, so a white track
        // is caught while a faint handle passes.
        if (std::abs(image.pixelColor(x, y).lightness() - background) > 150) ++far;
      }
    }
    EXPECT_EQ(far, 0) << theme.isDark();
    EXPECT_LE(box->verticalScrollBar()->width(), CappedScrollBox::kBarWidth);
  }
}

// Follows one error through its life: it slides in, settles, stays still when the same message is
// sent again, and slides out once the message is cleared.
TEST(HeaderStripLookTest, ErrorPillSlidesAndFadesInAndOut) {
  HeaderStrip strip({});
  strip.resize(1000, 44);
  strip.show();
  HeaderStripModel model;
  model.errorMessage = "Save failed: the daemon refused the policy";
  strip.update(model);
  // Checked right after update(), while the motion is still under way; the wait for its end has to
  // come later.
  ExpectBannerMotion(strip.errorPill(), "coming");
  EXPECT_TRUE(strip.errorPill()->isVisible());
  ASSERT_TRUE(WaitFor([&] { return !BannerMotion::playing(strip.errorPill()); }));
  // Once the motion is over the pill must have opened to a real height and must carry no graphics
  // effect left over from the fade.
  EXPECT_GT(strip.errorPill()->height(), 10);
  EXPECT_EQ(strip.errorPill()->graphicsEffect(), nullptr);
  // The same message again on the next poll plays nothing.
  strip.update(model);
  EXPECT_FALSE(BannerMotion::playing(strip.errorPill()));

  model.errorMessage.reset();
  strip.update(model);
  // The text is cleared at once, but the pill itself stays until its motion out has finished; the
  // wait for isHidden() below covers that later moment.
  EXPECT_TRUE(strip.errorText().isEmpty());
  ExpectBannerMotion(strip.errorPill(), "going");
  ASSERT_TRUE(WaitFor([&] { return strip.errorPill()->isHidden(); }));
}

}  // namespace
}  // namespace vantorell::menu
