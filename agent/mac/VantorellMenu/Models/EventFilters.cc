/*
 * Turns the chosen filters into labels, into optional query arguments, where nullopt means no
 * restriction, and into a local test on events already loaded. The query arguments and the local
 * test repeat the same prefixes and share CutoffSeconds, so a change to one form has to be made in
 * the other or the two disagree.
 */
#include "VantorellMenu/Models/EventFilters.h"

#include "VantorellMenu/Utilities/EventTimeFormat.h"
#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {

std::string_view RawValue(SourceFilter f) {
  switch (f) {
    case SourceFilter::all: return "All";
    case SourceFilter::org: return "Org";
    case SourceFilter::local: return "Local";
  }
  return "All";
}

std::string_view RawValue(ActionFilter f) { return f == ActionFilter::denied ? "Denied" : "All"; }

std::string_view RawValue(RangeFilter f) {
  switch (f) {
    case RangeFilter::lastHour: return "Last hour";
    case RangeFilter::last24h: return "Last 24h";
    case RangeFilter::last7days: return "Last 7 days";
    case RangeFilter::all: return "All";
  }
  return "All";
}

std::optional<double> CutoffSeconds(RangeFilter f) {
  switch (f) {
    case RangeFilter::lastHour: return 3600;
    case RangeFilter::last24h: return 86400;
    case RangeFilter::last7days: return 604800;
    case RangeFilter::all: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> EventFilterState::actionArg() const {
  if (action == ActionFilter::denied) return "denied";
  return std::nullopt;
}

std::optional<std::string> EventFilterState::searchArg() const {
  if (search.empty()) return std::nullopt;
  return search;
}

std::optional<std::string> EventFilterState::sourceArg() const {
  if (source == SourceFilter::org) return "org_";
  if (source == SourceFilter::local) return "local_";
  return std::nullopt;
}

std::optional<std::string> EventFilterState::sinceArg(int64_t nowUnix) const {
  std::optional<double> cutoff = CutoffSeconds(range);
  if (!cutoff) return std::nullopt;
  // The cutoffs are whole seconds, so the cast loses nothing: with nowUnix 1000000, the last hour
  // starts at 996400.
  return FormatEventTimestamp(nowUnix - static_cast<int64_t>(*cutoff));
}

bool EventFilterState::matches(const AgentEvent& e, int64_t nowUnix) const {
  if (!search.empty()) {
    // Both sides are lowercased, so case does not matter, and one field containing the text is
    // enough.
    std::string needle = FullLowercase(search);
    bool found = false;
    for (const std::string* field : {&e.parentPath, &e.targetPath, &e.matchedRuleID, &e.eventType, &e.remoteHost}) {
      if (FullLowercase(*field).find(needle) != std::string::npos) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // Searching back from position 0 tests the prefix alone: "org_a" passes, "my_org_a" does not.
  if (source == SourceFilter::org && e.source.rfind("org_", 0) != 0) return false;
  if (source == SourceFilter::local && e.source.rfind("local_", 0) != 0) return false;
  if (action == ActionFilter::denied && !IsDenial(e.action)) return false;
  if (std::optional<double> cutoff = CutoffSeconds(range)) {
    std::optional<int64_t> at = ParseEventTimestamp(e.timestamp);
    // An unreadable timestamp fails every bounded range. An age equal to the cutoff still passes
    // (3600 for the last hour, not 3601), as does an event dated after nowUnix, whose age is
    // negative.
    if (!at || static_cast<double>(nowUnix - *at) > *cutoff) return false;
  }
  return true;
}

}  // namespace vantorell::menu
