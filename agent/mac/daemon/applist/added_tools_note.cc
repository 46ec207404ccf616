/*
 * Turns the enabled agent rows of a policy into text in the local policy format, reads them back
 * and merges them into another list, with ValidatedLocalAgents filtering the rows in both
 * directions.
 */
#include "daemon/applist/added_tools_note.h"

#include <algorithm>

#include "daemon/applist/init_app_list.h"
#include "daemon/applist/local_policy_store.h"

namespace vantorell::applist {

std::string AddedToolsNoteText(const PolicyDocument& policy) {
  PolicyDocument note;
  for (AppListEntry& agent : ValidatedLocalAgents(policy, true)) {
    if (agent.enabled) note.agents.push_back(std::move(agent));
  }
  return LocalPolicyStore::Serialize(note);
}

bool ReadAddedToolsNote(std::string_view text, std::vector<AppListEntry>& out, std::string& why) {
  LocalPolicy note;
  if (text.empty()) {
    why = "the note is empty";
    return false;
  }
  if (std::string error; !LocalPolicyStore::Deserialize(text, note, error)) {
    why = "the note does not read: " + error;
    return false;
  }
  // Cleared only once the text has parsed, so a failed read leaves the caller's rows as they were.
  out.clear();
  for (AppListEntry& agent : ValidatedLocalAgents(note, false)) {
    if (agent.enabled) out.push_back(std::move(agent));
  }
  return true;
}

void AddNotedTools(std::vector<AppListEntry>& agents, const std::vector<AppListEntry>& noted) {
  for (const AppListEntry& tool : noted) {
    const bool there = std::any_of(agents.begin(), agents.end(),
                                   [&](const AppListEntry& agent) { return agent.name == tool.name; });
    // Names are compared exactly, case included. A row just appended counts for the next one, so
    // two noted rows with the same name add only one.
    if (!there) agents.push_back(tool);
  }
}

}  // namespace vantorell::applist
