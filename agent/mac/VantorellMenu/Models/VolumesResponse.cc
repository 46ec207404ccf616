/*
 * Reads the daemon's volume reply from JSON into plain structs, one decode per type, each
 * insisting on an object first.
 */
#include "VantorellMenu/Models/VolumesResponse.h"

namespace vantorell::menu {

VolumeMount VolumeMount::decode(const JsonNode& n) {
  n.requireObject();
  VolumeMount m;
  m.mountPoint = n.req<std::string>("mount_point");
  std::string kind = n.req<std::string>("kind");
  // Any other text becomes unknown instead of an error, so a kind new to this code doesn't cost
  // the whole table.
  m.kind = kind == "ci_apfs" ? VolumeKind::caseInsensitiveAPFS
           : kind == "cs"    ? VolumeKind::caseSensitive
                             : VolumeKind::unknown;
  return m;
}

VolumesResponse VolumesResponse::decode(const JsonNode& n) {
  n.requireObject();
  VolumesResponse r;
  r.schemaVersion = n.req<int64_t>("schema_version");
  r.generation = n.req<uint64_t>("generation");
  r.mounts = n.req<std::vector<VolumeMount>>("mounts");
  r.subtypeCheck = n.opt<std::string>("subtype_check");
  // When opt yields nothing, the table counts as complete.
  r.truncated = n.opt<bool>("truncated").value_or(false);
  return r;
}

}  // namespace vantorell::menu
