// The announcements cache as the application reads it, the banner's rules
// (visibility, link, dismissal) as tables, and the banner widget's controls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "VantorellMenu/Models/Announcement.h"
#include "VantorellMenu/ViewModels/AnnouncementRules.h"
#include "VantorellMenu/Preferences/DismissedBanners.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/AnnouncementsViewModel.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/AnnouncementBannerView.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

// Each row is a whole cache file, and decode answers for it as a unit: one badly typed or
// incomplete part makes the entire file unreadable. A banner without its link is refused along
// with the valid version beside it, and so is a personal_update that is text instead of an object.
// A leading byte order mark, an unknown key, a null optional part and schema_version 7 are all
// accepted.
TEST(AnnouncementSnapshot, DecodesOnlyWholeWellTypedFiles) {
  // Holds every banner field plus an unknown key, "extra", which decoding has to pass over.
  const char* banner = R"("banner":{"id":"b1","severity":"notice","text":"t","link":"https://x","dismissable":true,"extra":1})";
  struct Row {
    std::string json;
    bool readable;
  } rows[] = {
      {R"({"schema_version":1,"latest_version":"1.4"})", true},
      {"\xEF\xBB\xBF" R"({"schema_version":1,"latest_version":"1.4"})", true},
      {R"({"schema_version":7,"latest_version":"1.4","minimum_recommended_version":null,"other":[1]})", true},
      {R"({"schema_version":"1","latest_version":"1.4"})", false},
      {R"({"schema_version":1})", false},
      {R"({"schema_version":1,"latest_version":"1.4",)" + std::string(banner) + "}", true},
      {R"({"schema_version":1,"latest_version":"1.4","banner":{"id":"b","severity":"info","text":"t","dismissable":true}})",
       false},
      {R"({"schema_version":1,"latest_version":"1.4","personal_update":"text"})", false},
      {R"({"schema_version":1,"latest_version":"1.4","personal_update":null,"banner":null})", true},
      {"[]", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(AnnouncementSnapshot::decode(row.json).has_value(), row.readable) << row.json;

  // personal_update is kept as raw JSON text, not split into fields. Its keys come back sorted, so
  // team_id, pkg_url, n is read as n, pkg_url, team_id, while nested values such as 2.5 and null
  // survive.
  auto s = AnnouncementSnapshot::decode(R"({"schema_version":1,"latest_version":"1.4",)" + std::string(banner) +
                                        R"(,"personal_update":{"team_id":"Q","pkg_url":"https://brantova.com/a/b.pkg","n":[1,2.5,null]}})");
  ASSERT_TRUE(s);
  // An absent minimum reads as the empty string, which the visibility rule below treats as no
  // minimum.
  EXPECT_EQ(s->minimumRecommendedVersion, "");
  EXPECT_EQ(s->banner, (AnnouncementBanner{"b1", "notice", "t", "https://x", true}));
  EXPECT_EQ(s->personalUpdateRaw, R"({"n":[1,2.5,null],"pkg_url":"https://brantova.com/a/b.pkg","team_id":"Q"})");
  // Encoding must lose nothing that decoding keeps, the raw personal_update text included.
  EXPECT_EQ(AnnouncementSnapshot::decode(s->encode()), s);
}

// Versions compare number by number, with missing parts counting as 0, so 1.10 is above 1.9 and
// 1.4 equals 1.4.0. A part that is not wholly a number, or is too large to hold, also counts as 0:
// 1.2.3-beta compares as 1.2.0 and falls below 1.2.3, yet 2.0.0-beta equals 2.0.0. Empty parts are
// dropped, as in 1..2, and a sign is read as part of the number.
TEST(AnnouncementRules, VersionStringComparesLikeTheCriticalRuleNeeds) {
  const std::tuple<const char*, const char*, int> rows[] = {
      {"1.4", "1.4.0", 0},   {"1.10", "1.9", 1},      {"1.2.3-beta", "1.2.3", -1}, {"2.0.0-beta", "2.0.0", 0},
      {"1..2", "1.2", 0},    {"1.4.9", "1.5", -1},    {"1.5.0", "1.5", 0},         {"", "", 0},
      {"1", "", 1},          {"+2", "2", 0},          {"-1", "", -1},              {"99999999999999999999", "0", 0},
  };
  // Each pair is also compared the other way round, so the order has to be antisymmetric and the
  // result exactly -1, 0 or 1.
  for (const auto& [a, b, expected] : rows) {
    EXPECT_EQ(VersionString::compare(a, b), expected) << a << " vs " << b;
    EXPECT_EQ(VersionString::compare(b, a), -expected) << b << " vs " << a;
  }
}

TEST(AnnouncementRules, ShowsCriticalOnlyBelowTheMinimumAndNeverWhenSwitchedOff) {
  auto banner = [](const char* severity, bool dismissable = true) {
    return AnnouncementBanner{"b", severity, "t", "https://x", dismissable};
  };
  // A critical banner needs a current version strictly below a known minimum: 1.4.9 against 1.5
  // shows it, while 1.5.0 equals 1.5 and hides it. Other severities ignore the minimum, so a
  // warning shows even at 9.0. Severity is case-sensitive: "Critical" is an unknown kind and shows
  // at 1.5.0, where "critical" would not.
  struct Row {
    AnnouncementBanner banner;
    const char* current;
    const char* minimum;
    bool enabled;
    bool shown;
  } rows[] = {
      {banner("critical"), "1.4.9", "1.5", true, true},  {banner("critical"), "1.5.0", "1.5", true, false},
      {banner("critical"), "1.4.9", "", true, false},    {banner("critical"), "1.4.9", "1.5", false, false},
      {banner("warning"), "9.0", "1.5", true, true},     {banner("info"), "1.0", "", false, false},
      {banner("Critical"), "1.5.0", "1.5", true, true},  {banner("notice"), "1.5.0", "", true, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(AnnouncementRules::shouldShow(r.banner, r.current, r.minimum, r.enabled), r.shown)
        << r.banner.severity << " " << r.current << " " << r.minimum;

  EXPECT_TRUE(banner("warning").effectivelyDismissable());
  EXPECT_FALSE(banner("warning", false).effectivelyDismissable());
  // The helper sets dismissable to true here, so severity overrides the banner's own flag.
  EXPECT_FALSE(banner("critical").effectivelyDismissable());

  // The scheme is matched without regard to case and must be https; a malformed host, such as one
  // with a space, is refused too.
  const std::pair<const char*, bool> links[] = {{"https://brantova.com/n", true}, {"HTTPS://x.org", true},
                                                {"http://x.org", false},          {"mailto:a@b", false},
                                                {"file:///etc/passwd", false},    {"/relative", false},
                                                {"", false},                      {"https://exa mple.com", false}};
  for (const auto& [link, allowed] : links) EXPECT_EQ(AnnouncementRules::isAllowedLink(link), allowed) << link;
  // An unrecognised severity gets a fallback style instead of none, in line with its being shown
  // above.
  EXPECT_STREQ(AnnouncementRules::styleFor("Critical").symbol, "questionmark.circle");
}

TEST(DismissedBanners, StoresEachIdOnce) {
  testsupport::TempDir dir;
  PreferencesStore prefs(dir / "prefs.json");
  // Puts plain text where a list of ids belongs. It has to read as nothing dismissed and must not
  // stop later ids from being stored.
  prefs.setText(DismissedBanners::kKey, "garbage");
  DismissedBanners dismissed(prefs);
  EXPECT_FALSE(dismissed.isDismissed("b1"));
  dismissed.dismiss("b1");
  dismissed.dismiss("b1");
  dismissed.dismiss("b2");
  // A second store opened on the same file proves that the ids reached the disk. The key is
  // spelled out here, which pins the stored name independently of the constant.
  EXPECT_EQ(PreferencesStore(dir / "prefs.json").textList("DismissedBannerIDs"),
            (std::vector<std::string>{"b1", "b2"}));
  EXPECT_TRUE(DismissedBanners(prefs).isDismissed("b1"));
}

TEST(AnnouncementsViewModel, ReloadReplacesTheSnapshot) {
  testsupport::TempDir dir;
  const std::string path = dir / "announcements_cache.json";
  testsupport::WriteFileText(path, R"({"schema_version":1,"latest_version":"1.4"})");
  AnnouncementsViewModel model{AnnouncementCache(path)};
  // No refresh has been called yet, so the constructor itself must have read the cache.
  ASSERT_TRUE(model.snapshot());
  EXPECT_EQ(model.snapshot()->latestVersion, "1.4");
  // With the file gone, a refresh must clear the snapshot, not keep the last good one.
  std::remove(path.c_str());
  model.refresh();
  EXPECT_FALSE(model.snapshot());
}

TEST(AnnouncementBannerView, OffersOpenAndDismissOnlyWhereAllowed) {
  int dismissed = 0;
  QString opened;
  // The markup in the text lets the format check below matter: the label has to show the tags
  // literally.
  AnnouncementBanner b1{"b1", "warning", "<b>Maintenance</b> tonight", "https://brantova.com/status", true};
  AnnouncementBannerView view(b1, [&] { ++dismissed; }, [&](const QString& link) { opened = link; });
  auto* open = view.findChild<QAbstractButton*>(QStringLiteral("announcementOpen"));
  auto* dismiss = view.findChild<QToolButton*>(QStringLiteral("announcementDismiss"));
  ASSERT_TRUE(open && dismiss);
  open->click();
  dismiss->click();
  EXPECT_EQ(opened, QStringLiteral("https://brantova.com/status"));
  EXPECT_EQ(dismissed, 1);
  auto* text = view.findChild<QLabel*>(QStringLiteral("announcementText"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);

  // Both controls are withheld here for separate reasons: the link is http, and a critical banner
  // cannot be dismissed although its flag is true.
  AnnouncementBanner critical{"c", "critical", "t", "http://brantova.com", true};
  AnnouncementBannerView criticalView(critical, {}, {});
  EXPECT_FALSE(criticalView.findChild<QAbstractButton*>(QStringLiteral("announcementOpen")));
  EXPECT_FALSE(criticalView.findChild<QToolButton*>(QStringLiteral("announcementDismiss")));
}

// The severity icon is in the window's text colour, also after the scheme of
// the open window switches.
TEST(AnnouncementBannerView, IconFollowsTheWindowsScheme) {
  QWidget window;
  ThemePalette::apply(&window, tokens::Scheme::light);
  auto* layout = new QVBoxLayout(&window);
  // The window owns the view and the layout, so both go when it leaves scope.
  auto* view = new AnnouncementBannerView({"w", "warning", "Maintenance tonight", "", true}, {}, {}, &window);
  layout->addWidget(view);
  auto* icon = view->findChild<SymbolView*>();
  ASSERT_TRUE(icon);
  // Ends on light again so that the switch is checked in both directions, on the same icon widget
  // throughout.
  for (tokens::Scheme scheme : {tokens::Scheme::light, tokens::Scheme::dark, tokens::Scheme::light}) {
    ThemePalette::apply(&window, scheme);
    // HexArgb includes alpha, so a colour differing only in opacity fails as well.
    EXPECT_EQ(icon->color().name(QColor::HexArgb),
              ToQColor(ThemePalette(scheme).text().text).name(QColor::HexArgb))
        << ThemePalette(scheme).isDark();
  }
}

// A text cut to two lines shows both lines whole: the label is as tall as
// its two lines need, descenders included.
TEST(AnnouncementBannerView, TwoLinesShowWhole) {
  QWidget window;
  ThemePalette::apply(&window, tokens::Scheme::light);
  auto* layout = new QVBoxLayout(&window);
  const std::string text =
      "A message of a kind this version does not know yet, shown in the neutral style so it is never lost, even when "
      "it runs on for longer than two lines of the banner can hold, and then some more words to be cut away.";
  auto* view = new AnnouncementBannerView({"n", "notice", text, "https://brantova.com/status", false}, {}, {}, &window);
  layout->addWidget(view);
  // The fixed width settles where the text wraps. Showing the window and processing events then
  // lets the layout finish before the label is measured.
  window.setFixedWidth(720);
  window.adjustSize();
  window.show();
  QApplication::processEvents();
  auto* label = view->findChild<QLabel*>(QStringLiteral("announcementText"));
  ASSERT_TRUE(label);
  // An unconstrained label with the same text and font gives the height the text really needs at
  // that width.
  QLabel probe(label->text());
  probe.setFont(label->font());
  probe.setWordWrap(true);
  // Guards the next check: were the text cut to a single line, a label one line tall would pass
  // it.
  EXPECT_EQ(probe.heightForWidth(label->width()), 2 * QFontMetrics(label->font()).lineSpacing()) << "two lines";
  EXPECT_GE(label->height(), probe.heightForWidth(label->width()));
  // The closing ellipsis proves that the text was in fact shortened to fit.
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
}

}  // namespace
}  // namespace vantorell::menu
