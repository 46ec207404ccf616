// The rows of the main window's sidebar: the five sections (with the
// unsaved-edits dot) and, for a rules section, the tools the user's rights
// allow. Pure; the sidebar widget lays it out.
#pragma once

#include <string>
#include <vector>

#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/MainSection.h"

namespace vantorell::menu {

struct MainSidebarModel {
  enum class Tool { templates, importPolicy, ruleLibrary, setupWizard, exportPolicy };

  struct SectionRow {
    MainSection section;
    bool selected = false;
    bool dirtyDot = false;
    friend bool operator==(const SectionRow&, const SectionRow&) = default;
  };
  struct ToolRow {
    Tool tool;
    std::string label;
    std::string symbol;
    bool enabled = true;
    friend bool operator==(const ToolRow&, const ToolRow&) = default;
  };

  std::vector<SectionRow> sections;
  bool showTools = false;  // the "TOOLS" heading and its rows
  std::vector<ToolRow> tools;
  SectionTip tip;

  static MainSidebarModel make(MainSection selected, const ModeCapabilities& caps, bool isDirty,
                               bool setupWizardEnabled);
  friend bool operator==(const MainSidebarModel&, const MainSidebarModel&) = default;
};

}  // namespace vantorell::menu
