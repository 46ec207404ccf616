#include "daemon/core/netfilter_standing_log.h"

#include <string>

#include "daemon/core/base/logger.h"

namespace vantorell {

namespace {

unsigned long long U(uint64_t n) { return static_cast<unsigned long long>(n); }

}  // namespace

void LogNetfilterStanding(const NetfilterView& now, NetfilterStanding before) {
  const NetfilterHeartbeat& beat = now.heartbeat;
  const std::string published = now.published.published ? std::to_string(U(now.published.version)) : "none yet";
  switch (now.standing) {
    case NetfilterStanding::kApplied:
    case NetfilterStanding::kWithheld:
      log_printf("network filter: it enforces the network state published (%s, version %llu)%s\n",
                 NetfilterStandingWord(now.standing), U(beat.version),
                 before == NetfilterStanding::kNotRunning ? "" : ", again");
      return;
    case NetfilterStanding::kNotRunning:
      log_warn_line("network filter: not running (no fresh heartbeat); the network rules are not enforced until it runs "
           "again");
      return;
    case NetfilterStanding::kStale:
      log_warn_line("network filter: stale: it applies version " + std::to_string(U(beat.version)) +
           ", older than the network state published (version " + published +
           "); rules changed since are not enforced until that state reaches it");
      return;
    case NetfilterStanding::kUndecodable:
      log_warn_line("network filter: undecodable: the network state stored for it does not decode" +
           (beat.undecodable_bytes ? " (" + std::to_string(U(*beat.undecodable_bytes)) + " bytes)" : std::string()) +
           (orvane::protocol::AppliesDecodedState(beat.applies)
                ? "; it keeps version " + std::to_string(U(beat.version)) + " (published: " + published + ")"
                : "; it applies no rules and blocks the AI tools' connections"));
      return;
    case NetfilterStanding::kNone:
      log_warn_line("network filter: it has no network state; it applies no rules and blocks the AI tools' connections");
      return;
    case NetfilterStanding::kUnreported:
      log_warn_line("network filter: it does not say what it applies (an older version?); the network rules cannot be taken "
           "to be enforced");
      return;
  }
}

}  // namespace vantorell
