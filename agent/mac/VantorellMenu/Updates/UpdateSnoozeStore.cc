/*
 * Keeps the user's snoozes and skips as two JSON arrays in the preferences and answers whether a
 * package hash is held back at a given moment. Every change goes through read(), an edit of the
 * resulting vector, and write(), which replaces the whole list under its key. A change made by
 * someone else between those two steps would therefore be overwritten. The two lists are
 * independent: a hash may stand in both, and then the skip decides.
 */
#include "VantorellMenu/Updates/UpdateSnoozeStore.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>

#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Updates/SemverCompare.h"

namespace vantorell::menu {
namespace {

constexpr double kUnixToReferenceDate = 978'307'200.0;  // 2001-01-01 UTC

}  // namespace

// An empty `now` falls back to the wall clock. The store keeps only a reference to the
// preferences, so they must outlive it.
UpdateSnoozeStore::UpdateSnoozeStore(PreferencesStore& defaults, std::function<double()> now)
    : defaults_(defaults), now_(now ? std::move(now) : std::function<double()>(wallClockSince2001)) {}

double UpdateSnoozeStore::wallClockSince2001() {
  using namespace std::chrono;
  // Shifts Unix time to the 2001 scale that stored dates use: Unix second 978307260 becomes 60.
  return duration<double>(system_clock::now().time_since_epoch()).count() - kUnixToReferenceDate;
}

std::vector<SnoozeEntry> UpdateSnoozeStore::read(std::string_view key) const {
  // Anything that is not such an array reads as empty; the next write of the
  // list replaces it.
  std::optional<std::string> stored = defaults_.text(key);
  if (!stored) return {};
  rapidjson::Document doc;
  doc.Parse(stored->data(), stored->size());
  if (doc.HasParseError() || !doc.IsArray()) return {};
  std::vector<SnoozeEntry> entries;
  for (const auto& item : doc.GetArray()) {
    // One bad element empties the whole result, including the good entries already collected.
    if (!item.IsObject()) return {};
    auto sha = item.FindMember("sha256");
    auto version = item.FindMember("version");
    if (sha == item.MemberEnd() || !sha->value.IsString() || version == item.MemberEnd() ||
        !version->value.IsString())
      return {};
    SnoozeEntry entry{sha->value.GetString(), version->value.GetString(), std::nullopt};
    // A missing date is accepted, since skips are stored without one; a date that is present must
    // be a number.
    if (auto until = item.FindMember("snoozedUntil"); until != item.MemberEnd()) {
      if (!until->value.IsNumber()) return {};
      entry.snoozedUntil = until->value.GetDouble();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void UpdateSnoozeStore::write(std::string_view key, const std::vector<SnoozeEntry>& entries) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  for (const SnoozeEntry& e : entries) {
    writer.StartObject();
    writer.Key("sha256");
    writer.String(e.sha256.data(), static_cast<rapidjson::SizeType>(e.sha256.size()));
    writer.Key("version");
    writer.String(e.version.data(), static_cast<rapidjson::SizeType>(e.version.size()));
    if (e.snoozedUntil) {
      writer.Key("snoozedUntil");
      writer.Double(*e.snoozedUntil);
    }
    writer.EndObject();
  }
  if (!writer.EndArray() || !writer.IsComplete()) return;  // e.g. a non-finite date: keep what is stored
  defaults_.setText(key, std::string_view(buffer.GetString(), buffer.GetSize()));
}

std::vector<SnoozeEntry> UpdateSnoozeStore::snoozedEntries() const { return read(kSnoozedKey); }
std::vector<SnoozeEntry> UpdateSnoozeStore::skippedEntries() const { return read(kSkippedKey); }

void UpdateSnoozeStore::snooze(const std::string& sha256, const std::string& version, double hours) {
  const double now = now_();
  std::vector<SnoozeEntry> kept;
  for (SnoozeEntry& e : snoozedEntries()) {
    // Drops the hash's earlier snooze, so the new end replaces it, and clears out other snoozes
    // that have run out. Entries without a date stay.
    if (e.sha256 != sha256 && (!e.snoozedUntil || *e.snoozedUntil > now)) kept.push_back(std::move(e));
  }
  // With now at 1000 and 24 hours the snooze ends at 1000 + 86400 = 87400.
  kept.push_back({sha256, version, now + hours * 3600.0});
  write(kSnoozedKey, kept);
}

void UpdateSnoozeStore::skip(const std::string& sha256, const std::string& version) {
  std::vector<SnoozeEntry> skipped = skippedEntries();
  // Removing the old entry first keeps one entry per hash, carrying the version given last.
  std::erase_if(skipped, [&](const SnoozeEntry& e) { return e.sha256 == sha256; });
  skipped.push_back({sha256, version, std::nullopt});
  write(kSkippedKey, skipped);
}

void UpdateSnoozeStore::clear(const std::string& sha256) {
  std::vector<SnoozeEntry> snoozed = snoozedEntries();
  std::vector<SnoozeEntry> skipped = skippedEntries();
  auto same = [&](const SnoozeEntry& e) { return e.sha256 == sha256; };
  std::erase_if(snoozed, same);
  std::erase_if(skipped, same);
  write(kSnoozedKey, snoozed);
  write(kSkippedKey, skipped);
}

void UpdateSnoozeStore::cleanupAfterInstall(const std::string& justInstalled) {
  std::vector<SnoozeEntry> snoozed = snoozedEntries();
  std::vector<SnoozeEntry> skipped = skippedEntries();
  // After installing 1.4.0, answers for 1.3.9 and 1.4.0 go and one for 1.5.0 stays.
  auto notNewer = [&](const SnoozeEntry& e) { return semverCompare(e.version, justInstalled) <= 0; };
  std::erase_if(snoozed, notNewer);
  std::erase_if(skipped, notNewer);
  write(kSnoozedKey, snoozed);
  write(kSkippedKey, skipped);
}

// Compares against the caller's `now`, not the store's clock, so the argument must be on the 2001
// scale too. Skips are looked at first because they have no end.
bool UpdateSnoozeStore::isSnoozedOrSkipped(const std::string& sha256, double now) const {
  for (const SnoozeEntry& e : skippedEntries())
    if (e.sha256 == sha256) return true;
  for (const SnoozeEntry& e : snoozedEntries()) {
    if (e.sha256 != sha256) continue;
    // The first entry with this hash decides. A snooze ending exactly at `now` is over, and one
    // without a date holds nothing back.
    return e.snoozedUntil && *e.snoozedUntil > now;
  }
  return false;
}

}  // namespace vantorell::menu
