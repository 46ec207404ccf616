// The short label and one-line consequence shown beside each built-in
// protection of a sensitive location, keyed by the starter policy's rule id.
#pragma once

#include <optional>
#include <string>

namespace vantorell::menu::SensitiveCatalogInfo {

struct Entry {
  std::string label;
  std::string impact;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// None for an id the table lacks (the page then shows the id itself).
std::optional<Entry> entry(const std::string& ruleId);

}  // namespace vantorell::menu::SensitiveCatalogInfo
