// The tray shield: its image cache and how it follows the status model.
#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include <cstdlib>

#include "VantorellMenu/AppKit/StatusIcon.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "support/AppPaletteGuard.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

using testing::AppPaletteGuard;
using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;

// The image cache is static and shared by every test in the process, so its size is checked as an
// upper bound: three colours, each with and without the dot, give at most 6 entries.
TEST(StatusIconImagesTest, CachedPerColourAndDotWhiteIsATemplate) {
  EXPECT_EQ(StatusIconImages::cacheKey(ShieldColor::white, false), "white#false");
  EXPECT_EQ(StatusIconImages::cacheKey(ShieldColor::red, true), "red#true");
  QIcon white = StatusIconImages::rendered(ShieldColor::white, false);
  EXPECT_TRUE(white.isMask());
  EXPECT_FALSE(StatusIconImages::rendered(ShieldColor::red, false).isMask());
  // A newly built QIcon gets a new cacheKey, so equal keys prove the cached icon was handed out
  // again, not merely one that looks the same.
  EXPECT_EQ(StatusIconImages::rendered(ShieldColor::white, false).cacheKey(), white.cacheKey());
  StatusIconImages::rendered(ShieldColor::white, true);
  EXPECT_LE(StatusIconImages::cachedCount(), 6u);
  QImage art = StatusIconArtwork(ShieldColor::yellow, false, 2.0);
  // The artwork is 18 points square, so scale 2.0 gives 36 pixels a side.
  EXPECT_EQ(art.size(), QSize(36, 36));
}

TEST(StatusIconImagesTest, UpdateDotIsDrawnWhole) {
  auto bluePixels = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        QColor c = image.pixelColor(x, y);
        // The red limit keeps white, yellow and red fill out of the count, and the alpha limit
        // drops the dot's soft edge pixels.
        if (c.alpha() > 200 && c.blue() > 180 && c.red() < 100) ++n;
      }
    }
    return n;
  };
  for (ShieldColor color : {ShieldColor::white, ShieldColor::yellow, ShieldColor::red}) {
    // With no dot the count must be zero, or shield pixels could help meet the minimum below.
    EXPECT_EQ(bluePixels(StatusIconArtwork(color, false, 2.0)), 0);
    // A 6-point dot at scale 2 covers about pi * 6 * 6 = 113 pixels when nothing clips it.
    EXPECT_GE(bluePixels(StatusIconArtwork(color, true, 2.0)), 95) << ShieldColorName(color);
  }
  // The pixel minimum leaves room for soft edges, so a slightly clipped dot could still pass it;
  // the geometry is checked as well.
  EXPECT_TRUE(QRectF(0, 0, 18, 18).contains(kUpdateDot));
}

// Opaque pixels of `image` within a few steps of `colour`.
int PixelsNear(const QImage& image, const QColor& colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, y);
      // Each channel may be off by at most 7: for a wanted value of 16, 9 to 23 count.
      if (c.alpha() > 240 && std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
          std::abs(c.blue() - colour.blue()) < 8) {
        ++n;
      }
    }
  }
  return n;
}

// The plain shield has no tray to recolour it here: it is drawn in the
// palette's text colour, and drawn again when the palette changes.
TEST(StatusIconImagesTest, PlainShieldTakesThePalettesTextColour) {
  AppPaletteGuard guard;
  // The third palette is light again but has another text colour, so an icon kept from the first
  // light palette would fail.
  struct Case {
    const char* name;
    QColor window, text;
  } cases[] = {{"light panel", QColor(0xEF, 0xEF, 0xEF), QColor(0x10, 0x10, 0x10)},
               {"dark panel", QColor(0x1E, 0x1E, 0x1F), QColor(0xF0, 0xF0, 0xF0)},
               {"light again", QColor(0xFF, 0xFF, 0xFF), QColor(0x20, 0x20, 0x80)}};
  QColor previous;
  for (const Case& c : cases) {
    AppPaletteGuard::desktopSwitch(c.window, c.text);
    QImage art = StatusIconImages::rendered(ShieldColor::white, false).pixmap(36, 36).toImage();
    // Most of the 17-point shield at scale 2 is fill.
    EXPECT_GE(PixelsNear(art, c.text), 300) << c.name;
    // A default QColor is invalid, which skips this check on the first pass, when there is no
    // earlier colour to look for.
    if (previous.isValid()) {
      EXPECT_EQ(PixelsNear(art, previous), 0) << c.name;
    }
    previous = c.text;
    EXPECT_TRUE(StatusIconImages::rendered(ShieldColor::white, false).isMask());
  }
  EXPECT_LE(StatusIconImages::cachedCount(), 6u);
}

TEST(StatusIconTest, FollowsTheModel) {
  TempDir dir;
  DaemonScene scene;
  scene.setStatus(R"("standalone":true,"enforcement_active":false,"setup_state":"needs_full_disk_access")");
  PreferencesStore prefs(dir.path() + "/prefs.json");
  // With a stored id of 120, denial 125 below counts as unread. With none stored, the model would
  // take the newest denial as already seen and the shield would not turn red.
  ASSERT_TRUE(prefs.setLastSeenDenyId(120));
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(10);
  StatusViewModel vm(prefs, options);
  StatusIcon icon(vm);
  EXPECT_EQ(icon.shownColor(), ShieldColor::yellow);
  EXPECT_EQ(icon.tray().toolTip(), "Orvane status");
  vm.start();
  ASSERT_TRUE(WaitFor([&] { return vm.health() == DaemonHealth::healthy; }));
  // Healthy only means the daemon answers. Waiting for that first shows that this yellow comes
  // from the reply, not from the starting state.
  EXPECT_EQ(icon.shownColor(), ShieldColor::yellow);  // not protected

  scene.setStatus(R"("standalone":true,"enforcement_active":true)");
  ASSERT_TRUE(WaitFor([&] { return icon.shownColor() == ShieldColor::white; }));
  scene.setEvents({DaemonScene::Event(125, "denied")});
  ASSERT_TRUE(WaitFor([&] { return icon.shownColor() == ShieldColor::red; }));
  vm.setPendingUpdate("1.4.0", true);
  // There is no wait here: the icon has to follow the model before setPendingUpdate returns.
  EXPECT_TRUE(icon.shownPending());
  EXPECT_EQ(icon.tray().icon().cacheKey(), StatusIconImages::rendered(ShieldColor::red, true).cacheKey());
}

TEST(StatusIconTest, PlainShieldIsRedrawnWhenThePaletteChanges) {
  AppPaletteGuard guard;
  DaemonScene scene;
  scene.setStatus(R"("standalone":true,"enforcement_active":true)");
  TempDir dir;
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(10);
  StatusViewModel vm(prefs, options);
  StatusIcon icon(vm);
  vm.start();
  // The icon starts yellow, so the palette may only change once the plain shield is showing.
  ASSERT_TRUE(WaitFor([&] { return icon.shownColor() == ShieldColor::white; }));
  const QColor light(0xF2, 0xF2, 0xF2);
  AppPaletteGuard::desktopSwitch(QColor(0x1E, 0x1E, 0x1F), light);
  EXPECT_GE(PixelsNear(icon.tray().icon().pixmap(36, 36).toImage(), light), 300);
}

}  // namespace
}  // namespace vantorell::menu
