// The two export forms of the events on screen: CSV (one line per event,
// every text column escaped) and a JSON array of the daemon's 22-key rows.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/AgentEvent.h"

namespace vantorell::menu {

inline constexpr std::string_view kEventsCsvFileName = "orvane-events.csv";

// Quoted (inner quotes doubled) when it holds a comma, a quote, a line feed
// or a carriage return; otherwise unchanged.
std::string CsvEscape(std::string_view value);
// Header "timestamp,process,path,action,source,rule_id", a line per event,
// a line feed after each line.
std::string EventsCsv(const std::vector<AgentEvent>& events);
// Pretty-printed array of objects with sorted keys.
std::string EventsJson(const std::vector<AgentEvent>& events);
// "orvane-events-YYYY-MM-DD.json" for today in the local time zone.
std::string EventsJsonFileName(std::time_t now);

}  // namespace vantorell::menu
