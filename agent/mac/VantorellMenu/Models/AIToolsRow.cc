/*
 * Builds the vendor and user groups of rows from the bundled list, the local agents and the live
 * session counts. Names are compared through one lower-case key, which ties together switches,
 * counts, duplicates and row ids, so new lookups must use it too. The mark functions run on groups
 * already built and flag counts that are unknown or incomplete, which sessionsLabel then words
 * differently.
 */
#include "VantorellMenu/Models/AIToolsRow.h"

#include <algorithm>
#include <set>

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {
namespace {

std::string Key(const std::string& name) { return UnicodeLowercase(name); }

int64_t CountFor(const AIToolsRow::SessionCounts& counts, const std::string& key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

void SortRows(std::vector<AIToolsRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const AIToolsRow& a, const AIToolsRow& b) {
    int byTitle = LocaleCompareIgnoringCase(a.title, b.title);
    if (byTitle != 0) return byTitle < 0;
    // Titles that differ only in case tie above, so the key settles their order.
    return Key(a.name) < Key(b.name);
  });
}

}  // namespace

std::string AIToolsRow::id() const { return (isVendor() ? "v:" : "u:") + Key(name); }

// Unknown wins over cut, and cut wins over the count. A cut list with 0 found says "sessions not
// all listed", because the zero proves nothing, and with 2 it says "at least 2 sessions". An uncut
// 0 gives no label.
std::optional<std::string> AIToolsRow::sessionsLabel() const {
  if (!sessionsKnown) return std::string("sessions not known yet");
  if (sessionsCut) {
    if (sessions < 1) return std::string("sessions not all listed");
    return "at least " + std::to_string(sessions) + (sessions == 1 ? " session" : " sessions");
  }
  if (sessions < 1) return std::nullopt;
  if (sessions == 1) return std::string("1 session");
  return std::to_string(sessions) + " sessions";
}

AIToolsRow::Grouped AIToolsRow::build(const std::vector<BundledAgent>& bundled, const std::vector<LocalAgent>& agents,
                                      const SessionCounts& sessionCounts) {
  std::map<std::string, bool> switches;
  for (const LocalAgent& agent : agents) switches[Key(agent.name)] = agent.enabled;

  Grouped out;
  std::set<std::string> vendorKeys;
  for (const BundledAgent& entry : bundled) {
    const std::string key = Key(entry.name);
    vendorKeys.insert(key);
    auto sw = switches.find(key);
    // A bundled tool with no local entry counts as switched on.
    out.vendor.push_back({entry.name, entry.displayName, Origin::vendor, sw == switches.end() || sw->second,
                          CountFor(sessionCounts, key), std::nullopt, std::nullopt});
  }

  std::set<std::string> taken;
  // Walked backwards so that the last agent with a given key supplies the row, in line with
  // switches, where later entries overwrite earlier ones. Names already in the vendor group are
  // left out, as their switch was applied there.
  for (auto it = agents.rbegin(); it != agents.rend(); ++it) {
    const std::string key = Key(it->name);
    if (vendorKeys.count(key) || (!it->macos && !it->enabled) || taken.count(key)) continue;
    taken.insert(key);
    AIToolsRow row{it->name, it->displayName.value_or(it->name), Origin::user, it->enabled, CountFor(sessionCounts, key),
                   std::nullopt, std::nullopt};
    if (it->macos) {
      row.teamID = it->macos->teamId;
      row.signingID = it->macos->signingId;
    }
    out.user.push_back(std::move(row));
  }
  SortRows(out.vendor);
  SortRows(out.user);
  return out;
}

AIToolsRow::SessionCounts AIToolsRow::sessionCounts(const std::vector<WatchAppEntry>& entries) {
  SessionCounts counts;
  // The keys form a set, so each session counts once however many processes it has. Spellings that
  // differ in case are added up: two sessions of "Foo" and one of "foo" give 3.
  for (const WatchGroupKey& key : WatchAppEntry::liveSessionKeys(entries)) ++counts[Key(key.agent)];
  return counts;
}

void AIToolsRow::markSessionsNotKnown(Grouped& groups) {
  for (std::vector<AIToolsRow>* rows : {&groups.vendor, &groups.user}) {
    for (AIToolsRow& row : *rows) row.sessionsKnown = false;
  }
}

void AIToolsRow::markSessionsCut(Grouped& groups) {
  for (std::vector<AIToolsRow>* rows : {&groups.vendor, &groups.user}) {
    for (AIToolsRow& row : *rows) row.sessionsCut = true;
  }
}

}  // namespace vantorell::menu
