// The main window's sections, in sidebar order, with what the sidebar and its
// tip card show for each.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantorell::menu {

enum class MainSection { aiTools, processRules, fileRules, networkRules, events };

inline constexpr std::array<MainSection, 5> kAllMainSections = {
    MainSection::aiTools, MainSection::processRules, MainSection::fileRules, MainSection::networkRules,
    MainSection::events};

std::string_view RawValue(MainSection section);
// Only the five raw values name a section ("events", not "Events").
std::optional<MainSection> MainSectionFromRaw(std::string_view raw);
std::string_view Label(MainSection section);
std::string_view IconSystemName(MainSection section);
// Every section but Events edits rules.
inline bool IsRulesMode(MainSection section) { return section != MainSection::events; }

// The sidebar's tip card for a section.
struct SectionTip {
  std::string_view title;
  std::string_view body;
  friend bool operator==(const SectionTip&, const SectionTip&) = default;
};
SectionTip TipFor(MainSection section);

}  // namespace vantorell::menu
