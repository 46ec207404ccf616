// The design's half-pixel font sizes draw exactly: through the application
// style for labels and through the kit's painters, read back as ink widths.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>

#include <functional>
#include <memory>

#include "VantorellMenu/AppKit/ToolTipDelayStyle.h"
#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PathText.h"
#include "support/TextInk.h"

namespace vantorell::menu {
namespace {

using testing::InkWidth;

const QString kText = QStringLiteral("Full Disk Access 0123456789");

// The ink width of the text one road draws with SystemFont(size).
using Road = std::function<int(double size)>;

int LabelInk(QStyle& style, double size, const QString& styleSheet = {}) {
  QLabel label(kText);
  label.setStyle(&style);
  label.setStyleSheet(styleSheet);
  label.setFont(SystemFont(size, QFont::DemiBold));
  label.resize(label.sizeHint());
  return InkWidth(label);
}

TEST(KitTextTest, HalfSizesDrawBetweenTheWholeSizesAround) {
  ToolTipDelayStyle style(ToolTipDelayStyle::kDelayMs);
  const std::vector<std::pair<const char*, Road>> roads = {
      {"label through the application style", [&](double size) { return LabelInk(style, size); }},
      {"label with a style sheet (chips)",
       [&](double size) { return LabelInk(style, size, QStringLiteral("QLabel { padding: 2px 5px; }")); }},
      {"kit painter (text runs)",
       [](double size) {
         NetworkTargetText text(kText, QStringLiteral("api.example.com"), SystemFont(size));
         text.resize(text.sizeHint());
         return InkWidth(text);
       }},
      {"kit size hint",
       [](double size) { return NetworkTargetText(kText, {}, SystemFont(size)).sizeHint().width(); }},
  };
  for (const auto& [name, ink] : roads) {
    SCOPED_TRACE(name);
    for (double half : {10.5, 11.5, 12.5}) {
      SCOPED_TRACE(half);
      const int below = ink(half - 0.5), at = ink(half), above = ink(half + 0.5);
      EXPECT_LT(below, at);
      EXPECT_LT(at, above);
    }
  }
}

// Whole sizes draw as the platform's style draws them, and where nothing of
// the kit is in the way a half size draws as its rounded whole size.
TEST(KitTextTest, WholeSizesUnchangedAndHalfSizesKeptInTheFont) {
  ToolTipDelayStyle style(ToolTipDelayStyle::kDelayMs);
  auto render = [](QStyle& with, double size) {
    QLabel label(kText);
    label.setStyle(&with);
    label.setFont(SystemFont(size));
    label.resize(label.sizeHint());
    return label.grab().toImage();
  };
  for (double whole : {9.0, 11.0, 13.0}) {
    EXPECT_EQ(render(style, whole), render(*style.baseStyle(), whole)) << whole;
    EXPECT_EQ(SystemFont(whole).pixelSize(), static_cast<int>(whole));
  }
  EXPECT_DOUBLE_EQ(DesignPixelSize(FontLabel()), tokens::kFontLabel);
  EXPECT_DOUBLE_EQ(DesignPixelSize(FontMonoBody()), tokens::kFontMonoBody);
  EXPECT_TRUE(IsHalfPixelSize(FontLabel()));
  EXPECT_FALSE(IsHalfPixelSize(FontSmall()));
  EXPECT_EQ(render(*style.baseStyle(), 10.5), render(*style.baseStyle(), 11));

  // DrawKitText leaves a whole size to the painter as it is.
  QImage direct(200, 30, QImage::Format_ARGB32), kit(200, 30, QImage::Format_ARGB32);
  for (QImage* image : {&direct, &kit}) {
    image->fill(Qt::white);
    QPainter p(image);
    p.setFont(SystemFont(11));
    if (image == &direct) {
      p.drawText(QRectF(2, 0, 196, 30), Qt::AlignLeft | Qt::AlignVCenter, kText);
    } else {
      DrawKitText(p, QRectF(2, 0, 196, 30), Qt::AlignLeft | Qt::AlignVCenter, kText);
    }
  }
  EXPECT_EQ(direct, kit);
}

}  // namespace
}  // namespace vantorell::menu
