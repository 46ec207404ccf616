// Fixed-format stamps for file names, in the machine's local time and
// independent of the user's language and region: "2026-03-07" for exports and
// "2026-03-07T09-05-41" (no colons) for the backup written before an import.
#pragma once

#include <ctime>
#include <string>

namespace vantorell::menu {

std::string ExportDateStamp(std::time_t when);
std::string BackupTimestamp(std::time_t when);

}  // namespace vantorell::menu
