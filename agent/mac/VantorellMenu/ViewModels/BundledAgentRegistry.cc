/*
 * Keeps a list of built-in agents in step with the daemon, falling back to a fixed list when it
 * cannot be read. refetchIfNeeded() records the epoch it tries, fetches on the pool and applies
 * the outcome back on the registry's thread. The generation counter decides which of several
 * overlapping fetches may touch the list, while every call's callback still runs.
 */
#include "VantorellMenu/ViewModels/BundledAgentRegistry.h"

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {
namespace {

// The list client over a control client it owns.
class OwningInitAppListClient : public InitAppListClientProtocol {
 public:
  explicit OwningInitAppListClient(const std::string& socketPath) : ctl_(socketPath), client_(ctl_) {}
  InitAppListResponse fetch() override { return client_.fetch(); }

 private:
  // Must stay declared before client_, which is constructed from it; members are built in
  // declaration order.
  CtlClient ctl_;
  InitAppListClient client_;
};

}  // namespace

BundledAgentRegistry::BundledAgentRegistry(std::shared_ptr<InitAppListClientProtocol> client, QObject* parent)
    : QObject(parent), client_(std::move(client)) {
  // Calls with different epochs may overlap; the generation sorts them out.
  pool_.setMaxThreadCount(2);
}

BundledAgentRegistry::~BundledAgentRegistry() { pool_.waitForDone(); }

BundledAgentRegistry& BundledAgentRegistry::shared() {
  static BundledAgentRegistry* instance = new BundledAgentRegistry();  // lives as long as the application
  return *instance;
}

std::shared_ptr<InitAppListClientProtocol> BundledAgentRegistry::clientFor(const std::string& socketPath) {
  return std::make_shared<OwningInitAppListClient>(socketPath);
}

void BundledAgentRegistry::refetchIfNeeded(std::optional<uint64_t> epoch, std::function<void()> done) {
  // Without a client the attempt is not recorded, so a client set later is still asked for the
  // same epoch.
  if ((lastAttempt_ && *lastAttempt_ == epoch) || !client_) {
    if (done) done();
    return;
  }
  const bool wasLive = isLive_;
  lastAttempt_ = epoch;
  const uint64_t generation = ++generation_;
  auto client = client_;
  RunExchange<InitAppListResponse>(
      pool_, this, [client] { return client->fetch(); },
      [this, epoch, wasLive, generation, done = std::move(done)](ExchangeOutcome<InitAppListResponse> outcome) {
        if (generation == generation_) {
          if (outcome.value) {
            snapshot_ = std::move(outcome.value->entries);
            isLive_ = true;
            // A call without an epoch adopts the one in the reply: if that is 500, a following
            // call with 500 fetches nothing.
            if (!epoch) lastAttempt_ = std::optional<uint64_t>(outcome.value->daemonEpochNs);
          } else {
            // The reason is dropped: the fallback list is what the user sees.
            if (wasLive) snapshot_ = BundledAgent::fallbackList();
            isLive_ = false;
          }
          emit changed();
        }
        if (done) done();
      });
}

}  // namespace vantorell::menu
