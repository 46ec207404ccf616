// The update banner calls exactly one action per button and offers "What's
// new" only when the offer names release notes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "VantorellMenu/Views/Composites/UpdateBanner.h"

namespace vantorell::menu {
namespace {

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
  EXPECT_EQ(title->text(), QStringLiteral("Orvane 2.3.1<b> is available"));
  EXPECT_EQ(title->textFormat(), Qt::PlainText);

  info.releaseNotesURL.reset();
  UpdateBanner plain(info, QStringLiteral("2.3.1"), {});
  EXPECT_FALSE(plain.findChild<QAbstractButton*>(QStringLiteral("updateWhatsNew")));
  plain.findChild<QAbstractButton*>(QStringLiteral("updateInstall"))->click();  // no action given: nothing happens
}

}  // namespace
}  // namespace vantorell::menu
