/*
 * Holds the labels the daemon reports as unseen and turns them into notice lines. load and dismiss
 * both raise generation_ before they start an exchange on pool_, and a load applies its reply only
 * while its own number is still the current one. Labels change through setLabels alone, which
 * emits changed only when something differs.
 */
#include "VantorellMenu/ViewModels/RuleLibraryNoticeModel.h"

#include <algorithm>

#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {

RuleLibraryNoticeModel::RuleLibraryNoticeModel(std::shared_ptr<RuleLibraryClient> client, QObject* parent)
    : QObject(parent), client_(std::move(client)) {
  pool_.setMaxThreadCount(4);
}

RuleLibraryNoticeModel::~RuleLibraryNoticeModel() {
  // Drops the exchanges still queued; the wait that follows is for those already running.
  pool_.clear();
  pool_.waitForDone();
}

bool RuleLibraryNoticeModel::libraryAvailable(const std::optional<DaemonStatus>& status) {
  if (!status || !status->standalone || !status->ctlVerbs) return false;
  const std::string_view verb = protocol::VerbName(protocol::CtlVerb::rule_library_get);
  return std::find(status->ctlVerbs->begin(), status->ctlVerbs->end(), verb) != status->ctlVerbs->end();
}

std::vector<std::string> RuleLibraryNoticeModel::lines(const std::vector<std::string>& labels, bool moreNotShown) {
  std::vector<std::string> out;
  out.reserve(labels.size() + 1);
  for (const std::string& label : labels) out.push_back("Orvane added: " + label);
  // The extra line never stands alone: without labels the result is empty even when the flag is
  // set.
  if (moreNotShown && !labels.empty()) out.emplace_back(kMoreNotShownLine);
  return out;
}

void RuleLibraryNoticeModel::setLabels(std::vector<std::string> labels, bool moreNotShown) {
  if (labels == labels_ && moreNotShown == moreNotShown_) return;
  labels_ = std::move(labels);
  moreNotShown_ = moreNotShown;
  emit changed();
}

void RuleLibraryNoticeModel::load(bool enabled, std::function<void()> done) {
  const uint64_t generation = ++generation_;
  if (!enabled) {
    setLabels({});
    if (done) done();
    return;
  }
  auto client = client_;
  RunExchange<RuleLibraryResult<RuleLibraryState>>(
      pool_, this, [client] { return client->get(); },
      [this, generation, done = std::move(done)](ExchangeOutcome<RuleLibraryResult<RuleLibraryState>> outcome) {
        // If load took number 1 and dismiss then raised it to 2, the reply to 1 is skipped here,
        // yet its `done` still runs.
        if (generation == generation_) {
          // A failed read gives no state and so clears the labels instead of leaving old ones up.
          const RuleLibraryState* state = outcome.value ? outcome.value->value() : nullptr;
          setLabels(state ? state->unseenAdded : std::vector<std::string>{}, state && state->truncated);
        }
        if (done) done();
      });
}

void RuleLibraryNoticeModel::dismiss(std::function<void()> done) {
  ++generation_;
  setLabels({});
  auto client = client_;
  // The answer is ignored: the labels are hidden already and stay so until a later load brings
  // some.
  RunExchange<bool>(
      pool_, this, [client] { return client->ackNotice(); },
      [done = std::move(done)](ExchangeOutcome<bool>) {
        if (done) done();
      });
}

}  // namespace vantorell::menu
