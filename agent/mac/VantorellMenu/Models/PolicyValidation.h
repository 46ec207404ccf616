// The application's own checks of one rule or destination before anything is
// sent: the first problem as a sentence ready to show, or none when valid.
// Checks run in a fixed order and stop at the first failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VantorellMenu/Models/NetworkRule.h"
#include "VantorellMenu/Models/PolicyRules.h"

namespace vantorell::menu {

struct PolicyValidation {
  static std::optional<std::string> validationError(const FileRule& rule);
  // An id holding a control character (a NUL, U+0001..U+001F, DEL): it
  // would cut or break every event and line naming the rule. Says which,
  // shown visibly; every rule's check begins with it.
  static std::optional<std::string> idError(std::string_view id);
  // A "..", "//" or "/./" in an absolute path a rule is proposed from (an
  // event's file or program, a suggestion): the rule would match it only
  // literally, never the place it names. "..", "//" also refuse a file rule.
  static std::optional<std::string> proposedPathError(std::string_view path);
  static std::optional<std::string> validationError(const ProcessRule& rule);
  static std::optional<std::string> validationError(const NetworkRule& rule);
  static std::optional<std::string> validationError(const Destination& destination);
  // The port range alone: 0/0 for any port, else lo..hi within 1-65535.
  static std::optional<std::string> portError(const Destination& destination);

  // What keeps a network rule of the draft from being saved: as the editor's
  // check, but an IPv6 address the daemon stores (one imported, or saved
  // before) is no fault, though the editor cannot type one.
  static std::optional<std::string> saveError(const NetworkRule& rule);

  static bool isFileRuleIncomplete(const FileRule& r) { return validationError(r).has_value(); }
  static bool isProcessRuleIncomplete(const ProcessRule& r) { return validationError(r).has_value(); }
  static bool isNetworkRuleIncomplete(const NetworkRule& r) { return saveError(r).has_value(); }

  // One extended grapheme cluster: ASCII letters, digits and . _ - * ? / only.
  static bool isAllowedAppChar(std::string_view character);

  // Why the destination is none the daemon stores (the one check the daemon,
  // the network filter and the application share), naming the value: what
  // an import refuses. The editor says more and also keeps IPv6 out.
  static std::optional<std::string> storedFormError(const Destination& destination);
};

// A dotted quad of four decimal parts, each at most 255 without leading
// zeros, as one number most significant byte first.
std::optional<uint32_t> Ipv4ToUInt32(std::string_view text);

}  // namespace vantorell::menu
