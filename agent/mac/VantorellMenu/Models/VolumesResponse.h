// The daemon's volume table ("get_volumes"), as the policy editor's test
// simulator needs it to fold paths the way the daemon does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {

enum class VolumeKind { caseInsensitiveAPFS, caseSensitive, unknown };

struct VolumeMount {
  std::string mountPoint;
  VolumeKind kind = VolumeKind::unknown;
  static VolumeMount decode(const JsonNode& node);
  friend bool operator==(const VolumeMount&, const VolumeMount&) = default;
};

struct VolumesResponse {
  int64_t schemaVersion = 0;
  uint64_t generation = 0;
  std::vector<VolumeMount> mounts;
  std::optional<std::string> subtypeCheck;
  bool truncated = false;  // the daemon left mounts out to keep its reply within the cap
  static VolumesResponse decode(const JsonNode& node);
  friend bool operator==(const VolumesResponse&, const VolumesResponse&) = default;
};

}  // namespace vantorell::menu

namespace vantorell::menu {

// What the application knows of the daemon's volume table: the last reply
// that decoded, nothing (never fetched, or the fetch failed), or the
// daemon's word that it has no table.
struct VolumeTableReply {
  enum class State { none, table, unavailable };
  State state = State::none;
  VolumesResponse table;  // meaningful in State::table only

  static VolumeTableReply fromTable(VolumesResponse r) { return {State::table, std::move(r)}; }
  static VolumeTableReply unavailableReply() { return {State::unavailable, {}}; }
  friend bool operator==(const VolumeTableReply&, const VolumeTableReply&) = default;
};

}  // namespace vantorell::menu
