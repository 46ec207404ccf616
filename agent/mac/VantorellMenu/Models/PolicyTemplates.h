// The ready-made rule sets the templates picker offers: constant data built
// once. Adding one to the draft (and making colliding ids unique) is the
// policy view model's business.
#pragma once

#include <string>
#include <vector>

#include "VantorellMenu/Models/PolicyRules.h"

namespace vantorell::menu {

struct Template {
  std::string id;
  std::string label;
  std::string description;
  std::vector<FileRule> fileRules;
  std::vector<ProcessRule> processRules;
  friend bool operator==(const Template&, const Template&) = default;
};

struct PolicyTemplates {
  static const Template& sandboxAIWrites();
  static const Template& readOnlyMode();
  static const Template& blockSensitiveHomeDirs();
  static const Template& blockSubprocessSpawning();
  static const Template& allowCommonDevTools();
  // The five above, in that order.
  static const std::vector<Template>& all();
};

}  // namespace vantorell::menu
