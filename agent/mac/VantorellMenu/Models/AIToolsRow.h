// One row of the AI-tools list: a built-in tool the daemon knows by itself
// (vendor) or a tool the user added to the local policy (user), with its
// switch and its live session count. Both functions are pure and run again
// on every drawing of the list.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/WatchAppListClient.h"
#include "VantorellMenu/Models/BundledAgent.h"
#include "VantorellMenu/Models/LocalAgent.h"

namespace vantorell::menu {

struct AIToolsRow {
  enum class Origin { vendor, user };
  struct Grouped {
    std::vector<AIToolsRow> vendor;
    std::vector<AIToolsRow> user;
    friend bool operator==(const Grouped&, const Grouped&) = default;
  };
  // Lower-cased tool name to its number of live sessions.
  using SessionCounts = std::map<std::string, int64_t>;

  std::string name;
  std::string title;
  Origin origin = Origin::vendor;
  bool enabled = true;
  int64_t sessions = 0;
  std::optional<std::string> teamID;
  std::optional<std::string> signingID;
  // False while the daemon's list of watched processes was never read (or
  // is not given): `sessions` then means nothing, never "none running".
  bool sessionsKnown = true;
  // True while the daemon's list was cut short: `sessions` is then a least
  // count, and none listed does not mean none running.
  bool sessionsCut = false;

  // "v:" or "u:" and the lower-cased name.
  std::string id() const;
  bool isVendor() const { return origin == Origin::vendor; }
  // None below 1, "1 session", "<n> sessions"; "sessions not known yet"
  // while they are not known; from a cut list "at least 1 session", "at
  // least <n> sessions" or "sessions not all listed".
  std::optional<std::string> sessionsLabel() const;

  // Vendor rows for every registry entry (a policy agent of the same name
  // only switches it), user rows for the policy's other agents (the last of
  // one name wins; a disabled one without identity is dropped); each group
  // sorted by title for the user's locale, letter case ignored, then by key.
  static Grouped build(const std::vector<BundledAgent>& bundled, const std::vector<LocalAgent>& agents,
                       const SessionCounts& sessionCounts);
  // Sessions (distinct roots still listed) per lower-cased tool name.
  static SessionCounts sessionCounts(const std::vector<WatchAppEntry>& entries);
  // Every row of both groups with its sessions not known.
  static void markSessionsNotKnown(Grouped& groups);
  // Every row of both groups counted from a list cut short.
  static void markSessionsCut(Grouped& groups);

  friend bool operator==(const AIToolsRow&, const AIToolsRow&) = default;
};

}  // namespace vantorell::menu
