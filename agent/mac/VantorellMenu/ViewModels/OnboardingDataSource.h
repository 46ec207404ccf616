// How the first-run wizard reads the daemon.
#pragma once

#include "VantorellMenu/CtlClient/CtlReplies.h"

namespace vantorell::menu {

class OnboardingDataSource {
 public:
  virtual ~OnboardingDataSource() = default;
  virtual OnboardingInfo getOnboardingInfo() = 0;
  virtual GetLocalPolicyResponse getLocalPolicy() = 0;
};

}  // namespace vantorell::menu
