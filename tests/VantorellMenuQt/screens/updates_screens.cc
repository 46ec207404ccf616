// The update banner (with and without "What's new") and the service
// announcement banner in each severity style.
#include <QVBoxLayout>

#include "VantorellMenu/Views/Composites/AnnouncementBannerView.h"
#include "VantorellMenu/Updates/UpdateController.h"
#include "VantorellMenu/Views/Composites/UpdateBanner.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu {
namespace {

// Draws single banners in the pass's scheme and saves one image of each. The registered function
// makes every banner with new and passes it to Shoot, which lays it in a temporary frame of a
// given width, grabs the frame and saves it. Update banners come first, from the data Offer makes,
// then one announcement banner for each row of a table. One failed save makes the result false but
// does not stop the later shots.
bool Shoot(QWidget* banner, int width, const QString& out, const QString& name) {
  QWidget frame;
  ThemePalette::apply(&frame, screens::PassScheme());
  auto* layout = new QVBoxLayout(&frame);
  layout->setContentsMargins(12, 8, 12, 12);
  // The layout hands the banner to the frame as its child, so the frame deletes it on return.
  // Callers must pass a fresh heap object and not touch it afterwards.
  layout->addWidget(banner);
  frame.setFixedWidth(width);
  return screens::Save(screens::Grab(frame), out, name);
}

PersonalUpdateInfo Offer(bool withNotes) {
  PersonalUpdateInfo info;
  info.pkgURL = "https://brantova.com/dl/Vantorell-2.3.1.pkg";
  // Sixty-four characters, the length of a SHA-256 digest written in hex.
  info.pkgSHA256 = std::string(64, 'a');
  info.minMacOSVersion = "14.0";
  info.teamID = std::string(PersonalUpdateInfo::kTeamID);
  if (withNotes) info.releaseNotesURL = "https://brantova.com/releases/2.3.1";
  return info;
}

screens::RegisterScreens updateScreens("updates", [](const QString& out) {
  // The banner is told the width it gets, as the popover tells it.
  const int width = 380 - 2 * 12;
  bool ok = Shoot(new UpdateBanner(Offer(true), QStringLiteral("2.3.1"), {}, nullptr, width), 380, out,
                  "update-banner-whats-new");
  ok = Shoot(new UpdateBanner(Offer(false), QStringLiteral("2.3.1"), {}, nullptr, width), 380, out, "update-banner") &&
       ok;
  ok = Shoot(new UpdateBanner(Offer(true), QStringLiteral("2.3.1"), {}, nullptr, width,
                              QString::fromStdString(UpdateController::installerFailureSentence(false))),
             380, out, "update-banner-install-failed") &&
       ok;
  const struct {
    const char* severity;
    const char* text;
    bool dismissable;
  } rows[] = {
      {"critical", "A security fix is available. Update Orvane to 1.5 or later as soon as you can.", true},
      {"warning", "The rule catalogue will be unavailable on Saturday from 02:00 to 04:00 UTC for maintenance.", true},
      {"info", "Orvane now recognises two more AI coding tools. See what changed in this release.", true},
      {"notice", "A message of a kind this version does not know yet, shown in the neutral style so it is never "
                 "lost, even when it runs on for longer than two lines of the banner can hold.",
       false},
  };
  for (const auto& r : rows) {
    AnnouncementBanner banner{std::string("b-") + r.severity, r.severity, r.text, "https://brantova.com/status",
                              r.dismissable};
    // The severity names the image too, so the first row is saved as announcement-banner-critical
    // and the severities in the table have to stay distinct.
    ok = Shoot(new AnnouncementBannerView(banner, {}, {}), 720, out,
               QStringLiteral("announcement-banner-%1").arg(QString::fromLatin1(r.severity))) &&
         ok;
  }
  return ok;
});

}  // namespace
}  // namespace vantorell::menu
