/*
 * Parses dotted version texts into numbers and grades the daemon's version against the menu's. The
 * text overload of evaluate parses both sides and hands them to the numeric one, which does the
 * comparing. A side that is absent or doesn't parse ends as unknown. Nothing here keeps state, so
 * calls may come in any order.
 */
#include "VantorellMenu/Models/VersionCompat.h"

#include <charconv>
#include <vector>

namespace vantorell::menu {
namespace {

std::optional<int64_t> ParseComponent(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    // The digit check comes first because from_chars would accept a leading minus for a signed
    // type. Leading zeros pass, so "01" reads as 1.
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A number too large for int64_t sets ec and makes the whole version unparsable.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  // The suffix goes before the split so that its dots don't count: "1.2.3-rc.1" leaves "1.2.3".
  // Without a suffix the search gives npos and the whole text stays.
  std::string_view core = text.substr(0, text.find_first_of("-+"));
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t dot = core.find('.', start);
    pieces.push_back(core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Empty pieces count here: "1..3" has three and is turned down by ParseComponent instead.
  if (pieces.size() != 3) return std::nullopt;
  auto major = ParseComponent(pieces[0]);
  auto minor = ParseComponent(pieces[1]);
  auto patch = ParseComponent(pieces[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return SemVer{*major, *minor, *patch};
}

namespace VersionCompat {

CompatStatus evaluate(const SemVer& menu, const std::optional<SemVer>& daemon) {
  using Kind = CompatStatus::Kind;
  if (!daemon) return {Kind::unknown};
  if (daemon->major != menu.major) return {Kind::majorMismatch, 0, daemon->major, menu.major};
  if (menu.minor < daemon->minor) return {Kind::menuTooOld, daemon->minor - menu.minor};
  // With menu minor 5, daemon minors 3 to 5 fit; daemon minor 2 falls through with by = 5 - 2 - 2
  // = 1, the minors it lacks to reach the window.
  if (daemon->minor >= menu.minor - 2) return {Kind::compatible};
  return {Kind::daemonTooOld, menu.minor - 2 - daemon->minor};
}

CompatStatus evaluate(const std::optional<std::string_view>& menu, const std::optional<std::string_view>& daemon) {
  std::optional<SemVer> menuVersion = menu ? SemVer::parse(*menu) : std::nullopt;
  if (!menuVersion) return {CompatStatus::Kind::unknown};
  return evaluate(*menuVersion, daemon ? SemVer::parse(*daemon) : std::nullopt);
}

std::optional<std::string> menuBundleVersionRaw() {
  // Released together with the daemon, whose status reports the same text.
  return std::string("1.3.0");
}

}  // namespace VersionCompat
}  // namespace vantorell::menu
