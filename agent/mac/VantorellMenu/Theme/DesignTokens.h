// The application's design tokens as plain values: colours for the light and
// the dark appearance, accents, radii, the control height and font sizes.
// Qt-free, so headless code and tests read the same numbers the views paint
// with (ThemePalette turns them into QColor and QFont).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorell::menu::tokens {

// An sRGB colour: 0xRRGGBB (bits above bit 23 ignored) and an opacity.
struct Rgba {
  uint32_t hex = 0;
  double alpha = 1.0;
  constexpr int red() const { return static_cast<int>((hex >> 16) & 0xFF); }
  constexpr int green() const { return static_cast<int>((hex >> 8) & 0xFF); }
  constexpr int blue() const { return static_cast<int>(hex & 0xFF); }
  constexpr Rgba withAlpha(double a) const { return {hex, a}; }
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba kWhite{0xFFFFFF, 1.0};
inline constexpr Rgba kBlack{0x000000, 1.0};

struct Surface {
  Rgba bg, bgAlt, bgRow, bgRowAlt;
};
struct TextTokens {
  Rgba text, textDim, textFaint, border, borderStrong;
};
struct Semantic {
  Rgba ok, warn, bad, orgC, local;
};

inline constexpr Surface kSurfaceLight{kWhite, {0xF5F5F7}, kWhite, {0xFAFAFA}};
inline constexpr Surface kSurfaceDark{{0x1E1E1F}, {0x28282A}, {0x252527}, {0x222224}};
inline constexpr TextTokens kTextLight{{0, 0.88}, {0, 0.55}, {0, 0.35}, {0, 0.08}, {0, 0.14}};
inline constexpr TextTokens kTextDark{
    {0xFFFFFF, 0.92}, {0xFFFFFF, 0.55}, {0xFFFFFF, 0.35}, {0xFFFFFF, 0.08}, {0xFFFFFF, 0.16}};
inline constexpr Semantic kSemanticLight{{0x1F9D44}, {0xB88300}, {0xD11A1A}, {0x1D4ED8}, {0x52525B}};
inline constexpr Semantic kSemanticDark{{0x30D158}, {0xFFD60A}, {0xFF453A}, {0x7AA2FF}, {0xA1A1AA}};
inline constexpr Rgba kRowOrgTintLight = kSemanticLight.orgC.withAlpha(0.045);
inline constexpr Rgba kRowOrgTintDark = kSemanticDark.orgC.withAlpha(0.07);
inline constexpr Rgba kRowLocalTintLight{0x000000, 0.015};
inline constexpr Rgba kRowLocalTintDark{0xFFFFFF, 0.02};

inline constexpr Rgba kAccentBlue{0x007AFF};
inline constexpr Rgba kAccentPurple{0xA855F7};
inline constexpr Rgba kAccentGreen{0x30B850};

// Platform colours the status icon and the recent-events icons use.
inline constexpr Rgba kSystemRed{0xFF3B30};
inline constexpr Rgba kSystemYellow{0xFFCC00};
inline constexpr Rgba kSystemGreen{0x34C759};
inline constexpr Rgba kSystemGrey{0x8E8E93};
inline constexpr Rgba kSystemBlue{0x007AFF};
inline constexpr Rgba kSystemOrange{0xFF9500};
// The platform's secondary label colour (notices' messages) in each scheme.
inline constexpr Rgba kSecondaryLabelLight{0x000000, 0.5};
inline constexpr Rgba kSecondaryLabelDark{0xFFFFFF, 0.55};

inline constexpr double kRadius = 8;
inline constexpr double kRadiusLg = 12;
inline constexpr double kRadiusWindow = 11;
inline constexpr double kRadiusModal = 12;
inline constexpr double kRadiusButton = 6;
inline constexpr double kButtonHeight = 26;

inline constexpr double kFontUI = 13;
inline constexpr double kFontSmall = 11;
inline constexpr double kFontLarge = 15;
inline constexpr double kFontLabel = 10.5;  // semibold, monospaced digits
inline constexpr double kFontMono = 12;
inline constexpr double kFontMonoBody = 11.5;

enum class Scheme { light, dark };

struct SchemeTokens {
  const Surface& surface;
  const TextTokens& text;
  const Semantic& semantic;
  Rgba rowOrgTint;
  Rgba rowLocalTint;
};

// The shared sets of one scheme; nothing is built per call.
constexpr SchemeTokens ForScheme(Scheme scheme) {
  if (scheme == Scheme::dark) return {kSurfaceDark, kTextDark, kSemanticDark, kRowOrgTintDark, kRowLocalTintDark};
  return {kSurfaceLight, kTextLight, kSemanticLight, kRowOrgTintLight, kRowLocalTintLight};
}

// List density, stored as its text form.
enum class Density { comfortable, compact };
constexpr std::string_view DensityName(Density d) { return d == Density::compact ? "compact" : "comfortable"; }
// Exactly "comfortable" or "compact"; any other text gives no value.
constexpr std::optional<Density> DensityFromName(std::string_view text) {
  if (text == "comfortable") return Density::comfortable;
  if (text == "compact") return Density::compact;
  return std::nullopt;
}

}  // namespace vantorell::menu::tokens
