// The edits of the local policy's agents list behind the AI-tools views,
// as pure functions of the list: names match whatever their letter case.
// Each returns the edited list, or nothing when no entry has that name (the
// caller then opens no draft).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/LocalAgent.h"

namespace vantorell::menu {

using AgentList = std::vector<LocalAgent>;

struct LocalAgentEdits {
  // What `later` changes of `earlier`, by name whatever its letter case (the
  // first entry of a name counts): tools added, removed, and changed (switched
  // on or off, renamed, identity).
  struct Changes {
    int64_t added = 0;
    int64_t removed = 0;
    int64_t changed = 0;
    int64_t total() const { return added + removed + changed; }
  };
  static Changes changes(const AgentList& earlier, const AgentList& later);

  static bool namesMatch(std::string_view a, std::string_view b);
  static bool contains(const AgentList& agents, std::string_view name);

  // The stub that switches a built-in tool off: its name and enabled false
  // only, the one local form the daemon accepts for a built-in name.
  static LocalAgent switchedOffStub(std::string_view name);

  // Every entry of the name removed; when switching off, the stub appended
  // last. Never fails: switching back on with no entry changes nothing.
  static AgentList withVendorTracking(const AgentList& agents, std::string_view name, bool enabled);
  static std::optional<AgentList> withUserAgentEnabled(const AgentList& agents, std::string_view name, bool enabled);
  static std::optional<AgentList> without(const AgentList& agents, std::string_view name);
  // The new display name trimmed of white space and line breaks; a blank one
  // clears it.
  static std::optional<AgentList> renamed(const AgentList& agents, std::string_view name,
                                          const std::optional<std::string>& displayName);
};

}  // namespace vantorell::menu
