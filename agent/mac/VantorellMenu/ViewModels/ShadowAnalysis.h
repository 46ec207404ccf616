// The rule lists' shadowing findings, worked out away from the GUI thread:
// with long patterns or many destinations one analysis takes far longer than
// a frame. Asked on every render, it answers at once with the findings for
// the inputs asked about when they are known (the last analysis of each kind
// in the process is kept, so a re-created tab does not start over), and
// otherwise with the findings last published while the new analysis runs;
// `published` follows when its findings differ. One analysis runs at a time;
// inputs that change meanwhile stop it and are analysed once it ends, and
// only the newest are. An analysis whose owner goes, or that runs when the
// application quits, stops between two rules: the pool it runs on is waited
// for at exit and cannot cancel a job.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "VantorellMenu/Models/Edition.h"
#include "VantorellMenu/Models/NetworkRule.h"
#include "VantorellMenu/Models/PathGrammar.h"
#include "VantorellMenu/Models/PolicyRules.h"
#include "VantorellMenu/Models/RuleShadowing.h"

namespace vantorell::menu {

// What the analysis of one kind of rule list needs: whether the inputs are
// analysed at all, and the analysis itself, stopping early (with findings
// that are thrown away) once `stop` is set.
struct FileShadowInputs {
  std::vector<FileRule> rules;
  MatchGrammar grammar;
  Edition edition = Edition::unknown;
  bool analysed() const { return RuleShadowing::fileAnalysed(grammar, edition); }
  RuleShadowMap analyse(const std::atomic<bool>& stop) const {
    return RuleShadowing::file(rules, grammar, edition, &stop);
  }
  friend bool operator==(const FileShadowInputs&, const FileShadowInputs&) = default;
};

struct NetworkShadowInputs {
  std::vector<NetworkRule> rules;
  Edition edition = Edition::unknown;
  bool analysed() const { return RuleShadowing::networkAnalysed(edition); }
  RuleShadowMap analyse(const std::atomic<bool>& stop) const { return RuleShadowing::network(rules, edition, &stop); }
  friend bool operator==(const NetworkShadowInputs&, const NetworkShadowInputs&) = default;
};

// The part that does not depend on the kind of rules: the runner, the one
// running job and its stop flag, and the signal.
class ShadowAnalysis : public QObject {
  Q_OBJECT

 public:
  // Runs a job away from the GUI thread; by default on Qt's global pool.
  using Runner = std::function<void(std::function<void()> job)>;

  ~ShadowAnalysis() override;

  // An analysis runs; once it ends, `findings` answers for the inputs last asked about.
  bool running() const { return running_; }

 signals:
  void published();

 protected:
  explicit ShadowAnalysis(Runner runner, QObject* parent);

  // Runs `work` (given the job's stop flag) on the runner; `done` gets its
  // findings back on the GUI thread, with whether the job was stopped, and
  // runs even when this analysis is gone by then (it must check `self`).
  // Nothing runs once the application quits.
  void launch(std::function<RuleShadowMap(const std::atomic<bool>& stop)> work,
              std::function<void(QObject* self, bool stopped, RuleShadowMap found)> done);
  // The running job is no longer wanted.
  void stopRunning();
  // Ends a run: false when nothing waits for the findings (a newer run has
  // been launched or the shown findings are current), true when the caller
  // should publish them.
  bool show(RuleShadowMap found);

  Runner runner_;
  RuleShadowMap shown_;
  bool stale_ = false;  // shown_ is not yet for the inputs last asked about
  bool running_ = false;
  bool quitting_ = false;  // the application quits: no new run starts
  std::shared_ptr<std::atomic<bool>> stop_;
};

template <class Inputs>
class ShadowAnalysisOf : public ShadowAnalysis {
 public:
  explicit ShadowAnalysisOf(Runner runner = {}, QObject* parent = nullptr)
      : ShadowAnalysis(std::move(runner), parent) {}

  const RuleShadowMap& findings(const Inputs& inputs) {
    if (asked_ && *asked_ == inputs) return shown_;
    asked_ = inputs;
    stale_ = false;
    if (!inputs.analysed()) {
      shown_.clear();
      if (running_) stopRunning();
    } else if (Memo() && Memo()->first == inputs) {
      shown_ = Memo()->second;
      if (running_) stopRunning();
    } else {
      stale_ = true;
      if (running_) {
        stopRunning();  // its inputs are outdated; the newest run once it ends
      } else {
        start();
      }
    }
    return shown_;
  }

 private:
  // The newest finished analysis of this kind in the process. GUI thread only.
  static std::optional<std::pair<Inputs, RuleShadowMap>>& Memo() {
    static std::optional<std::pair<Inputs, RuleShadowMap>> memo;
    return memo;
  }

  void start() {
    auto inputs = std::make_shared<const Inputs>(*asked_);
    launch([inputs](const std::atomic<bool>& stop) { return inputs->analyse(stop); },
           [inputs](QObject* self, bool stopped, RuleShadowMap found) {
             if (!stopped) Memo() = std::make_pair(*inputs, found);
             if (self) static_cast<ShadowAnalysisOf*>(self)->finish(*inputs, stopped, std::move(found));
           });
  }

  void finish(const Inputs& inputs, bool stopped, RuleShadowMap found) {
    running_ = false;
    if (!stale_) return;
    if (stopped || !(*asked_ == inputs)) return start();  // asked about newer inputs meanwhile
    if (show(std::move(found))) emit published();
  }

  std::optional<Inputs> asked_;
};

using FileShadowAnalysis = ShadowAnalysisOf<FileShadowInputs>;
using NetworkShadowAnalysis = ShadowAnalysisOf<NetworkShadowInputs>;

}  // namespace vantorell::menu
