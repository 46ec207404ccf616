// Turns one filter event file into an event record, or rejects it.
#pragma once

#include <string>
#include <string_view>

#include "daemon/store/event_record.h"

namespace vantorell::netfilter {

// On success fills `record` (timestamp = now, UTC) and returns true; on
// failure leaves it and sets `error` to "invalid JSON object", "missing
// event_type" or "missing or empty sysext_event_uuid".
bool ParseNetfilterJson(std::string_view body, EventRecord& record, std::string& error);

// The host-name test for remote_host: a plausible DNS name of a flow whose
// address is not loopback.
bool AcceptRemoteHost(std::string_view remote_ip, std::string_view host);

}  // namespace vantorell::netfilter
