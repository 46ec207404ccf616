// Reading painted colours back: what a token colour looks like once painted
// over a surface, and a comparison that allows the rounding of blending.
#pragma once

#include <QColor>

#include <cmath>
#include <cstdlib>

#include "VantorellMenu/Theme/DesignTokens.h"

namespace vantorell::menu::testing {

// `top` (its opacity times `fade`) painted over the opaque `under`.
inline QColor PaintedOver(tokens::Rgba under, tokens::Rgba top, double fade = 1.0) {
  const double a = top.alpha * fade;
  auto mix = [a](int u, int t) { return static_cast<int>(std::lround(u * (1 - a) + t * a)); };
  return QColor(mix(under.red(), top.red()), mix(under.green(), top.green()), mix(under.blue(), top.blue()));
}

inline bool NearColour(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace vantorell::menu::testing
