/*
 * Runs one manual update check from click to a single line of text. run() marks the check as under
 * way and hands WaitForOutcome to the pool, which asks the daemon for a pull and polls its status
 * until the pull shows, checks prove to be off, or the deadline passes. That step gives back
 * either a finished sentence or nothing, and nothing means the offer should be read. The
 * completion then reads the offer through the deps, turns it into text with lineFor, and announces
 * the change.
 */
#include "VantorellMenu/ViewModels/ManualUpdateCheck.h"

#include <chrono>
#include <thread>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {
namespace {

constexpr const char* kChecking = "Checking for updates\u2026";
constexpr const char* kNotResponding = "Orvane isn't responding. Try again in a moment.";
constexpr const char* kChecksOff = "Update checks are turned off.";
constexpr const char* kPullFailed = "Couldn't check for updates. Check your internet connection and try again.";

enum class PullWait { failed, pulled, checksOff, timedOut };

// Off the GUI thread: either a final line, or nothing when the offer is to
// be read.
std::optional<std::string> WaitForOutcome(const ManualUpdateCheck::Deps& deps) {
  CheckUpdatesNowReply reply;
  try {
    reply = deps.request();
  } catch (const std::exception&) {
    return kNotResponding;
  }
  // An accepted request without a sequence number counts as no answer too, since there would be
  // nothing to compare later polls against.
  if (!reply.ok || !reply.seq) {
    if (!reply.ok && reply.code == "E_UPDATE_CHECK_OFF") return kChecksOff;
    return kNotResponding;
  }
  // A recent pull stands in for a new one, so the offer is read without waiting.
  if (reply.recent) return std::nullopt;
  uint64_t after = *reply.seq;
  double start = deps.now();
  PullWait wait = PullWait::timedOut;
  for (;;) {
    std::optional<ManualUpdateCheck::FeedProgress> p;
    try {
      // A poll that throws leaves p empty and is tried again until the deadline; one lost answer
      // doesn't end the check.
      p = deps.progress();
    } catch (const std::exception&) {
    }
    if (p && !p->checkEnabled) {
      wait = PullWait::checksOff;
      break;
    }
    // Strictly greater: if the reply gave 7, a status still at 7 keeps waiting and 8 ends the
    // wait.
    if (p && p->seq > after) {
      wait = p->lastOk ? PullWait::pulled : PullWait::failed;
      break;
    }
    // Tested after the poll, so at least one is always made. With a 25 s deadline, a poll at 24.9
    // s is followed by a last one at about 25.9 s.
    if (deps.now() >= start + deps.deadline) break;
    deps.sleep(1'000'000'000ULL);
  }
  switch (wait) {
    case PullWait::pulled: return std::nullopt;
    case PullWait::failed: return kPullFailed;
    case PullWait::checksOff: return kChecksOff;
    case PullWait::timedOut: break;
  }
  return kNotResponding;
}

}  // namespace

ManualUpdateCheck::Deps ManualUpdateCheck::productionDeps(const std::string& socketPath,
                                                           std::function<ManualCheckResult()> result) {
  Deps d;
  d.request = [socketPath] { return CtlClient(socketPath).checkUpdatesNow(); };
  d.progress = [socketPath]() -> std::optional<FeedProgress> {
    CtlClient client(socketPath);
    DaemonStatus s = DaemonStatus::decodeReply(client.send(CtlRequest{"status", {}}));
    // Without both fields this poll tells nothing, and the wait goes on.
    if (!s.updateFeedPullSeq || !s.updateFeedLastOk) return std::nullopt;
    return FeedProgress{*s.updateFeedPullSeq, *s.updateFeedLastOk, s.updateCheckEffective()};
  };
  d.sleep = [](uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); };
  d.now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  d.result = result ? std::move(result) : [] { return ManualCheckResult{}; };
  d.clearSnooze = [](const std::string&) {};
  d.refresh = [] {};
  return d;
}

ManualUpdateCheck::ManualUpdateCheck(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  pool_.setMaxThreadCount(1);
}

ManualUpdateCheck::~ManualUpdateCheck() {
  pool_.clear();
  pool_.waitForDone();
}

void ManualUpdateCheck::run(std::function<void()> done) {
  // A call during a check is dropped, and its done never runs.
  if (isChecking_) return;
  isChecking_ = true;
  line_ = kChecking;
  emit changed();
  Deps deps = deps_;
  RunExchange<std::optional<std::string>>(
      pool_, this, [deps] { return WaitForOutcome(deps); },
      [this, done = std::move(done)](ExchangeOutcome<std::optional<std::string>> outcome) {
        // Three cases: no outer value means the exchange gave no outcome, an inner string is the
        // final line, and an empty inner one means the offer is to be read.
        if (!outcome.value) {
          line_ = kNotResponding;
        } else if (*outcome.value) {
          line_ = **outcome.value;
        } else {
          ManualCheckResult result = deps_.result ? deps_.result() : ManualCheckResult{};
          if (result.kind == ManualCheckResult::Kind::available && deps_.clearSnooze) {
            deps_.clearSnooze(result.packageSHA256);
          }
          if (deps_.refresh) deps_.refresh();
          line_ = lineFor(result);
        }
        // Cleared before the signal and done, so either may start another check.
        isChecking_ = false;
        emit changed();
        if (done) done();
      });
}

std::string ManualUpdateCheck::availableLine(const std::string& version) {
  return "Orvane " + version + " is available. Click the Orvane icon in the menu bar to install it.";
}

std::string ManualUpdateCheck::upToDateLine(const std::string& version) {
  return "Orvane is up to date (version " + version + ").";
}

std::string ManualUpdateCheck::lineFor(const ManualCheckResult& r) {
  switch (r.kind) {
    case ManualCheckResult::Kind::available: return availableLine(r.version);
    case ManualCheckResult::Kind::needsMacOS: return "Orvane " + r.version + " needs macOS " + r.requiredOS + " or later.";
    case ManualCheckResult::Kind::upToDate: return upToDateLine(r.version);
    case ManualCheckResult::Kind::unreadable: break;
  }
  return "Couldn't read the update information. Try again later.";
}

}  // namespace vantorell::menu
