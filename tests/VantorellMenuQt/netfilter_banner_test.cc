// The network filter's first-run banner: which states draw a row, its
// texts and buttons, and that it follows its coordinator.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/NetfilterFirstRunBanner.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;
using Kind = FirstRunUiState::Kind;

// The search goes through nested children too, and the names keep the order in which it finds
// them. The caller compares whole lists, so a missing, extra or reordered button fails: "Open
// Settings" must come before "Retry".
QStringList ButtonNames(QWidget& w) {
  QStringList names;
  for (auto* b : w.findChildren<QAbstractButton*>()) names << b->text();
  return names;
}

TEST(NetfilterFirstRunBanner, EachStateDrawsItsRowOrNothing) {
  struct Case {
    FirstRunUiState state;
    const char* message;  // nullptr: nothing shown
    QStringList buttons;
    const char* symbol = "";  // drawn as itself, never as a stand-in
  } cases[] = {
      {{Kind::notStarted, {}}, nullptr, {}},
      {{Kind::inProgress, {}}, nullptr, {}},
      {{Kind::ready, {}}, nullptr, {}},
      {{Kind::daemonUnreachable, {}}, "Orvane daemon unreachable \u2014 network filter not active.", {"Retry"},
       "antenna.radiowaves.left.and.right.slash"},
      {{Kind::activationDenied, {}},
       "Network filter blocked \u2014 approve in System Settings \u2192 Privacy & Security, then Retry.",
       {"Open Settings", "Retry"}, "shield.lefthalf.filled.badge.checkmark"},
      {{Kind::activationTimeout, {}}, "Network filter activation timed out.", {"Retry"}, "clock.badge.exclamationmark"},
      {FirstRunUiState::enableFailed(""), "Network filter failed: ", {"Retry"}, "exclamationmark.triangle.fill"},
      {FirstRunUiState::enableFailed("<b>x</b>"), "Network filter failed: <b>x</b>", {"Retry"},
       "exclamationmark.triangle.fill"},
  };
  for (const Case& c : cases) {
    NetfilterFirstRunBannerContent banner(c.state, [] {}, [] {});
    const char* name = FirstRunUiStateName(c.state.kind);
    EXPECT_EQ(banner.look().shown, c.message != nullptr) << name;
    // Being hidden is not enough for a state without a row: the banner must also have built no
    // child widgets. The early continue means the empty default symbol of these cases is never
    // compared.
    if (!c.message) {
      EXPECT_TRUE(banner.isHidden()) << name;
      EXPECT_TRUE(banner.findChildren<QWidget*>().isEmpty()) << name;
      continue;
    }
    auto* message = banner.findChild<QLabel*>("message");
    // A fatal check, since the next lines dereference the pointer; it ends the whole test, so the
    // cases after this one don't run.
    ASSERT_NE(message, nullptr) << name;
    EXPECT_EQ(message->text(), QString::fromUtf8(c.message)) << name;
    // The text comparison above can't catch markup being interpreted, because text() returns the
    // same string in either format. Under Qt's default AutoText the "<b>x</b>" failure would be
    // drawn as a bold x.
    EXPECT_EQ(message->textFormat(), Qt::PlainText) << name;
    EXPECT_EQ(ButtonNames(banner), c.buttons) << name;
    auto* symbol = banner.findChild<SymbolView*>();
    ASSERT_NE(symbol, nullptr) << name;
    EXPECT_EQ(symbol->symbolName(), QString::fromUtf8(c.symbol)) << name;
    EXPECT_TRUE(HasSymbol(symbol->symbolName())) << name;
  }
}

TEST(NetfilterFirstRunBanner, ButtonsCallTheirActionsAndTheBannerFollowsTheCoordinator) {
  NetworkFilterFirstRunCoordinator::Steps steps;
  steps.clock = std::make_shared<RealSleepClock>();
  steps.preflightDisable = [] {};
  // The return type is spelled out because a body that only throws would deduce void, which
  // doesn't fit a step that returns a string.
  steps.firstSubscribeMessage = [](double) -> std::string { throw std::runtime_error("no daemon"); };
  steps.limits.totalTimeout = 0;  // the first failed attempt gives up
  NetworkFilterFirstRunCoordinator coordinator(std::move(steps));
  int retries = 0, settings = 0;
  // Placed in its host, as the popover places it.
  QWidget host;
  // The host owns the banner and is declared after the coordinator and the counters, so it is
  // destroyed first, and the banner goes before what it refers to.
  auto* banner = new NetfilterFirstRunBanner(coordinator, [&] { ++retries; }, [&] { ++settings; }, &host);
  EXPECT_TRUE(banner->isHidden());
  bool done = false;
  coordinator.runFirstRun([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  ASSERT_EQ(coordinator.uiState().kind, Kind::daemonUnreachable);
  // Asks isHidden, not isVisible: the host is never shown, so isVisible would be false for its
  // child whatever the banner did.
  EXPECT_FALSE(banner->isHidden());
  // One built in that state before its host places it is no window of its own.
  NetfilterFirstRunBanner unplaced(coordinator, {}, {});
  EXPECT_FALSE(unplaced.isVisible());
  auto* retry = banner->findChild<QAbstractButton*>("retryButton");
  ASSERT_NE(retry, nullptr);
  // click() runs the connected action before it returns, so the counts can be read without
  // waiting. The zero for settings shows that the two callbacks aren't swapped.
  retry->click();
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(settings, 0);
}

}  // namespace
}  // namespace vantorell::menu
