// Reply records of the client's typed operations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "VantorellMenu/Models/BreakGlassStatus.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {

// "get_break_glass_status" and "set_break_glass".
struct BreakGlassStatusResponse {
  bool ok = false;
  std::optional<BreakGlassStatus> status;
  std::optional<bool> admin_enabled;
  std::optional<std::string> code;
  std::optional<std::string> error;
  static BreakGlassStatusResponse decode(const JsonNode& node);
  friend bool operator==(const BreakGlassStatusResponse&, const BreakGlassStatusResponse&) = default;
};

// "get_local_policy"; every member required but the digest, which an older
// daemon does not send.
struct GetLocalPolicyResponse {
  bool ok = false;
  int64_t version = 0;
  // Names the stored file the policy was read from: a save based on it
  // sends it back, so it lands only on that very file.
  std::optional<std::string> policyDigest;
  bool standalone = false;
  LocalPolicy policy;
  static GetLocalPolicyResponse decode(const JsonNode& node);
  friend bool operator==(const GetLocalPolicyResponse&, const GetLocalPolicyResponse&) = default;
};

// "get_merged_policy"; the policy arrives under "policy".
struct GetMergedPolicyResponse {
  bool ok = false;
  std::optional<LocalPolicy> merged;
  std::optional<std::string> code;
  std::optional<std::string> error;
  static GetMergedPolicyResponse decode(const JsonNode& node);
  friend bool operator==(const GetMergedPolicyResponse&, const GetMergedPolicyResponse&) = default;
};

// "set_local_policy".
struct SetLocalPolicyResponse {
  bool ok = false;
  std::optional<int64_t> version;
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<int64_t> current_version;
  static SetLocalPolicyResponse decode(const JsonNode& node);
  friend bool operator==(const SetLocalPolicyResponse&, const SetLocalPolicyResponse&) = default;
};

// "set_update_settings"; a missing "ok" reads as false.
struct UpdateSettingsReply {
  bool ok = false;
  std::optional<std::string> code;
  std::optional<std::string> error;
  static UpdateSettingsReply decode(const JsonNode& node);
};

// "check_updates_now".
struct CheckUpdatesNowReply {
  bool ok = false;
  std::optional<std::string> code;
  bool queued = false;
  bool recent = false;
  std::optional<uint64_t> seq;
  static CheckUpdatesNowReply decode(const JsonNode& node);
  friend bool operator==(const CheckUpdatesNowReply&, const CheckUpdatesNowReply&) = default;
};

// "get_onboarding_info".
struct OnboardingInfo {
  bool ok = false;
  std::string home;
  std::string starterStatus;
  std::optional<LocalPolicy> starter;
  std::map<std::string, bool> catalogPresent;
  std::map<std::string, bool> suggestionsPresent;
  static OnboardingInfo decode(const JsonNode& node);
  friend bool operator==(const OnboardingInfo&, const OnboardingInfo&) = default;
};

// The acknowledgement line of either stream; all members optional.
struct TailAck {
  std::optional<bool> ok;
  std::optional<bool> streaming;
  std::optional<std::string> error;
  static TailAck decode(const JsonNode& node);
};

}  // namespace vantorell::menu
