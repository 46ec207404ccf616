/*
 * Words one log line for the standing in the view it is given: a plain line while the published
 * state is enforced, a warning for every other standing. It keeps no state, so calling it once per
 * change is up to the caller.
 */
#include "daemon/core/netfilter_standing_log.h"

#include <string>

#include "daemon/core/base/logger.h"

namespace vantorell {

namespace {

unsigned long long U(uint64_t n) { return static_cast<unsigned long long>(n); }

}  // namespace

// `before` affects only the enforcing line: coming from kNotRunning, which is also where the watch
// starts, it leaves out ", again"; coming from kStale, for instance, it adds it.
void LogNetfilterStanding(const NetfilterView& now, NetfilterStanding before) {
  const NetfilterHeartbeat& beat = now.heartbeat;
  // Only this run's version is named: the filter's may be one of an earlier
  // run, which says nothing against this run's.
  const std::string published =
      now.published.published ? "version " + std::to_string(U(now.published.version)) : "none yet";
  switch (now.standing) {
    case NetfilterStanding::kApplied:
    case NetfilterStanding::kWithheld:
      log_printf("network filter: it enforces the network state published (%s)%s\n", NetfilterStandingWord(now.standing),
                 before == NetfilterStanding::kNotRunning ? "" : ", again");
      return;
    case NetfilterStanding::kNotRunning:
      log_warn_line("network filter: not running (no fresh heartbeat); the network rules are not enforced until it runs "
           "again");
      return;
    case NetfilterStanding::kStale:
      log_warn_line("network filter: stale: it applies another network state than the one published (" + published +
                    "); the rules in force are not enforced until that state reaches it");
      return;
    case NetfilterStanding::kUndecodable: {
      // This first text stands when the filter holds no decoded state. The test for enforcement
      // must precede the one for a merely decoded state, which would also match a filter that
      // keeps the published state and would wrongly report its rules as not enforced.
      std::string kept = "; it applies no rules and blocks the AI tools' connections";
      if (EnforcesPublishedState(now)) {
        kept = "; it keeps the network state published and enforces the rules in force until it restarts";
      } else if (orvane::protocol::AppliesDecodedState(beat.applies)) {
        kept = "; it keeps another network state than the one published (" + published +
               "): the rules in force are not enforced until that state reaches it";
      }
      // The size appears only when the heartbeat gives one, as in "does not decode (12 bytes)".
      log_warn_line("network filter: undecodable: the network state stored for it does not decode" +
                    (beat.undecodable_bytes ? " (" + std::to_string(U(*beat.undecodable_bytes)) + " bytes)"
                                            : std::string()) +
                    kept);
      return;
    }
    case NetfilterStanding::kNone:
      log_warn_line("network filter: it has no network state; it applies no rules and blocks the AI tools' connections");
      return;
    case NetfilterStanding::kUnreported:
      log_warn_line("network filter: it does not say which network state it applies (an older version?); the network "
                    "rules cannot be taken to be enforced");
      return;
  }
}

}  // namespace vantorell
