// Whether this application and the daemon it talks to are versions that fit
// together: same major, the daemon at most two minors older, the application
// never older. Patch numbers and suffixes never matter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::menu {

struct SemVer {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;

  // "1.2.3", optionally followed by "-pre" or "+build"; none for anything else.
  static std::optional<SemVer> parse(std::string_view text);

  friend bool operator==(const SemVer&, const SemVer&) = default;
  friend auto operator<=>(const SemVer&, const SemVer&) = default;
};

struct CompatStatus {
  enum class Kind { daemonTooOld, menuTooOld, majorMismatch, unknown, compatible };
  Kind kind = Kind::unknown;
  int64_t by = 0;           // daemonTooOld, menuTooOld
  int64_t daemonMajor = 0;  // majorMismatch
  int64_t menuMajor = 0;    // majorMismatch

  friend bool operator==(const CompatStatus&, const CompatStatus&) = default;
};

namespace VersionCompat {
CompatStatus evaluate(const SemVer& menu, const std::optional<SemVer>& daemon);
CompatStatus evaluate(const std::optional<std::string_view>& menu, const std::optional<std::string_view>& daemon);
// This application's own version text (the release it was built as).
std::optional<std::string> menuBundleVersionRaw();
}  // namespace VersionCompat

}  // namespace vantorell::menu
