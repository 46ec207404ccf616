// Stand-in for the platform's user-presence prompt (device-owner
// authentication: biometrics or the account password). The interactive
// context comes with the views; tests script ScriptedLAContext.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// A context whose answers are scripted. Every context made by one factory
// takes the next outcome; the record of prompts is shared.
class ScriptedLAContextFactory {
 public:
  struct Outcome {
    bool canEvaluate = true;
    LAEvaluation evaluation{true, std::nullopt};
  };
  struct Record {
    int contextsMade = 0;
    int contextsInvalidated = 0;
    std::vector<std::string> prompts;  // the reasons shown
  };

  void push(Outcome outcome);
  LAContextFactory factory();
  Record record() const;

 private:
  struct Shared {
    std::mutex mu;
    std::deque<Outcome> outcomes;
    Record record;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vantorell::menu
