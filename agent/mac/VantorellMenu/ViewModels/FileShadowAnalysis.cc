/*
 * Copies the inputs for a worker job and brings its findings back through a queued call on the
 * application object, so members and the memo are touched only on the GUI thread. `findings`
 * records what was last asked; `start` and `finish` repeat the work until a result fits it.
 * `stale_` means a result is still wanted, `running_` that a job is out.
 */
#include "VantorellMenu/ViewModels/FileShadowAnalysis.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace vantorell::menu {
namespace {

using Inputs = FileShadowAnalysis::Inputs;

bool Same(const Inputs& in, const std::vector<FileRule>& rules, const MatchGrammar& grammar, Edition edition) {
  return in.edition == edition && in.grammar == grammar && in.rules == rules;
}

// The newest finished analysis in the process. GUI thread only.
std::optional<std::pair<Inputs, RuleShadowMap>>& Memo() {
  static std::optional<std::pair<Inputs, RuleShadowMap>> memo;
  return memo;
}

}  // namespace

FileShadowAnalysis::FileShadowAnalysis(Runner runner, QObject* parent) : QObject(parent), runner_(std::move(runner)) {
  if (!runner_) {
    runner_ = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
  }
}

const RuleShadowMap& FileShadowAnalysis::findings(const std::vector<FileRule>& rules, const MatchGrammar& grammar,
                                                  Edition edition) {
  if (asked_ && Same(*asked_, rules, grammar, edition)) return shown_;
  asked_ = Inputs{rules, grammar, edition};
  stale_ = false;
  // Inputs that get no analysis are answered with no findings at once; with stale_ false, a job
  // still out ends without publishing.
  if (!RuleShadowing::fileAnalysed(grammar, edition)) {
    shown_.clear();
  } else if (Memo() && Memo()->first == *asked_) {
    shown_ = Memo()->second;
  } else {
    stale_ = true;
    if (!running_) start();
  }
  return shown_;
}

void FileShadowAnalysis::start() {
  running_ = true;
  auto inputs = std::make_shared<const Inputs>(*asked_);
  QPointer<FileShadowAnalysis> self(this);
  runner_([inputs, self] {
    RuleShadowMap found = RuleShadowing::file(inputs->rules, inputs->grammar, inputs->edition);
    // Delivered through the application object, which outlives every
    // window: this analysis may be gone by the time the job ends.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [inputs, self, found = std::move(found)]() mutable {
          // Kept even when the asking object is gone, so its work still serves the next one.
          Memo() = std::make_pair(*inputs, found);
          if (self) self->finish(*inputs, std::move(found));
        },
        Qt::QueuedConnection);
  });
}

void FileShadowAnalysis::finish(const Inputs& inputs, RuleShadowMap found) {
  running_ = false;
  if (!stale_) return;
  // Asked A, then B while A runs: A's result does not fit, so B starts. Asked A, B, A: it fits and
  // is used.
  if (!(*asked_ == inputs)) return start();  // asked about newer inputs meanwhile
  stale_ = false;
  if (found == shown_) return;
  shown_ = std::move(found);
  emit published();
}

}  // namespace vantorell::menu
