// The file rules' shadowing findings, worked out away from the GUI thread:
// with long patterns one analysis takes far longer than a frame. Asked on
// every render, it answers at once with the findings for those rules,
// grammar and edition when they are known (the last analysis in the process
// is kept, so a re-created tab does not start over), and otherwise with the
// findings last published while the new analysis runs; `published` follows
// when its findings differ. One analysis runs at a time; inputs that change
// meanwhile are analysed once it ends, and only the newest are.
#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

#include "VantorellMenu/Models/Edition.h"
#include "VantorellMenu/Models/PathGrammar.h"
#include "VantorellMenu/Models/PolicyRules.h"
#include "VantorellMenu/Models/RuleShadowing.h"

namespace vantorell::menu {

class FileShadowAnalysis : public QObject {
  Q_OBJECT

 public:
  // Runs a job away from the GUI thread; by default on Qt's global pool.
  using Runner = std::function<void(std::function<void()> job)>;

  explicit FileShadowAnalysis(Runner runner = {}, QObject* parent = nullptr);

  const RuleShadowMap& findings(const std::vector<FileRule>& rules, const MatchGrammar& grammar, Edition edition);
  // An analysis runs; once it ends, `findings` answers for the inputs last asked about.
  bool running() const { return running_; }

  struct Inputs {
    std::vector<FileRule> rules;
    MatchGrammar grammar;
    Edition edition = Edition::unknown;
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };

 signals:
  void published();

 private:
  void start();
  void finish(const Inputs& inputs, RuleShadowMap found);

  Runner runner_;
  std::optional<Inputs> asked_;
  RuleShadowMap shown_;
  bool stale_ = false;  // shown_ is not yet for asked_
  bool running_ = false;
};

}  // namespace vantorell::menu
