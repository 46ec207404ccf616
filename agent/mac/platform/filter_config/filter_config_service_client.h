// Client side of the filter configuration service: the configuration folder
// is root's, so the application hands each save to the service over its
// UNIX socket (one request line and one reply line per connection).
//
//   request: an encoded FilterConfigurationSave
//   reply:   {"ok":true} or {"ok":false,"error":TEXT}
#pragma once

#include <string>

#include "platform/filter_config/filter_configuration_save.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::mac {

// "/var/run/vantorell/filter-config.sock" under VANTORELL_ROOT.
std::string DefaultFilterConfigServiceSocketPath();

// The largest request the service reads: one save whose vendor value is the
// largest compiled network state, base64-encoded, and the save's other
// fields (names, flags, the JSON around them) within the reserve.
inline constexpr size_t kFilterConfigSaveReserve = 65536;
inline constexpr size_t kMaxFilterConfigRequestBytes =
    4 * ((orvane::protocol::kMaxNetworkStateBytes + 2) / 3) + kFilterConfigSaveReserve;

// Sends `save` and waits (at most `timeout_ms`) for the answer. False with
// `error`: the service's refusal or failure as it said it, or why it could
// not be reached.
bool SaveThroughFilterConfigService(const std::string& socket_path, const FilterConfigurationSave& save,
                                    std::string* error, int timeout_ms = 10000);

}  // namespace vantorell::mac
