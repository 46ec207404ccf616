// The daemon extension's upgrade: the coordinator's decisions against a
// scripted daemon version, bundle version and approval probe, and the
// banner's forms.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>
#include <vector>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/SEUpgradeCoordinator.h"
#include "VantorellMenu/Views/Composites/SEUpgradeBanner.h"
#include "support/AppPaletteGuard.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;
using State = SEUpgradeCoordinator::State;

struct UpgradeScene {
  std::mutex mu;
  std::optional<std::string> running = "1.3.0";
  std::optional<std::string> bundled = "1.4.0";
  bool waiting = false;
  std::vector<std::shared_ptr<mac::SystemExtensionRequest>> submitted;
  std::vector<std::string> cleaned;

  SEUpgradeCoordinator::Deps deps() {
    SEUpgradeCoordinator::Deps d;
    d.runningVersion = [this] {
      std::lock_guard<std::mutex> lock(mu);
      return running;
    };
    d.bundledVersion = [this] { return bundled; };
    d.inFlightProbe = [this] {
      std::lock_guard<std::mutex> lock(mu);
      return waiting;
    };
    d.activationSubmitter = [this](std::shared_ptr<mac::SystemExtensionRequest> r) { submitted.push_back(r); };
    d.cleanupAfterInstall = [this](const std::string& v) { cleaned.push_back(v); };
    return d;
  }
};

void Check(SEUpgradeCoordinator& c) {
  bool done = false;
  c.checkAndUpgrade([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
}

TEST(SEUpgradeCoordinator, AnOlderDaemonGetsOneReplacementRequest) {
  UpgradeScene scene;
  SEUpgradeCoordinator c(scene.deps());
  Check(c);
  EXPECT_EQ(c.state(), State::mismatchPending);
  ASSERT_EQ(scene.submitted.size(), 1u);
  EXPECT_EQ(scene.submitted[0]->identifier(), "com.brantova.orvane.es");
  Check(c);
  EXPECT_EQ(scene.submitted.size(), 1u) << "no second request while one is pending";

  // The request fails: the next check asks again.
  scene.submitted[0]->delegate()->didFail(*scene.submitted[0], {mac::kSystemExtensionErrorDomain, 1, "unknown"});
  ASSERT_TRUE(WaitFor([&] { return c.state() == State::mismatchNoPending; }));
  Check(c);
  EXPECT_EQ(scene.submitted.size(), 2u);

  // Completed: equal, snoozes cleaned with the bundle's version, and the
  // next equal check cleans nothing more.
  scene.submitted[1]->delegate()->didFinish(*scene.submitted[1], 0);
  ASSERT_TRUE(WaitFor([&] { return c.state() == State::equal; }));
  EXPECT_EQ(scene.cleaned, std::vector<std::string>{"1.4.0"});
  scene.running = "1.4.0";
  Check(c);
  EXPECT_EQ(scene.cleaned.size(), 1u);
}

TEST(SEUpgradeCoordinator, ItDecidesByVersionsAndTheProbe) {
  struct Case {
    std::optional<std::string> running;
    std::optional<std::string> bundled;
    bool waiting;
    State want;
    size_t requests;
  } cases[] = {
      {"1.5.0", "1.4.0", false, State::rollbackDetected, 0},
      {"1.5.0", "1.5", false, State::equal, 0},
      {std::nullopt, "1.5.0", false, State::daemonUnreachable, 0},
      {"1.5.0", std::nullopt, false, State::daemonUnreachable, 0},
      {"1.3.0", "1.4.0", true, State::mismatchPending, 0},
      {"", "1.0.0", false, State::mismatchPending, 1},  // a daemon without a version is 0.0.0
      {"", "0.0.0", false, State::equal, 0},
  };
  for (const Case& k : cases) {
    UpgradeScene scene;
    scene.running = k.running;
    scene.bundled = k.bundled;
    scene.waiting = k.waiting;
    SEUpgradeCoordinator c(scene.deps());
    Check(c);
    EXPECT_EQ(c.state(), k.want) << k.running.value_or("none") << " vs " << k.bundled.value_or("none");
    EXPECT_EQ(scene.submitted.size(), k.requests) << k.running.value_or("none");
  }
}

TEST(SEUpgradeBanner, ShowsBlueWhileWaitingAndOrangeAfterAFailure) {
  UpgradeScene scene;
  SEUpgradeCoordinator c(scene.deps());
  int opened = 0;
  // Placed in its host, as the popover places it.
  QWidget host;
  SEUpgradeBanner& banner = *new SEUpgradeBanner(c, [&] { ++opened; }, &host);
  EXPECT_TRUE(banner.isHidden());
  Check(c);
  ASSERT_EQ(banner.content()->form(), SEUpgradeBannerContent::Form::blue);
  EXPECT_FALSE(banner.isHidden());
  EXPECT_EQ(banner.findChild<QAbstractButton*>(), nullptr);
  scene.submitted[0]->delegate()->didFail(*scene.submitted[0], {mac::kSystemExtensionErrorDomain, 1, "x"});
  ASSERT_TRUE(WaitFor([&] { return banner.content()->form() == SEUpgradeBannerContent::Form::orange; }));
  auto* open = banner.findChild<QAbstractButton*>("openSettingsButton");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), "Open System Settings");
  open->click();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(c.state(), State::mismatchNoPending);
  scene.running = "1.6.0";
  Check(c);
  EXPECT_TRUE(banner.isHidden());
}

// The waiting line is in the secondary label colour of the scheme in effect,
// also after the scheme of the open window switches.
TEST(SEUpgradeBanner, WaitingLineUsesTheSchemesSecondaryLabelColour) {
  QWidget window;
  ThemePalette::apply(&window, tokens::Scheme::dark);
  auto* layout = new QVBoxLayout(&window);
  auto* banner = new SEUpgradeBannerContent(State::mismatchPending, {}, &window);
  layout->addWidget(banner);
  QLabel* line = banner->findChild<QLabel*>(QStringLiteral("message"));
  ASSERT_NE(line, nullptr);
  for (tokens::Scheme scheme : {tokens::Scheme::dark, tokens::Scheme::light, tokens::Scheme::dark}) {
    ThemePalette::apply(&window, scheme);
    EXPECT_EQ(line->palette().color(QPalette::WindowText).name(QColor::HexArgb),
              ToQColor(ThemePalette(scheme).secondaryLabel()).name(QColor::HexArgb))
        << ThemePalette(scheme).isDark();
  }

  // Built before its host places it (as each popover column builds it), it
  // takes the colour of the scheme it is shown in, also when the forced
  // scheme's application palette leaves nothing to change on placing it.
  testing::AppPaletteGuard guard;
  QApplication::setPalette(ThemePalette::applicationPalette(tokens::Scheme::dark));
  QWidget dark;
  ThemePalette::apply(&dark, tokens::Scheme::dark);
  auto* column = new QVBoxLayout(&dark);
  UpgradeScene scene;
  SEUpgradeCoordinator c(scene.deps());
  Check(c);
  ASSERT_EQ(c.state(), State::mismatchPending);
  auto* unplaced = new SEUpgradeBanner(c, {});
  column->addWidget(unplaced);
  dark.show();
  QLabel* waiting = unplaced->findChild<QLabel*>(QStringLiteral("message"));
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->palette().color(QPalette::WindowText).name(QColor::HexArgb),
            ToQColor(ThemePalette(tokens::Scheme::dark).secondaryLabel()).name(QColor::HexArgb));
}

}  // namespace
}  // namespace vantorell::menu
