// The 22-key JSON object of a stored event towards local clients (event
// pages and the live tail). Every key always present, never null.
#pragma once

#include <string>

#include "daemon/store/event_record.h"
#include "shared/json/json_text.h"

// Longest row the writer can produce: each of the 16 text values cut to
// kEventLongFieldMax bytes, a byte escaped to at most six, plus the keys and
// numbers.
inline constexpr size_t kEventRowJsonMax = 16 * 6 * kEventLongFieldMax + 1024;

// Appends the row object to an open writer.
void WriteEventRowJson(vantorell::json::JsonWriter& writer, const EventRecord& event);
// The row object alone, compact, without a trailing newline.
std::string EventRowJson(const EventRecord& event);
