/*
 * Builds the text of both exports in memory; writing it to disk is left to the caller. The CSV
 * picks six fields and escapes the text ones, while the JSON re-parses each event's own toJson
 * output, so its fields follow that method.
 */
#include "VantorellMenu/Models/EventsExport.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <ctime>

#include "VantorellMenu/Utilities/DateStamps.h"

namespace vantorell::menu {

std::string CsvEscape(std::string_view value) {
  if (value.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    // An inner quote is written twice: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string EventsCsv(const std::vector<AgentEvent>& events) {
  std::string out = "timestamp,process,path,action,source,rule_id\n";
  // With no events, the header is followed by one empty line.
  if (events.empty()) out += '\n';
  for (const AgentEvent& e : events) {
    out += CsvEscape(e.timestamp) + ',' + CsvEscape(e.parentPath) + ',' + CsvEscape(e.targetPath) + ',' +
           CsvEscape(e.action) + ',' + CsvEscape(e.source) + ',' + std::to_string(e.ruleID) + '\n';
  }
  return out;
}

std::string EventsJson(const std::vector<AgentEvent>& events) {
  rapidjson::Document doc(rapidjson::kArrayType);
  auto& alloc = doc.GetAllocator();
  for (const AgentEvent& e : events) {
    rapidjson::Document row;
    std::string text = e.toJson();
    row.Parse(text.data(), text.size());
    // Sorted keys, as a reader diffing two exports expects.
    std::vector<std::pair<std::string, rapidjson::Value>> members;
    for (auto& m : row.GetObject()) {
      // The value is deep-copied into the outer document's allocator, because `row` and its memory
      // are gone at the end of this pass while `doc` is written after the loop.
      members.emplace_back(std::string(m.name.GetString(), m.name.GetStringLength()),
                           rapidjson::Value(m.value, alloc));
    }
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rapidjson::Value obj(rapidjson::kObjectType);
    // The key is copied too, as `members` dies with the pass.
    for (auto& [k, v] : members) obj.AddMember(rapidjson::Value(k.c_str(), alloc), v, alloc);
    doc.PushBack(obj, alloc);
  }
  rapidjson::StringBuffer buf;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
  w.SetIndent(' ', 2);
  doc.Accept(w);
  return std::string(buf.GetString(), buf.GetSize());
}

std::string EventsJsonFileName(std::time_t now) { return "orvane-events-" + ExportDateStamp(now) + ".json"; }

}  // namespace vantorell::menu
