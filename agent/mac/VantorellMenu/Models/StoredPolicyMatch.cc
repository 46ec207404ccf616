#include "VantorellMenu/Models/StoredPolicyMatch.h"

namespace vantorell::menu {

bool SameStoredRules(const LocalPolicy& a, const LocalPolicy& b) {
  // Copies of one read share their identities and version: no copy needed.
  if (a == b) return true;
  if (a.networkRules.size() != b.networkRules.size()) return false;
  LocalPolicy other = b;
  other.version = a.version;
  for (size_t i = 0; i < other.networkRules.size(); ++i) {
    const std::vector<Destination>& mine = a.networkRules[i].destinations;
    std::vector<Destination>& theirs = other.networkRules[i].destinations;
    if (mine.size() != theirs.size()) return false;
    for (size_t j = 0; j < theirs.size(); ++j) theirs[j].id = mine[j].id;
  }
  return a == other;
}

}  // namespace vantorell::menu
