// Bodies of the event report: as many leading events as fit into a byte cap
// (the first always goes), argument chains redacted, device-only fields left
// out. Every body is valid UTF-8 JSON.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/store/event_record.h"
#include "shared/json/json_text.h"

inline constexpr uint64_t kReportBodyMaxBytes = 1572864;

// Appends one event's upload object to an open writer.
void WriteEventObject(vantorell::json::JsonWriter& writer, const EventRecord& event);

std::string SerializeEventBatchLimited(const char* device_uid, const EventRecord* events,
                                       int32_t count, uint64_t max_bytes, int32_t* included);
