// The process rule list, whose empty view offers an add button.
#pragma once

#include "VantorellMenu/Views/Composites/LocalRulesList.h"

namespace vantorell::menu {

class LocalProcessRulesList : public LocalRulesList<ProcessRule> {
  Q_OBJECT

 public:
  using LocalRulesList::LocalRulesList;
};

}  // namespace vantorell::menu
