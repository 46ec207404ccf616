// A rule proposed from an event, with the place it should go: the events
// view builds it, the main window hands it to the rule section of its kind,
// and that section opens its add dialog filled with the rule. An allow rule
// submitted from it lands right before the run of the rule the event
// matched, or at the top when that rule is not named.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "VantorellMenu/Models/PolicyRules.h"

namespace vantorell::menu {

struct PendingAddRulePrefill {
  using Payload = std::variant<ProcessRule, FileRule>;
  // Which rule list the proposed rule belongs to (the main window maps it to
  // the process or file rules section).
  enum class Kind { process, file };

  std::string id;  // this prefill's own identity, not the proposed rule's id
  Payload payload;
  std::optional<std::string> insertBefore;

  Kind kind() const { return std::holds_alternative<FileRule>(payload) ? Kind::file : Kind::process; }
  friend bool operator==(const PendingAddRulePrefill&, const PendingAddRulePrefill&) = default;
};

}  // namespace vantorell::menu
