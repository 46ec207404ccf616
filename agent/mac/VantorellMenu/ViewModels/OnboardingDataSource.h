// How the first-run wizard reads the daemon.
#pragma once

#include "VantorellMenu/CtlClient/CancellationToken.h"
#include "VantorellMenu/CtlClient/CtlReplies.h"

namespace vantorell::menu {

class OnboardingDataSource {
 public:
  virtual ~OnboardingDataSource() = default;
  // Both give up promptly once `cancel` fires: the wizard closing does not
  // wait for a daemon that holds its reply.
  virtual OnboardingInfo getOnboardingInfo(const CancellationToken& cancel) = 0;
  virtual GetLocalPolicyResponse getLocalPolicy(const CancellationToken& cancel) = 0;
};

}  // namespace vantorell::menu
