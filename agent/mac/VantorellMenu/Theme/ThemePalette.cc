#include "VantorellMenu/Theme/ThemePalette.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace vantorell::menu {
namespace {

constexpr const char* kSchemeProperty = "vantorellScheme";

QFont Sized(QFont font, double size) {
  font.setPixelSize(static_cast<int>(size + 0.5));
  return font;
}

}  // namespace

ThemePalette ThemePalette::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    QVariant v = w->property(kSchemeProperty);
    if (v.isValid()) return ThemePalette(v.toInt() == 1 ? tokens::Scheme::dark : tokens::Scheme::light);
  }
  return ThemePalette();
}

void ThemePalette::apply(QWidget* root, tokens::Scheme scheme) {
  root->setProperty(kSchemeProperty, scheme == tokens::Scheme::dark ? 1 : 0);
  ThemePalette theme(scheme);
  QPalette pal = root->palette();
  pal.setColor(QPalette::Window, ToQColor(theme.surface().bg));
  pal.setColor(QPalette::Base, ToQColor(theme.surface().bgRow));
  pal.setColor(QPalette::AlternateBase, ToQColor(theme.surface().bgRowAlt));
  pal.setColor(QPalette::WindowText, ToQColor(theme.text().text));
  pal.setColor(QPalette::Text, ToQColor(theme.text().text));
  pal.setColor(QPalette::ButtonText, ToQColor(theme.text().text));
  pal.setColor(QPalette::PlaceholderText, ToQColor(theme.text().textFaint));
  root->setPalette(pal);
  root->setAutoFillBackground(true);
  root->update();
  for (QWidget* child : root->findChildren<QWidget*>()) child->update();
}

QColor ToQColor(tokens::Rgba rgba) { return ToQColor(rgba, 1.0); }

QColor ToQColor(tokens::Rgba rgba, double factor) {
  QColor c(rgba.red(), rgba.green(), rgba.blue());
  c.setAlphaF(static_cast<float>(rgba.alpha * factor));
  return c;
}

QFont SystemFont(double size, QFont::Weight weight) {
  QFont font;
  font.setWeight(weight);
  return Sized(font, size);
}

QFont FontUI(QFont::Weight weight) { return SystemFont(tokens::kFontUI, weight); }
QFont FontSmall() { return SystemFont(tokens::kFontSmall); }
QFont FontLarge() { return SystemFont(tokens::kFontLarge); }
QFont FontLabel() { return SystemFont(tokens::kFontLabel, QFont::DemiBold); }

QFont FontMono() {
  // The design's monospaced face; the font lookup picks the closest installed one.
  QFont font("SF Mono");
  font.setStyleHint(QFont::Monospace);
  return Sized(font, tokens::kFontMono);
}

QFont FontMonoBody() {
  QFont font = FontMono();
  return Sized(font, tokens::kFontMonoBody);
}

}  // namespace vantorell::menu
