// The network filter's heartbeat file, "status/heartbeat.json" in its
// container, written by the filter and read by the daemon:
//
//   {"pid":N,"state":S[,"version":V,"digest":D][,"undecodable_bytes":B][,"attribution":A]}
//
// The filter rewrites it every 30 s and at once whenever what it applies
// changes. Its age says whether the filter runs; `state` says what it
// applies: the daemon's rules ("applied") or the daemon's blocking stand-in
// for rules it could not deliver ("withheld"), both with the state's
// `version` and its `digest` (network_state_digest.h, what the state holds
// apart from its version); nothing, since no state was ever given to it
// ("none"); or nothing, since the state it holds does not decode
// ("undecodable").
// `undecodable_bytes` names the size of the last state read that did not
// decode, also while an earlier one stays in force. While it applies no
// state it decoded ("none", "undecodable") it blocks the flows of the AI
// tools it knows, and `attribution` says how it knows them: "remembered"
// (the names and processes of the last state it decoded, kept in its
// container), "built_in" (its built-in names alone: it never decoded one)
// or "damaged" (its built-in names alone: what it kept does not read). A
// file with "pid" alone comes from a filter that does not say what it
// applies.
//
// Header-only; it includes nothing of ours.
#pragma once

#include <string_view>

namespace orvane::protocol {

enum class FilterAppliedState { kUnreported, kNone, kUndecodable, kApplied, kWithheld };

inline constexpr char kHeartbeatPidKey[] = "pid";
inline constexpr char kHeartbeatStateKey[] = "state";
inline constexpr char kHeartbeatVersionKey[] = "version";
inline constexpr char kHeartbeatDigestKey[] = "digest";
inline constexpr char kHeartbeatUndecodableBytesKey[] = "undecodable_bytes";
inline constexpr char kHeartbeatAttributionKey[] = "attribution";

// How the filter knows the AI tools while it applies no state it decoded.
enum class FilterAttribution { kBuiltIn, kRemembered, kDamaged };

constexpr const char* FilterAttributionName(FilterAttribution attribution) {
  switch (attribution) {
    case FilterAttribution::kRemembered:
      return "remembered";
    case FilterAttribution::kDamaged:
      return "damaged";
    case FilterAttribution::kBuiltIn:
      break;
  }
  return "built_in";
}

constexpr const char* FilterAppliedStateName(FilterAppliedState state) {
  switch (state) {
    case FilterAppliedState::kNone:
      return "none";
    case FilterAppliedState::kUndecodable:
      return "undecodable";
    case FilterAppliedState::kApplied:
      return "applied";
    case FilterAppliedState::kWithheld:
      return "withheld";
    case FilterAppliedState::kUnreported:
      break;
  }
  return "unreported";
}

// A name this version does not know is unreported, never taken for rules.
constexpr FilterAppliedState ParseFilterAppliedState(std::string_view name) {
  for (FilterAppliedState s : {FilterAppliedState::kNone, FilterAppliedState::kUndecodable,
                               FilterAppliedState::kApplied, FilterAppliedState::kWithheld}) {
    if (name == FilterAppliedStateName(s)) return s;
  }
  return FilterAppliedState::kUnreported;
}

// Whether the filter applies a state it decoded (its rules, or the blocking
// stand-in), rather than blocking by its own walk alone.
constexpr bool AppliesDecodedState(FilterAppliedState state) {
  return state == FilterAppliedState::kApplied || state == FilterAppliedState::kWithheld;
}

}  // namespace orvane::protocol
