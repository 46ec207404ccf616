// The application's one list of the AI tools the daemon tracks by itself
// ("get_init_applist"). It starts from the five-tool fallback list, fetches
// again only when the daemon's epoch differs from that of the last attempt
// (or after the daemon was unreachable), and goes back to the fallback list
// when a fetch fails. Every screen that shows built-in tools reads it.
//
// Lives on the GUI thread; the fetch runs on the registry's own pool and its
// result comes back as a queued call. A generation counter lets only the
// fetch started last change the list. Emits changed() on every change of
// snapshot() or isLive().
#pragma once

#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/InitAppListClient.h"
#include "VantorellMenu/Models/BundledAgent.h"

namespace vantorell::menu {

class BundledAgentRegistry : public QObject {
  Q_OBJECT

 public:
  explicit BundledAgentRegistry(std::shared_ptr<InitAppListClientProtocol> client = nullptr,
                                QObject* parent = nullptr);
  ~BundledAgentRegistry() override;

  // The application's instance, created on first use without a client.
  static BundledAgentRegistry& shared();
  // A client over its own control connection to `socketPath`.
  static std::shared_ptr<InitAppListClientProtocol> clientFor(const std::string& socketPath);

  const std::vector<BundledAgent>& snapshot() const { return snapshot_; }
  bool isLive() const { return isLive_; }

  void setClient(std::shared_ptr<InitAppListClientProtocol> client) { client_ = std::move(client); }

  // Fetches unless the last attempt was for the same epoch (two absent
  // epochs are the same) or there is no client. `done`, when given, runs on
  // the GUI thread once this call's outcome is applied or dropped, at once
  // when nothing was fetched.
  void refetchIfNeeded(std::optional<uint64_t> daemonEpochNs, std::function<void()> done = {});
  // The daemon was unreachable: the next call fetches whatever its epoch.
  void markHealthTransitionFromUnhealthy() { lastAttempt_.reset(); }

 signals:
  void changed();

 private:
  std::vector<BundledAgent> snapshot_ = BundledAgent::fallbackList();
  bool isLive_ = false;
  std::shared_ptr<InitAppListClientProtocol> client_;
  // Absent: never attempted; present: the epoch of the last attempt (itself
  // possibly absent).
  std::optional<std::optional<uint64_t>> lastAttempt_;
  uint64_t generation_ = 0;

  // Last member: destroyed first, after the destructor has waited for it.
  QThreadPool pool_;
};

}  // namespace vantorell::menu
