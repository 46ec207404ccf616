/*
 * Gives each main-window section its raw name, label, icon and tip text. Info holds the first
 * three in one place and feeds both the accessors and the lookup by raw name, so the two
 * directions can't drift apart.
 */
#include "VantorellMenu/Models/MainSection.h"

namespace vantorell::menu {
namespace {

struct SectionInfo {
  std::string_view raw, label, icon;
};

SectionInfo Info(MainSection section) {
  switch (section) {
    case MainSection::aiTools: return {"aiTools", "AI Tools", "sparkles"};
    case MainSection::processRules: return {"processRules", "Process Rules", "terminal"};
    case MainSection::fileRules: return {"fileRules", "File Rules", "doc.text"};
    case MainSection::networkRules: return {"networkRules", "Network Rules", "network"};
    case MainSection::events: return {"events", "Events", "eye"};
  }
  // Reached only by a value outside the enum, which is then treated as Events.
  return {"events", "Events", "eye"};
}

}  // namespace

std::string_view RawValue(MainSection section) { return Info(section).raw; }
std::string_view Label(MainSection section) { return Info(section).label; }
std::string_view IconSystemName(MainSection section) { return Info(section).icon; }

// Searches only kAllMainSections, so a section added to the enum and to Info but not to that array
// would have a raw name that is never found here.
std::optional<MainSection> MainSectionFromRaw(std::string_view raw) {
  for (MainSection s : kAllMainSections) {
    if (Info(s).raw == raw) return s;
  }
  return std::nullopt;
}

SectionTip TipFor(MainSection section) {
  switch (section) {
    case MainSection::aiTools:
      return {"What's monitored",
              "Orvane watches each AI tool you add and the child processes it spawns, including their file and "
              "network activity."};
    case MainSection::events:
      return {"Live tail",
              "New events stream in as they happen. Click a row to inspect the process tree and pin a rule action."};
    case MainSection::processRules:
    case MainSection::fileRules:
    case MainSection::networkRules: break;
  }
  return {"First-match wins", "Rules evaluate top-to-bottom. The first one whose matcher hits decides."};
}

}  // namespace vantorell::menu
