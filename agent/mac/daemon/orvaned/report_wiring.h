// The daemon's upload pass: the store's report cycle over the event database,
// uploading through the daemon's management-server client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "daemon/core/base/report_settings.h"

class DidizodeConfig;

namespace vantorell {

class PolicySync;

using ReportPass = std::function<int(PolicySync&, const std::string&, const ReportSettings&, int64_t)>;

// `store` must outlive the daemon object (the bundle owns it).
ReportPass MakeReportPass(DidizodeConfig& store);

}  // namespace vantorell
