// Connects the platform-neutral rule library to the daemon's local policy
// document. Every conversion goes through the policy's own JSON text
// (LocalPolicyStore::Serialize and Deserialize), so a catalogue rule and the
// same rule in the policy have the same text and the same content key; the
// adapter reads no rule member but "id" and "enabled".
#pragma once

#include <cstdint>
#include <string>

#include "daemon/applist/local_policy.h"
#include "daemon/rule_library/rule_library_model.h"

namespace vantorell::rule_library_mac {

// Rules per list, slot markers included.
inline constexpr size_t kListCapacity = 100;

// The built-in catalogue address on the feed service.
const char* CatalogUrl();

rule_library::Lists ToLists(const applist::LocalPolicy& policy);
// A copy of `current` whose three rule lists are `lists`; false with `error`.
bool BuildCandidate(const applist::LocalPolicy& current, const rule_library::Lists& lists,
                    applist::LocalPolicy& candidate, std::string& error);
bool CheckCapacity(const rule_library::Lists& lists, std::string& error);
// The client-version test and the per-rule parser for a client of `own_version`.
rule_library::PlatformHooks MakeHooks(const std::string& own_version);

// Three dot-separated decimal numbers, each a signed 32-bit value.
bool ParseVersion3(const std::string& text, int32_t out[3]);

}  // namespace vantorell::rule_library_mac
