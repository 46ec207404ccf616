// Records of the "list_pickable_processes" reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/JSONValue.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {

struct PickableProcess {
  std::string name;
  std::string exePath;
  bool aiLikely = false;
  bool alreadyTracked = false;
  std::string trackedKind;
  std::optional<std::string> trackedRoot;
  std::optional<int64_t> pid;
  std::optional<uint64_t> lastSeenNs;
  JSONValue selection;  // the daemon's opaque handle, passed back unchanged

  // "run:<pid>:<exePath>" for a running process,
  // "rec:<name>:<exePath>:<lastSeenNs or 0>" for a recently seen one.
  std::string id() const;

  static PickableProcess decode(const JsonNode& node);
  friend bool operator==(const PickableProcess&, const PickableProcess&) = default;
};

struct PickableProcessesResponse {
  bool ok = false;
  std::vector<PickableProcess> running;
  std::vector<PickableProcess> recent;
  bool truncated = false;  // the daemon left some out to keep its reply within the cap

  static PickableProcessesResponse decode(const JsonNode& node);
  friend bool operator==(const PickableProcessesResponse&, const PickableProcessesResponse&) = default;
};

}  // namespace vantorell::menu
