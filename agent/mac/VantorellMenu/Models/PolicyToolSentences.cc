/*
 * Assembles three sentences from fixed text and decimal numbers, with no shared state. Only a
 * count of exactly 1 takes the singular, so 0 reads "0 changes". Versions are printed in the order
 * given without being compared, and no value, 0 included, makes a function return an empty text.
 */
#include "VantorellMenu/Models/PolicyToolSentences.h"

namespace vantorell::menu {

std::string ExternalChangeMessage(const ExternalChangeAdvisory& a) {
  std::string unit = a.liveChangeCount == 1 ? "change" : "changes";
  return "Saved policy changed externally \u2014 v" + std::to_string(a.baselineVersion) + " \u2192 v" +
         std::to_string(a.liveVersion) + " (" + std::to_string(a.liveChangeCount) + " " + unit +
         "). Choose Keep editing to save your edits in its place.";
}

std::string LiveChangesSubtitle(int64_t baselineVersion, int64_t liveVersion) {
  return "v" + std::to_string(baselineVersion) + " \u2192 v" + std::to_string(liveVersion) +
         ". Choose Keep editing to save your draft in its place.";
}

std::string TemplateDraftNotice(int64_t pendingChanges) {
  return "You have " + std::to_string(pendingChanges) + " unsaved " + (pendingChanges == 1 ? "change" : "changes") +
         " in your draft. Template rules will be added to it; your existing rules are preserved.";
}

}  // namespace vantorell::menu
