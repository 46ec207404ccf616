// The file rule list, with its "modified" line and "View merged JSON".
#pragma once

#include "VantorellMenu/Views/Composites/LocalRulesList.h"

namespace vantorell::menu {

class LocalFileRulesList : public LocalRulesList<FileRule> {
  Q_OBJECT

 public:
  using LocalRulesList::LocalRulesList;
};

}  // namespace vantorell::menu
