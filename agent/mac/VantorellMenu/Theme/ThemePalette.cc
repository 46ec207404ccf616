/*
 * Stores a window's scheme as a dynamic property on its root widget and turns the design tokens
 * into Qt palettes, colours and fonts. apply() writes the property and the root's palette; of()
 * and themed() find the property by walking up the parents, so descendants need no copy of their
 * own. applyEverywhere() finds the roots again by that same property. applicationPalette() shares
 * the surface and text roles with apply() and adds further ones.
 */
#include "VantorellMenu/Theme/ThemePalette.h"

#include <QApplication>
#include <QPalette>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <vector>

#include "VantorellMenu/Theme/KitText.h"

namespace vantorell::menu {
namespace {

constexpr const char* kSchemeProperty = "vantorellScheme";

// The roles a themed root and the application palette both take from the
// scheme: backgrounds, text and placeholders.
void SetSurfaceAndText(QPalette& pal, const ThemePalette& theme) {
  const QColor text = ToQColor(theme.text().text);
  pal.setColor(QPalette::Window, ToQColor(theme.surface().bg));
  pal.setColor(QPalette::Base, ToQColor(theme.surface().bgRow));
  pal.setColor(QPalette::AlternateBase, ToQColor(theme.surface().bgRowAlt));
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::ButtonText, text);
  pal.setColor(QPalette::PlaceholderText, ToQColor(theme.text().textFaint));
}

}  // namespace

ThemePalette ThemePalette::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    QVariant v = w->property(kSchemeProperty);
    // An unset property yields an invalid QVariant. Validity has to be tested before the value,
    // since light is stored as 0 and would look the same as unset.
    if (v.isValid()) return ThemePalette(v.toInt() == 1 ? tokens::Scheme::dark : tokens::Scheme::light);
  }
  return ThemePalette();
}

void ThemePalette::apply(QWidget* root, tokens::Scheme scheme) {
  // Must come before setPalette(), which sends PaletteChange at once: listeners such as
  // SchemePainters call of() during that event and would otherwise read the previous scheme.
  root->setProperty(kSchemeProperty, scheme == tokens::Scheme::dark ? 1 : 0);
  // Starting from the current palette keeps the roles that the scheme does not set.
  QPalette pal = root->palette();
  SetSurfaceAndText(pal, ThemePalette(scheme));
  root->setPalette(pal);
  root->setAutoFillBackground(true);
  root->update();
  for (QWidget* child : root->findChildren<QWidget*>()) child->update();
}

bool ThemePalette::themed(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w->property(kSchemeProperty).isValid()) return true;
  }
  return false;
}

void ThemePalette::applyEverywhere(tokens::Scheme scheme) {
  // Collected first: a root that rebuilds on the change may delete another.
  std::vector<QPointer<QWidget>> roots;
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->property(kSchemeProperty).isValid()) roots.emplace_back(w);
  }
  for (const QPointer<QWidget>& root : roots) {
    if (root) apply(root, scheme);
  }
}

QPalette ThemePalette::applicationPalette(tokens::Scheme scheme) {
  const ThemePalette theme(scheme);
  const QColor button = ToQColor(theme.surface().bgAlt);
  const QColor text = ToQColor(theme.text().text);
  // Qt derives a whole palette from this one colour, so roles not set below still get a value that
  // comes from the scheme.
  QPalette pal(ToQColor(theme.surface().bg));
  SetSurfaceAndText(pal, theme);
  pal.setColor(QPalette::Button, button);
  pal.setColor(QPalette::BrightText, ToQColor(theme.semantic().bad));
  pal.setColor(QPalette::ToolTipBase, button);
  pal.setColor(QPalette::ToolTipText, text);
  pal.setColor(QPalette::Highlight, ToQColor(tokens::kAccentBlue));
  pal.setColor(QPalette::HighlightedText, ToQColor(tokens::kWhite));
  pal.setColor(QPalette::Link, ToQColor(tokens::kAccentBlue));
  // Bevels of the style's own controls, a step either side of the button.
  pal.setColor(QPalette::Light, button.lighter(theme.isDark() ? 160 : 110));
  // lighter() and darker() take percentages: the dark button's brightest channel, 42, becomes
  // about 55 at 130.
  pal.setColor(QPalette::Midlight, button.lighter(theme.isDark() ? 130 : 105));
  pal.setColor(QPalette::Mid, button.darker(theme.isDark() ? 130 : 115));
  pal.setColor(QPalette::Dark, button.darker(theme.isDark() ? 160 : 135));
  pal.setColor(QPalette::Shadow, theme.isDark() ? QColor(0, 0, 0) : QColor(0, 0, 0, 80));
  // Has to follow SetSurfaceAndText(), whose setColor() calls name no colour group and so write
  // the disabled colours too.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    pal.setColor(QPalette::Disabled, role, ToQColor(theme.text().textFaint));
  }
  return pal;
}

QColor ToQColor(tokens::Rgba rgba) { return ToQColor(rgba, 1.0); }

QColor ToQColor(tokens::Rgba rgba, double factor) {
  QColor c(rgba.red(), rgba.green(), rgba.blue());
  // A token at 0.88 with a factor of 0.5 ends at 0.44.
  c.setAlphaF(static_cast<float>(rgba.alpha * factor));
  return c;
}

QFont SystemFont(double size, QFont::Weight weight) {
  QFont font;
  font.setWeight(weight);
  return WithDesignSize(font, size);
}

QFont FontUI(QFont::Weight weight) { return SystemFont(tokens::kFontUI, weight); }
QFont FontSmall() { return SystemFont(tokens::kFontSmall); }
QFont FontLarge() { return SystemFont(tokens::kFontLarge); }
QFont FontLabel() { return SystemFont(tokens::kFontLabel, QFont::DemiBold); }

QFont FontMono() {
  // The design's monospaced face; the font lookup picks the closest installed one.
  QFont font("SF Mono");
  font.setStyleHint(QFont::Monospace);
  return WithDesignSize(font, tokens::kFontMono);
}

// Resizing from 12 to 11.5 turns the pixel font into a point font, keeping the family and style
// hint.
QFont FontMonoBody() { return WithDesignSize(FontMono(), tokens::kFontMonoBody); }

}  // namespace vantorell::menu
