// A scripted stand-in for the user-presence prompt: every context made by
// one factory takes the next scripted outcome, and the prompts shown and the
// contexts made and invalidated are recorded.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VantorellMenu/Authorization/LocalAuthentication.h"

namespace vantorell::menu {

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
