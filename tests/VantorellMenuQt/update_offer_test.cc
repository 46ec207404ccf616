// The update offer's decoder and the user's snooze and skip answers: tables of
// what the decoder lets through, and the store over a real preferences file.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Updates/PersonalUpdateInfo.h"
#include "VantorellMenu/Updates/UpdateSnoozeStore.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

using Kind = PersonalUpdateInfo::DecodeError::Kind;

// Sixty-four lower-case hex digits, the length and form the decoder takes as they are. The rows
// below vary it by one character at a time.
const std::string kSha(64, 'a');

// A good offer with one key replaced (or removed when `value` is nullptr).
std::string offer(const std::string& key = "", const char* value = "", bool raw = false) {
  // The values are JSON fragments with their quotes, so a raw value can stand in for a string. The
  // map sorts its keys, so the text comes out in the same order each time. release_notes_url is
  // not among them; naming it as `key` adds it.
  std::map<std::string, std::string> fields{
      {"pkg_url", "\"https://brantova.com/dl/Vantorell-2.0.pkg\""},
      {"pkg_sha256", "\"" + kSha + "\""},
      {"min_macos_version", "\"14.0\""},
      {"team_id", "\"Q8MD4T7HXN\""},
  };
  if (!key.empty()) {
    // A null pointer removes the key, while an empty string keeps it with the value "". Nothing is
    // escaped here, so a backslash in `value` reaches the decoder as part of a JSON escape.
    if (!value)
      fields.erase(key);
    else
      fields[key] = raw ? value : "\"" + std::string(value) + "\"";
  }
  std::string json = "{";
  // A comma goes before each field but the first, which still finds the lone brace of size 1.
  for (const auto& [k, v] : fields) json += (json.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  return json + "}";
}

// Gives nullopt for an offer that decodes. Only DecodeError is caught, so an exception of another
// type escapes and fails the test instead of passing for a refusal.
std::optional<Kind> errorOf(const std::string& json) {
  try {
    PersonalUpdateInfo::decode(json);
    return std::nullopt;
  } catch (const PersonalUpdateInfo::DecodeError& e) {
    return e.kind;
  }
}

TEST(PersonalUpdateInfo, DecodesAGoodOfferFromItsValidatedParse) {
  // Inserting at index 1 puts the extra key just after the opening brace, and its trailing comma
  // joins it to the rest. The scheme comes back in lower case, while the host keeps its capitals
  // and its single final dot.
  auto info = PersonalUpdateInfo::decode(
      offer("pkg_url", "HTTPS://BRANTOVA.COM./dl/a.pkg?x=1") .insert(1, "\"release_notes_url\":\"https://notes.example.org/2.0\","));
  EXPECT_EQ(info.pkgURL, "https://BRANTOVA.COM./dl/a.pkg?x=1");
  EXPECT_EQ(info.teamID, "Q8MD4T7HXN");
  EXPECT_EQ(info.minMacOSVersion, "14.0");
  EXPECT_EQ(info.releaseNotesURL, "https://notes.example.org/2.0");

  // An upper-case digest is accepted but handed on in lower case, so later comparisons meet one
  // spelling.
  auto upper = PersonalUpdateInfo::decode(offer("pkg_sha256", std::string(64, 'F').c_str()));
  EXPECT_EQ(upper.pkgSHA256, std::string(64, 'f'));
  // An empty notes address counts as none given, whereas an empty pkg_url is refused in the table
  // below.
  EXPECT_EQ(PersonalUpdateInfo::decode(offer("release_notes_url", "")).releaseNotesURL, std::nullopt);
}

TEST(PersonalUpdateInfo, RefusesWhatItMustNotTrust) {
  // One digit short and one too many; shaG below has the right length but ends in a letter that is
  // not hex.
  const std::string sha63(63, 'a'), sha65(65, 'a');
  const std::string shaG = std::string(63, 'a') + "g";
  struct Row {
    std::string json;
    std::optional<Kind> expected;
  } rows[] = {
      {offer("pkg_url", "https://Brantova.com/x.pkg"), std::nullopt},
      {offer("pkg_url", "https://brantova.com../x.pkg"), Kind::invalidPkgURL},
      {offer("pkg_url", "https://dl.brantova.com/x.pkg"), Kind::invalidPkgURL},
      {offer("pkg_url", "https://brantova.com.evil.net/x.pkg"), Kind::invalidPkgURL},
      {offer("pkg_url", "https://evil.net/brantova.com"), Kind::invalidPkgURL},
      // One parser decides the host and the address fetched: here both are
      // brantova.com (the rest is user info).
      {offer("pkg_url", "https://evil.net\\\\@brantova.com/x.pkg"), std::nullopt},
      {offer("pkg_url", "http://brantova.com/x.pkg"), Kind::invalidPkgURL},
      {offer("pkg_url", "brantova.com/x.pkg"), Kind::invalidPkgURL},
      {offer("pkg_url", "https://brantova.com/a b"), Kind::invalidPkgURL},
      // A NUL (escaped in the JSON) would cut the address where it stands.
      {offer("pkg_url", "https://brantova.com/x.pkg\\u0000.evil"), Kind::invalidPkgURL},
      {offer("pkg_url", ""), Kind::missingField},
      {offer("pkg_url", nullptr), Kind::missingField},
      {offer("pkg_url", "null", true), Kind::missingField},
      {offer("release_notes_url", "HTTPS://brantova.com/n"), Kind::invalidPkgURL},
      {offer("release_notes_url", "http://brantova.com/n"), Kind::invalidPkgURL},
      {offer("pkg_sha256", sha63.c_str()), Kind::invalidSHA256},
      {offer("pkg_sha256", sha65.c_str()), Kind::invalidSHA256},
      {offer("pkg_sha256", shaG.c_str()), Kind::invalidSHA256},
      {offer("pkg_sha256", nullptr), Kind::invalidSHA256},
      {offer("pkg_sha256", "12", true), Kind::malformedJSON},
      {"[1]", Kind::malformedJSON},
      {"{", Kind::malformedJSON},
      {offer("min_macos_version", "14"), std::nullopt},
      {offer("min_macos_version", "14.2"), std::nullopt},
      {offer("min_macos_version", "13.6.1.0"), std::nullopt},
      {offer("min_macos_version", ""), Kind::invalidMinMacOSVersion},
      {offer("min_macos_version", "14."), Kind::invalidMinMacOSVersion},
      {offer("min_macos_version", ".14"), Kind::invalidMinMacOSVersion},
      {offer("min_macos_version", "14..1"), Kind::invalidMinMacOSVersion},
      {offer("min_macos_version", "+14"), Kind::invalidMinMacOSVersion},
      {offer("min_macos_version", "14.-1"), Kind::invalidMinMacOSVersion},
      {offer("min_macos_version", "v14"), Kind::invalidMinMacOSVersion},
      {offer("min_macos_version", "14 "), Kind::invalidMinMacOSVersion},
      {offer("min_macos_version", "99999999999999999999"), Kind::invalidMinMacOSVersion},
      {offer("team_id", "q8md4t7hxn"), Kind::invalidTeamID},
      {offer("team_id", nullptr), Kind::invalidTeamID},
      // The earliest failing step decides.
      {offer("team_id", "X").insert(1, "\"pkg_sha256\":\"bad\","), Kind::invalidSHA256},
  };
  // The JSON is printed with a failure because the rows have no names. The last row holds
  // pkg_sha256 twice, the bad one first, and a bad team_id as well, yet it is the digest's error
  // that is expected.
  for (const Row& row : rows) EXPECT_EQ(errorOf(row.json), row.expected) << row.json;
}

class SnoozeStoreTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  // Members are built in this order and destroyed in reverse, so the directory exists before the
  // preferences file in it and the store goes before both. Keep store_ last.
  PreferencesStore prefs_{dir_ / "prefs.json"};
  double now_ = 1000.0;
  // The clock reads now_ at each call, so a test moves time on by assigning to now_.
  UpdateSnoozeStore store_{prefs_, [this] { return now_; }};
};

TEST_F(SnoozeStoreTest, SnoozesReplaceAndPrune) {
  // The last argument is in hours. Zero hours ends the snooze at 1000, the current time, and a
  // snooze no longer holds at its end.
  store_.snooze("A", "2.0", 0);
  EXPECT_FALSE(store_.isSnoozedOrSkipped("A", now_));  // already over
  store_.snooze("B", "2.0", 1);
  store_.snooze("C", "2.0", 0);
  // This is past C's end at 1000 but before B's at 1000 + 3600 = 4600, so the next write has one
  // entry to drop and one to keep.
  now_ = 2000;
  store_.snooze("A", "2.0", 24);
  // The same id again replaces the 24-hour entry: the end becomes 2000 + 172800 = 174800, and A is
  // listed once.
  store_.snooze("A", "2.0", 48);
  // C expired and pruned, B kept, one A with the later end.
  EXPECT_EQ(store_.snoozedEntries(), (std::vector<SnoozeEntry>{{"B", "2.0", 4600.0}, {"A", "2.0", 2000 + 48 * 3600.0}}));
  // The end is exclusive: a second before it A is still snoozed, and at it no longer. The id is
  // matched with its case, so "a" is not found.
  EXPECT_TRUE(store_.isSnoozedOrSkipped("A", 2000 + 48 * 3600.0 - 1));
  EXPECT_FALSE(store_.isSnoozedOrSkipped("A", 2000 + 48 * 3600.0));
  EXPECT_FALSE(store_.isSnoozedOrSkipped("a", 2000));

  // Another store over the same preferences sees the same answers.
  UpdateSnoozeStore other(prefs_);
  // This store is given no clock, but the question carries its own time, 2000, which lies before
  // B's end at 4600.
  EXPECT_TRUE(other.isSnoozedOrSkipped("B", 2000));
}

TEST_F(SnoozeStoreTest, SkipAndClearCoverBothLists) {
  // This snooze is over as soon as it is made, so the answer below can come only from the skip.
  store_.snooze("A", "2.0", 0);
  store_.skip("A", "2.0");
  EXPECT_TRUE(store_.isSnoozedOrSkipped("A", now_));
  // Skipping leaves the snooze list alone, and the expired entry stays listed because no later
  // snooze has pruned it.
  EXPECT_EQ(store_.snoozedEntries().size(), 1u);
  store_.clear("A");
  EXPECT_TRUE(store_.snoozedEntries().empty());
  EXPECT_TRUE(store_.skippedEntries().empty());
  EXPECT_FALSE(store_.isSnoozedOrSkipped("A", now_));
}

TEST_F(SnoozeStoreTest, CleanupAfterInstallKeepsOnlyNewerVersions) {
  // The ids differ by prefix so the two lists share none, and 24 hours keeps the snoozes from
  // expiring: only the version can remove an entry.
  for (const char* v : {"2.0.1", "2.1", "2.0.0", "2.0", "1.9"}) {
    store_.skip(std::string("s") + v, v);
    store_.snooze(std::string("z") + v, v, 24);
  }
  store_.cleanupAfterInstall("2.0.0");
  std::vector<std::string> left;
  for (const auto& e : store_.skippedEntries()) left.push_back(e.version);
  for (const auto& e : store_.snoozedEntries()) left.push_back(e.version);
  // Skipped entries come first, then snoozed ones, each in the order they were added. "2.0" goes
  // along with "2.0.0", the installed version, and 2.0.1 stays as newer.
  EXPECT_EQ(left, (std::vector<std::string>{"2.0.1", "2.1", "2.0.1", "2.1"}));
}

TEST_F(SnoozeStoreTest, GarbageReadsEmptyAndIsReplaced) {
  prefs_.setText(UpdateSnoozeStore::kSkippedKey, "not json");
  // This one is valid JSON, but its entry has only an id, without a version or an end.
  prefs_.setText(UpdateSnoozeStore::kSnoozedKey, R"([{"sha256":"A"}])");
  EXPECT_FALSE(store_.isSnoozedOrSkipped("A", now_));
  store_.skip("B", "2.0");
  store_.snooze("C", "2.0", 1);
  // The whole text is compared, so nothing of the old content may remain and the key order is
  // fixed.
  EXPECT_EQ(prefs_.text(UpdateSnoozeStore::kSkippedKey), R"([{"sha256":"B","version":"2.0"}])");
  EXPECT_EQ(store_.snoozedEntries(), (std::vector<SnoozeEntry>{{"C", "2.0", 4600.0}}));
}

}  // namespace
}  // namespace vantorell::menu
