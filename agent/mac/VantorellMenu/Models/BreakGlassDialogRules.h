// The break-glass dialog's rules as plain functions: the consent paragraph
// per edition, the justification's label, when it may be submitted and what
// is sent, and the duration chips with their labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/Edition.h"

namespace vantorell::menu::breakglass {

struct TtlOption {
  int64_t seconds;
  const char* label;
};

// 5 min, 15 min, 30 min, 1 h, 2 h.
const std::vector<TtlOption>& TtlOptions();
// The options no longer than `maxSessionSeconds`, in order.
std::vector<TtlOption> OfferedTtlOptions(int64_t maxSessionSeconds);
// The option's label, else the number followed by "s".
std::string TtlLabel(int64_t seconds);
// Where the dialog starts: the smaller of the default and the maximum.
int64_t InitialTtlSeconds(int64_t defaultSeconds, int64_t maxSessionSeconds);

// The consent paragraph as Markdown source (the only Markdown the dialog shows).
std::string ConsentText(Edition edition, bool auditUploadEnabled);
std::string JustificationLabel(Edition edition);
// Team and unknown: more than 8 user-perceived characters, counted as typed.
bool CanSubmit(std::string_view justification, Edition edition);
// Personal: trimmed, "(no note)" when nothing is left; else as typed.
std::string EffectiveJustification(std::string_view justification, Edition edition);

}  // namespace vantorell::menu::breakglass
