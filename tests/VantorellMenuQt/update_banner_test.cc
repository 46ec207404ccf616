// The update banner calls exactly one action per button and offers "What's
// new" only when the offer names release notes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Composites/UpdateBanner.h"

namespace vantorell::menu {
namespace {

// The clicks follow the order of the names and the first three callbacks each add one letter to a
// shared string, so "irs" proves both the mapping and that no action ran twice.
TEST(UpdateBanner, EachButtonCallsItsOwnActionOnce) {
  PersonalUpdateInfo info;
  info.releaseNotesURL = "https://brantova.com/releases/2.3.1";
  std::string calls;
  QString opened;
  UpdateBanner banner(info, QStringLiteral("2.3.1<b>"),
                      {[&] { calls += 'i'; }, [&] { calls += 'r'; }, [&] { calls += 's'; },
                       [&](const QString& link) { opened = link; }});
  for (const char* name : {"updateInstall", "updateRemindLater", "updateSkip", "updateWhatsNew"}) {
    auto* button = banner.findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button) << name;
    button->click();
  }
  EXPECT_EQ(calls, "irs");
  EXPECT_EQ(opened, QStringLiteral("https://brantova.com/releases/2.3.1"));
  auto* title = banner.findChild<QLabel*>(QStringLiteral("updateTitle"));
  ASSERT_TRUE(title);
  // A version holding markup must reach the label as typed; if the label were left to detect the
  // format, it could render the tag as bold.
  EXPECT_EQ(title->text(), QStringLiteral("Orvane 2.3.1<b> is available"));
  EXPECT_EQ(title->textFormat(), Qt::PlainText);

  info.releaseNotesURL.reset();
  UpdateBanner plain(info, QStringLiteral("2.3.1"), {});
  // findChild also finds hidden children, so this holds only when the button was not created at
  // all.
  EXPECT_FALSE(plain.findChild<QAbstractButton*>(QStringLiteral("updateWhatsNew")));
  plain.findChild<QAbstractButton*>(QStringLiteral("updateInstall"))->click();  // no action given: nothing happens
}

// "What's new" is a link in the caption font: the accent's text straight on
// the banner's band, no bezel, in either scheme.
TEST(UpdateBanner, WhatsNewIsALinkOnTheBand) {
  PersonalUpdateInfo info;
  info.releaseNotesURL = "https://brantova.com/releases/2.3.1";
  for (tokens::Scheme scheme : {tokens::Scheme::light, tokens::Scheme::dark}) {
    QWidget window;
    ThemePalette::apply(&window, scheme);
    auto* layout = new QVBoxLayout(&window);
    auto* banner = new UpdateBanner(info, QStringLiteral("2.3.1"), {}, &window, 317);
    layout->addWidget(banner);
    window.show();
    // Let the show and layout events run first, because the fonts, positions and pixels below are
    // read from the settled window.
    QApplication::processEvents();
    auto* link = banner->findChild<QAbstractButton*>(QStringLiteral("updateWhatsNew"));
    auto* install = banner->findChild<QAbstractButton*>(QStringLiteral("updateInstall"));
    ASSERT_TRUE(link && install);
    EXPECT_LT(QFontInfo(link->font()).pixelSize(), QFontInfo(install->font()).pixelSize());
    const QImage image = banner->grab().toImage();
    const QRect box(link->mapTo(banner, QPoint(0, 0)), link->size());
    // The band is sampled six pixels right of the link, level with its middle, so no colour has to
    // be written down for each scheme.
    const QColor band = image.pixelColor(box.right() + 6, box.center().y());
    EXPECT_EQ(image.pixelColor(box.topLeft() + QPoint(1, 1)).name(), band.name()) << "no bezel";
    bool accent = false;
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor c = image.pixelColor(x, box.center().y());
      // Text edges are blended, so one strong pixel on the middle row is enough: (10, 100, 250)
      // gives differences of 240 and 150 and passes, while any grey gives 0 and 0.
      accent |= c.blue() - c.red() > 120 && c.blue() - c.green() > 60;
    }
    EXPECT_TRUE(accent) << "the title in the accent blue";
  }
}

}  // namespace
}  // namespace vantorell::menu
