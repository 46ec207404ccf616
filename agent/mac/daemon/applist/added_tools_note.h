// The AI tools a saved policy added, kept as a note in the event store so
// that a start whose policy file and admitted copy both fail to read still
// knows them: the lockdown or the starter's denies that stand in then watch
// those tools as well as the built-in ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/applist/local_policy.h"

namespace vantorell::applist {

// The note of `policy`'s tools: its enabled `agents` rows that pass the
// bundled-name check, as a policy document holding only them. A row that
// switches a tool off is left out: standing in, it could only open what the
// lost rules closed.
std::string AddedToolsNoteText(const PolicyDocument& policy);

// The rows of a note. False with `why` when it does not read.
bool ReadAddedToolsNote(std::string_view text, std::vector<AppListEntry>& out, std::string& why);

// Appends to `agents` the rows of `noted` whose name none of them has.
void AddNotedTools(std::vector<AppListEntry>& agents, const std::vector<AppListEntry>& noted);

}  // namespace vantorell::applist
