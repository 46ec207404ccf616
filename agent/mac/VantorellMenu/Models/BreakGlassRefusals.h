// What the user reads when the daemon refuses to start or end break glass:
// its refusal codes in plain words, saying what to do where the user can
// do something. A code this app does not know keeps the daemon's own
// sentence; a refusal with neither still reads as a sentence.
#pragma once

#include <optional>
#include <string>

namespace vantorell::menu {

std::string BreakGlassRefusalSentence(const std::optional<std::string>& code, const std::optional<std::string>& error);

// A reply that says it worked but carries no pause state.
inline constexpr const char* kBreakGlassStateMissing =
    "The Orvane service didn't say whether break glass is on. Check the status.";

}  // namespace vantorell::menu
