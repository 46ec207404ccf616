// The design tokens as Qt colours and fonts, for the scheme in effect.
//
// A window's scheme is set once on its root with ThemePalette::apply() (the
// only writer); every kit view asks ThemePalette::of(this), which walks up to
// the nearest themed ancestor and falls back to the light palette. apply()
// repaints the whole tree, so switching the scheme recolours an open window.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include "VantorellMenu/Theme/DesignTokens.h"

class QWidget;

namespace vantorell::menu {

class ThemePalette {
 public:
  explicit ThemePalette(tokens::Scheme scheme = tokens::Scheme::light) : scheme_(scheme) {}

  tokens::Scheme scheme() const { return scheme_; }
  bool isDark() const { return scheme_ == tokens::Scheme::dark; }
  const tokens::Surface& surface() const { return tokens::ForScheme(scheme_).surface; }
  const tokens::TextTokens& text() const { return tokens::ForScheme(scheme_).text; }
  const tokens::Semantic& semantic() const { return tokens::ForScheme(scheme_).semantic; }
  tokens::Rgba rowOrgTint() const { return tokens::ForScheme(scheme_).rowOrgTint; }
  tokens::Rgba rowLocalTint() const { return tokens::ForScheme(scheme_).rowLocalTint; }
  tokens::Rgba secondaryLabel() const { return isDark() ? tokens::kSecondaryLabelDark : tokens::kSecondaryLabelLight; }

  // The palette of the nearest ancestor themed by apply(); light without one.
  static ThemePalette of(const QWidget* widget);
  // Themes `root` and everything inside it, and repaints them.
  static void apply(QWidget* root, tokens::Scheme scheme);
  // Whether `widget` or one of its ancestors has been themed by apply().
  static bool themed(const QWidget* widget);
  // Themes again, with `scheme`, every widget apply() has themed: each open
  // window, dialog and popover follows a change of the appearance.
  static void applyEverywhere(tokens::Scheme scheme);
  // The application palette of a scheme, for what no themed root reaches
  // (alerts, menus, tooltips).
  static QPalette applicationPalette(tokens::Scheme scheme);

 private:
  tokens::Scheme scheme_;
};

QColor ToQColor(tokens::Rgba rgba);
// `rgba` with its opacity multiplied by `factor`.
QColor ToQColor(tokens::Rgba rgba, double factor);

// The token fonts (sizes in points of the design, used as pixels; a half
// size kept exactly, see KitText.h).
QFont FontUI(QFont::Weight weight = QFont::Normal);
QFont FontSmall();
QFont FontLarge();
QFont FontLabel();
QFont FontMono();
QFont FontMonoBody();
QFont SystemFont(double size, QFont::Weight weight = QFont::Normal);

}  // namespace vantorell::menu
