// The validated offer of one personal-edition update package, decoded from
// the announcements cache's `personal_update` member. Strict on purpose:
// everything that later downloads, verifies and installs a package trusts only
// what this decoder let through (HTTPS from the maker's own domain, a
// well-formed digest, the maker's signing team).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorell::menu {

struct PersonalUpdateInfo {
  static constexpr std::string_view kMakerDomain = "brantova.com";
  static constexpr std::string_view kTeamID = "Q8MD4T7HXN";

  // Re-serialised from the validated parse: the text fetched is the text
  // that was checked, never the raw input.
  std::string pkgURL;
  std::string pkgSHA256;  // 64 lower-case hex digits
  std::string minMacOSVersion;
  std::string teamID;
  std::optional<std::string> releaseNotesURL;

  friend bool operator==(const PersonalUpdateInfo&, const PersonalUpdateInfo&) = default;

  struct DecodeError : std::runtime_error {
    enum class Kind { missingField, malformedJSON, invalidPkgURL, invalidSHA256, invalidTeamID, invalidMinMacOSVersion };
    DecodeError(Kind k, std::string f = {});
    Kind kind;
    std::string field;  // missingField: always "pkg_url"
  };

  // Throws DecodeError; pure, any thread.
  static PersonalUpdateInfo decode(std::string_view rawJSON);
};

}  // namespace vantorell::menu
