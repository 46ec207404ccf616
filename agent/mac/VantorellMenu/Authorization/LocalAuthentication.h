// The platform's user-presence prompt (device-owner authentication:
// biometrics or the account password) as the gate sees it. On Linux the
// context is PasswordLAContext (PasswordLAContext.h); tests script
// ScriptedLAContextFactory (tests/VantorellMenu/support).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantorell::menu {

// The platform's error codes that the gate tells apart.
inline constexpr int kLAErrorAuthenticationFailed = -1;
inline constexpr int kLAErrorUserCancel = -2;
inline constexpr int kLAErrorSystemCancel = -4;
inline constexpr int kLAErrorPasscodeNotSet = -5;
inline constexpr int kLAErrorAppCancel = -9;

struct LAError {
  int code = 0;
  std::string localizedDescription;
};

struct LAEvaluation {
  bool success = false;
  std::optional<LAError> error;  // a failure may come without one
};

class LAContext {
 public:
  virtual ~LAContext() = default;
  // Whether device-owner authentication can be evaluated on this machine.
  virtual bool canEvaluateDeviceOwnerAuthentication() = 0;
  // Shows the prompt with `reason` and blocks until the user answers.
  virtual LAEvaluation evaluateDeviceOwnerAuthentication(const std::string& reason) = 0;
  virtual void invalidate() = 0;
};

using LAContextFactory = std::function<std::unique_ptr<LAContext>()>;

}  // namespace vantorell::menu
