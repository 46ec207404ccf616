// The 22-key JSON object of a stored event towards local clients (event
// pages and the live tail). Every key always present, never null.
#pragma once

#include <string>

#include "daemon/store/event_record.h"
#include "shared/json/json_text.h"

// Appends the row object to an open writer.
void WriteEventRowJson(vantorell::json::JsonWriter& writer, const EventRecord& event);
// The row object alone, compact, without a trailing newline.
std::string EventRowJson(const EventRecord& event);
