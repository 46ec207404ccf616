/*
 * Maps a refusal to one sentence by trying the known codes first, then the daemon's own text, then
 * a fixed last resort. Known codes win even when the daemon also sent a sentence, so the wording
 * for them is decided here.
 */
#include "VantorellMenu/Models/BreakGlassRefusals.h"

namespace vantorell::menu {

std::string BreakGlassRefusalSentence(const std::optional<std::string>& code, const std::optional<std::string>& error) {
  // A missing code becomes empty text, matches none of the codes below and falls through to the
  // daemon's sentence.
  const std::string c = code.value_or(std::string());
  if (c == "E_BREAK_GLASS_DISABLED") return "Your administrator has turned break glass off for this Mac.";
  if (c == "E_JUSTIFICATION_REQUIRED") return "Break glass needs a reason. Write one, then try again.";
  if (c == "E_JUSTIFICATION_TOO_LONG") {
    return "The reason is too long (at most 1024 bytes). Shorten it, then try again.";
  }
  if (c == "E_TTL_OUT_OF_RANGE") {
    return "Break glass lasts from 1 minute to 24 hours. Choose a length in that range, then try again.";
  }
  if (c == "E_AUTH_REQUIRED" || c == "E_AUTH_FAILED") {
    return "The Orvane service didn't accept your permission. Nothing was changed; try again.";
  }
  if (c == "E_AUDIT_NOT_STORED") {
    return "Break glass was not started: Orvane couldn't record it in its audit history (the disk may be full). "
           "Enforcement stays on.";
  }
  if (c == "E_BAD_REQUEST") return "The Orvane service didn't understand the request. Nothing was changed.";
  // A refusal read generically carries its code as its sentence when the
  // daemon gave none: that is no sentence to show.
  if (error && !error->empty() && *error != c && *error != "request failed") return *error;
  // Reached when the error is absent, empty, "request failed" or a mere repeat of the code, as
  // with code and error both "E_OTHER".
  return "The Orvane service refused without saying why. Nothing was changed.";
}

}  // namespace vantorell::menu
