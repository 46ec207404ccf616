// The network states the daemon published lately, each by what it holds
// (its digest) and the versions it went out under, to tell whether the
// network filter enforces the rules in force: it does when it applies the
// state in force, or one published since the state that was in force a
// delivery window ago (a newer one may still be on its way). A filter on
// any other state is stale, also within the window: a state of an earlier
// run counts only where this run published the same content.
//
// A filter is told by its state's digest alone. Versions start over at each
// start of the daemon, so a version from an earlier run may name a state of
// this one that holds other rules.
//
// The window is what a state takes to reach the filter: the application
// reads it from the daemon and writes it through the filter-configuration
// service (up to the largest state, about 10 MiB), the filter finds it at
// its next 0.2 s poll, decodes it and rewrites its heartbeat at once. That
// takes well under a second; a few seconds leave room for a loaded machine.
//
// Callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "daemon/core/base/daemon_seams.h"

namespace vantorell::applist {

class PublishedNetworkStates {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kDeliveryWindow{5};
  // States are built at most every few milliseconds; past this many within
  // one window the oldest are forgotten, which can only call a filter stale
  // sooner.
  static constexpr size_t kMaxRemembered = 4096;

  // A state published at `at` under `version` holding `digest`.
  void Note(uint64_t version, const std::string& digest, Clock::time_point at);
  // What a filter applying a state with `digest` is told at `now`; an empty
  // digest (a filter that does not say) matches nothing.
  FilterStateCheck Check(const std::string& digest, Clock::time_point now) const;

 private:
  // One content in a row of versions: published first at `since`.
  struct Published {
    std::string digest;
    uint64_t first_version;
    uint64_t last_version;
    Clock::time_point since;
  };
  mutable std::mutex mutex_;
  // Oldest first; the first is the one in force a window ago (or the first
  // ever published), the rest came since.
  std::deque<Published> published_;
};

}  // namespace vantorell::applist
