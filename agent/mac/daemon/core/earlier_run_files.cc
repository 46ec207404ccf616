#include "daemon/core/earlier_run_files.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace vantorell {

namespace {

// Kept files, each with its previous copy or journal beside it.
constexpr std::string_view kKeptNames[] = {
    "event_store_failures.json",    // the count of events not stored
    "event_store_notes_in_memory",  // a run that kept its notes in memory
    "resolved_addresses.json",      // the addresses of denied hosts
    "break_glass_open.json",        // a pause that was running
    "rule_library.json",            // the rule library's state
    "watched_processes.",           // the watched list and its journal
    "applist_local_policy.json.admitted",
};

// What a file that did not read, or a damaged database, is set aside as.
constexpr std::string_view kSetAsideTags[] = {".unreadable-", ".unusable-", ".damaged-", ".changed-",
                                              ".too-large-"};

bool WrittenByARun(std::string_view name) {
  if (name.find(".tmp.") != std::string_view::npos) return false;  // a cut write, removed at start
  for (std::string_view kept : kKeptNames) {
    if (name.substr(0, kept.size()) == kept) return true;
  }
  for (std::string_view tag : kSetAsideTags) {
    if (name.find(tag) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> FilesOnlyARunWrites(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (WrittenByARun(it->path().filename().string())) found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace vantorell
