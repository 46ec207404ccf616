// What the event detail panel says about one event, without any view: the
// matched-rule line, where a jump to the rule goes, the readable host line,
// the process-tree glyphs, and the allow rule proposed from the event.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VantorellMenu/Models/AgentEvent.h"
#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/MainSection.h"
#include "VantorellMenu/Models/PendingAddRulePrefill.h"

namespace vantorell::menu::EventDetail {

struct MatchedRule {
  enum class Kind { rule, note, hidden };
  Kind kind = Kind::hidden;
  std::string text;  // the rule id, or the note
  friend bool operator==(const MatchedRule&, const MatchedRule&) = default;
};

bool isSyntheticRuleID(std::string_view id);
bool isPolicyRule(std::string_view id, std::string_view eventType, const LocalPolicy& policy);
bool isDecisionEventType(std::string_view eventType);
MatchedRule matchedRuleDisplay(std::string_view matchedRuleID, std::string_view action, std::string_view eventType,
                               bool isPolicyRule);
MainSection jumpTargetSection(std::string_view eventType);
// "Unicode: " and the decoded labels, each wrapped in U+2068 … U+2069.
std::optional<std::string> unicodeLine(std::string_view host);
// "─", "┌─", "├─" or "└─" for entry `index` of `count`.
std::string_view treeGlyph(size_t index, size_t count);
// AgentEvent::isOwnRecord: a record Orvane wrote of itself.
bool isOwnRecord(const AgentEvent& e);
// The process cell of the table: "Orvane" for its own record, else the
// parent's name, else the last command of the argv chain, else "—".
std::string processDisplay(const AgentEvent& e);
// Text after the last "/" (all of it without one; empty after a final "/").
std::string basename(std::string_view path);
// The path's name: "/usr/bin/" names "bin", "/" names "/", "" nothing.
std::string lastPathComponent(std::string_view path);

bool canAddAllowRule(const AgentEvent& e);
std::optional<std::string> insertBeforeFor(const AgentEvent& e, const LocalPolicy& policy);
// The one operation an allow made from a file event may name: what the
// daemon judged the event as ("r" a read; "w", "delete", "truncate" and a
// create a change; "rw" both), narrowed by the saved rule that matched it
// (a read rule decided the read, a modify rule the change). None when that
// cannot be told: no mode (an event of an older daemon) without a rule that
// says which, or a mode no single-path rule can allow exactly.
std::optional<FileOperation> fileOperation(std::string_view accessMode, const FileRule* matched = nullptr);
// The program's allow; with the argument pattern of the rule that decided
// the event, so that it lets through only the runs that rule matched.
ProcessRule prefillProcessRule(const AgentEvent& e, const ProcessRule* matched = nullptr);
FileRule prefillFileRule(const AgentEvent& e, FileOperation operation);
// The allow rule proposed from an event: only one that matches nothing but
// the event's own file or program, and only what the event did with it.
// Where the event's path or program name could only be written as a wider
// pattern (it holds a wildcard) or not at all, where its operation cannot be
// told, or where the rule that decided a program's run is not among the
// saved rules, no rule is proposed and `whyNone` says why.
struct AllowProposal {
  std::optional<PendingAddRulePrefill> prefill;
  std::optional<std::string> whyNone;
};
AllowProposal proposeAllowRule(const AgentEvent& e, const ModeCapabilities& caps, const LocalPolicy& policy);
std::optional<PendingAddRulePrefill> buildPrefill(const AgentEvent& e, const ModeCapabilities& caps,
                                                  const LocalPolicy& policy);

}  // namespace vantorell::menu::EventDetail
