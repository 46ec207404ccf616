/*
 * Holds the break-glass dialog's choices as functions without changing state, so the dialog can
 * ask again whenever its input changes. One table of durations feeds both the offered chips and
 * their labels, and the edition decides the wording, whether a reason is needed and what text is
 * sent.
 */
#include "VantorellMenu/Models/BreakGlassDialogRules.h"

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu::breakglass {

const std::vector<TtlOption>& TtlOptions() {
  static const std::vector<TtlOption> options{
      {300, "5 min"}, {900, "15 min"}, {1800, "30 min"}, {3600, "1 h"}, {7200, "2 h"}};
  return options;
}

std::vector<TtlOption> OfferedTtlOptions(int64_t maxSessionSeconds) {
  std::vector<TtlOption> out;
  for (const auto& o : TtlOptions()) {
    // A maximum of 2000 offers 300, 900 and 1800; one below 300 offers nothing.
    if (o.seconds <= maxSessionSeconds) out.push_back(o);
  }
  return out;
}

std::string TtlLabel(int64_t seconds) {
  for (const auto& o : TtlOptions()) {
    if (o.seconds == seconds) return o.label;
  }
  return std::to_string(seconds) + "s";
}

int64_t InitialTtlSeconds(int64_t defaultSeconds, int64_t maxSessionSeconds) {
  // The result need not be one of the table's options: a default of 900 with a maximum of 600
  // starts at 600, which TtlLabel() shows as "600s".
  return defaultSeconds < maxSessionSeconds ? defaultSeconds : maxSessionSeconds;
}

std::string ConsentText(Edition edition, bool auditUploadEnabled) {
  switch (edition) {
    case Edition::team:
      return "Bypasses **all** deny rules \u2014 both organization rules AND the deny rules you set yourself \u2014 "
             "until expiry. The action and your justification are logged and reported to IT.";
    case Edition::personal:
      return auditUploadEnabled
                 ? "Bypasses **all** of your local deny rules until expiry. The action and your justification are "
                   "uploaded to your audit channel because you enabled audit upload."
                 : "Bypasses **all** of your local deny rules until expiry. The action and your justification are "
                   "recorded in your local audit log only.";
    case Edition::unknown: break;
  }
  // An edition not yet known gets a text that promises nothing about which rules are bypassed or
  // where the record goes.
  return "Break-glass temporarily disables policy enforcement. The event is recorded for audit.";
}

std::string JustificationLabel(Edition edition) {
  return edition == Edition::personal ? "Note for your audit log (optional)" : "Justification (\u22659 characters)";
}

bool CanSubmit(std::string_view justification, Edition edition) {
  // More than 8 is the same limit as the 9 characters named in JustificationLabel(); change both
  // together.
  return edition == Edition::personal || GraphemeCount(justification) > 8;
}

std::string EffectiveJustification(std::string_view justification, Edition edition) {
  // Outside the personal edition the text goes out untouched, so what is sent is exactly what
  // CanSubmit() counted.
  if (edition != Edition::personal) return std::string(justification);
  std::string trimmed = TrimmedWhitespace(justification);
  return trimmed.empty() ? std::string("(no note)") : trimmed;
}

}  // namespace vantorell::menu::breakglass
