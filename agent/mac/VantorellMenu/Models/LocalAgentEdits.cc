/*
 * Compares two agent lists and produces edited copies of one, leaving the caller's list untouched.
 * Edits find entries by lower-cased name; those that need an existing entry return nothing when
 * the search fails. The comparison indexes both lists by id and counts the differences between the
 * two indexes.
 */
#include "VantorellMenu/Models/LocalAgentEdits.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {
namespace {

AgentList::iterator FirstNamed(AgentList& agents, std::string_view name) {
  return std::find_if(agents.begin(), agents.end(),
                      [&](const LocalAgent& a) { return LocalAgentEdits::namesMatch(a.name, name); });
}

}  // namespace

namespace {

// What a tool entry says, as the daemon reads it: an identity with neither
// id is none, and a display name left blank is none.
LocalAgent Said(const LocalAgent& a) {
  LocalAgent s = a;
  if (s.macos && s.macos->teamId.empty() && s.macos->signingId.empty()) s.macos.reset();
  if (s.displayName && s.displayName->empty()) s.displayName.reset();
  return s;
}

}  // namespace

LocalAgentEdits::Changes LocalAgentEdits::changes(const AgentList& earlier, const AgentList& later) {
  std::unordered_map<std::string, const LocalAgent*> before;
  // emplace does not overwrite, so the first entry of an id stands and later duplicates are
  // ignored. The maps point into the two lists, which outlive them here.
  for (const LocalAgent& a : earlier) before.emplace(a.id(), &a);
  std::unordered_map<std::string, const LocalAgent*> after;
  for (const LocalAgent& a : later) after.emplace(a.id(), &a);
  Changes c;
  for (const auto& [id, agent] : after) {
    const auto was = before.find(id);
    if (was == before.end()) {
      // A new name gives a new id, so going from "foo" to "bar" counts as one added and one
      // removed. "foo" to "Foo" keeps the id but differs in the exact name, and counts as one
      // changed.
      ++c.added;
    } else if (!(Said(*was->second) == Said(*agent))) {
      ++c.changed;
    }
  }
  for (const auto& [id, agent] : before) {
    (void)agent;
    if (!after.count(id)) ++c.removed;
  }
  return c;
}

bool LocalAgentEdits::namesMatch(std::string_view a, std::string_view b) {
  return FullLowercase(a) == FullLowercase(b);
}

bool LocalAgentEdits::contains(const AgentList& agents, std::string_view name) {
  return std::any_of(agents.begin(), agents.end(), [&](const LocalAgent& a) { return namesMatch(a.name, name); });
}

LocalAgent LocalAgentEdits::switchedOffStub(std::string_view name) {
  LocalAgent stub;
  stub.name = std::string(name);
  stub.enabled = false;
  return stub;
}

AgentList LocalAgentEdits::withVendorTracking(const AgentList& agents, std::string_view name, bool enabled) {
  AgentList out;
  for (const LocalAgent& a : agents) {
    // Drops duplicates as well as the first match, so switching off twice still leaves a single
    // stub.
    if (!namesMatch(a.name, name)) out.push_back(a);
  }
  if (!enabled) out.push_back(switchedOffStub(name));
  return out;
}

std::optional<AgentList> LocalAgentEdits::withUserAgentEnabled(const AgentList& agents, std::string_view name,
                                                               bool enabled) {
  AgentList out = agents;
  auto it = FirstNamed(out, name);
  if (it == out.end()) return std::nullopt;
  // Touches the first match alone; later entries of the same name keep their flag.
  it->enabled = enabled;
  return out;
}

std::optional<AgentList> LocalAgentEdits::without(const AgentList& agents, std::string_view name) {
  if (!contains(agents, name)) return std::nullopt;
  // Passing true removes the entries without appending a stub.
  return withVendorTracking(agents, name, true);
}

std::optional<AgentList> LocalAgentEdits::renamed(const AgentList& agents, std::string_view name,
                                                  const std::optional<std::string>& displayName) {
  AgentList out = agents;
  auto it = FirstNamed(out, name);
  if (it == out.end()) return std::nullopt;
  std::string trimmed = displayName ? TrimmedWhitespace(*displayName) : std::string();
  // No name given and a name of white space both arrive here as an empty string, and both clear
  // the field.
  it->displayName = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
  return out;
}

}  // namespace vantorell::menu
