// The events view's filters: what each asks the daemon for, and the same
// test applied to events already loaded (live events, and the rows shown).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VantorellMenu/Models/AgentEvent.h"

namespace vantorell::menu {

enum class SourceFilter { all, org, local };
enum class ActionFilter { all, denied };
enum class RangeFilter { lastHour, last24h, last7days, all };

inline constexpr std::array<ActionFilter, 2> kAllActionFilters = {ActionFilter::all, ActionFilter::denied};
inline constexpr std::array<RangeFilter, 4> kAllRangeFilters = {RangeFilter::lastHour, RangeFilter::last24h,
                                                                RangeFilter::last7days, RangeFilter::all};

// The labels ("All", "Org", "Local"; "All", "Denied"; "Last hour", …).
std::string_view RawValue(SourceFilter f);
std::string_view RawValue(ActionFilter f);
std::string_view RawValue(RangeFilter f);
std::optional<double> CutoffSeconds(RangeFilter f);

struct EventFilterState {
  std::string search;
  SourceFilter source = SourceFilter::all;
  ActionFilter action = ActionFilter::all;
  RangeFilter range = RangeFilter::last24h;
  friend bool operator==(const EventFilterState&, const EventFilterState&) = default;

  // Arguments of get_events (none where the filter asks for nothing).
  std::optional<std::string> actionArg() const;
  std::optional<std::string> searchArg() const;
  std::optional<std::string> sourceArg() const;
  std::optional<std::string> sinceArg(int64_t nowUnix) const;

  // The same four tests on a loaded event at `nowUnix`.
  bool matches(const AgentEvent& e, int64_t nowUnix) const;
};

inline bool IsDenial(std::string_view action) { return action == "deny" || action == "denied"; }

}  // namespace vantorell::menu
