// The header buttons a rule list offers, worked out without widgets; the
// process list offers the file list's without "View merged JSON".
#pragma once

#include <string>
#include <vector>

namespace vantorell::menu {

struct FileRuleListModel {
  enum class Button { smartOptimize, viewJson, viewMergedJson, addAllowAtTop, newGroup, addRule };
  struct Offered {
    bool smartOptimize = false, viewJson = false, viewMergedJson = false, addAllowAtTop = false, newGroup = false,
         addRule = false;
  };

  // Hidden, never disabled: without the edit right only the JSON buttons.
  static std::vector<Button> headerButtons(const Offered& offered, bool canEdit, bool hasRules);
  static std::string buttonTitle(Button b);
};

}  // namespace vantorell::menu
