// The application's only channel to the daemon. Every exchange is one
// short-lived connection to the control socket: connect, check the peer,
// write one request line, read one reply, close. The client keeps nothing
// between calls, so any component may make its own and call it from any
// thread. All calls block; the Qt layer runs them on worker threads and each
// stream on a thread of its own (see CtlStreamThread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "VantorellMenu/CtlClient/CancellationToken.h"
#include "VantorellMenu/CtlClient/CtlCommand.h"
#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/CtlClient/CtlReplies.h"
#include "VantorellMenu/Models/AgentEvent.h"
#include "VantorellMenu/Models/NoiseSuggestion.h"
#include "VantorellMenu/Models/PickableProcess.h"
#include "VantorellMenu/Preferences/UpdateSettingsWriting.h"
#include "VantorellMenu/ViewModels/OnboardingDataSource.h"
#include "shared/protocol/ctl_limits.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::menu {

// The one-operation sender that the small clients and the status model hold.
class CtlSending {
 public:
  virtual ~CtlSending() = default;
  // Sends the generic request; returns the reply as text (malformed UTF-8
  // replaced). Throws CtlError or EncodingError.
  virtual std::string send(const CtlRequest& request) = 0;
  // As send(), but gives up promptly once `cancel` fires (CtlError), also
  // while the daemon holds the reply. A sender that cannot interrupt an
  // exchange only refuses to start one after the cancel.
  virtual std::string sendCancellable(const CtlRequest& request, const CancellationToken& cancel);

  // The newest event page; a daemon failure object becomes daemonError.
  EventsResponse getEvents(int64_t limit, const std::optional<std::string>& action = std::nullopt,
                           const std::optional<std::string>& search = std::nullopt,
                           const std::optional<std::string>& source = std::nullopt,
                           const std::optional<std::string>& since = std::nullopt, bool significant = false);
};

class CtlClient : public CtlSending, public UpdateSettingsWriting, public OnboardingDataSource {
 public:
  static constexpr std::string_view kDefaultSocketPath = "/var/run/vantorell/vantorell.sock";
  static constexpr size_t kMaxReplyBytes = orvane::protocol::kMaxReplyBytes;
  // One line of each stream, its line feed included.
  static constexpr size_t kMaxEventLineBytes = orvane::protocol::kMaxStreamLineBytes;
  static constexpr size_t kMaxNetworkStateLineBytes = orvane::protocol::kMaxNetworkStateBytes;

  struct Timeouts {
    std::chrono::milliseconds receive{5000};
    // The daemon's own request window: a daemon that accepted but does not
    // read cannot hold a save for longer.
    std::chrono::milliseconds send{10000};
  };

  // The built-in socket path resolved under VANTORELL_ROOT.
  static std::string defaultSocketPath();

  // The timeouts of every client built without its own. A program under
  // test on a starved machine lengthens them for the clients its
  // components build; the shipped application keeps the built-in ones.
  static Timeouts defaultTimeouts();
  static void setDefaultTimeouts(Timeouts timeouts);

  explicit CtlClient(std::string socketPath) : socketPath_(std::move(socketPath)), timeouts_(defaultTimeouts()) {}
  CtlClient(std::string socketPath, Timeouts timeouts)
      : socketPath_(std::move(socketPath)), timeouts_(timeouts) {}

  const std::string& socketPath() const { return socketPath_; }

  // Raw exchanges. Neither turns a daemon failure object into an error.
  std::string sendAndReceive(const CtlCommand& command,
                             const CancellationToken& cancel = CancellationToken::none());
  std::string send(const CtlRequest& request) override;
  std::string sendCancellable(const CtlRequest& request, const CancellationToken& cancel) override;

  // Throw the daemon's refusal (CtlError::refused) when the reply is its
  // failure object ("error" present, or "ok" false); anything else, non-JSON
  // included, passes.
  static void throwIfDaemonFailure(std::string_view bytes);
  static void throwIfDaemonFailureBody(std::string_view text);

  // Typed operations.
  BreakGlassStatusResponse getBreakGlassStatus();
  BreakGlassStatusResponse setBreakGlass(bool enable, const std::string& justification, int64_t ttlSeconds,
                                         bool userAuthenticated, const std::string& authRef);
  // A stored policy the daemon will not send (over a bound, say) is its
  // refusal, thrown with the code, sentence and stored version: never a
  // record, so no caller can take it for an empty policy.
  GetLocalPolicyResponse getLocalPolicy();
  GetLocalPolicyResponse getLocalPolicy(const CancellationToken& cancel) override;
  GetMergedPolicyResponse getMergedPolicy();
  // `expectedPolicyDigest`: the stored file the save is based on (as a read
  // named it); the daemon refuses the save as a version conflict when it
  // holds another.
  SetLocalPolicyResponse setLocalPolicy(const LocalPolicy& policy, int64_t expectedVersion, bool userAuthenticated,
                                        const std::string& authRef,
                                        const std::optional<std::string>& expectedPolicyDigest = std::nullopt);
  SetLocalPolicyResponse addLocalAgent(const LocalPolicy& policy, int64_t expectedVersion, bool userAuthenticated,
                                       const std::string& authRef, const JSONValue& selection,
                                       const std::optional<std::string>& displayName,
                                       const std::optional<std::string>& expectedPolicyDigest = std::nullopt);
  UpdateSettingsReply setUpdateSettings(bool updateCheck, bool usagePing) override;
  CheckUpdatesNowReply checkUpdatesNow();
  // `authRef`: the policy-write right, which a shorter retention needs.
  std::string setEventRetention(int64_t days, const std::string& authRef = {});
  std::string deleteAllEvents(const std::string& authRef);
  AnalyzeNoiseResponse analyzeNoise(const std::string& domain);
  OnboardingInfo getOnboardingInfo();
  OnboardingInfo getOnboardingInfo(const CancellationToken& cancel) override;
  PickableProcessesResponse listPickableProcesses();
  OlderEventsResponse getOlderEvents(int64_t limit, int64_t beforeID,
                                     const std::optional<std::string>& action = std::nullopt,
                                     const std::optional<std::string>& search = std::nullopt,
                                     const std::optional<std::string>& source = std::nullopt,
                                     const std::optional<std::string>& since = std::nullopt);

  // Streams: block until the daemon closes (normal return), `cancel` is
  // cancelled (normal return, promptly, also from a blocked read) or a
  // failure (CtlError). Callbacks run on the calling thread, in line order.
  void tailEvents(const CancellationToken& cancel, const std::function<void()>& onReady,
                  const std::function<void(const AgentEvent&)>& onEvent);
  void subscribeNetworkState(const CancellationToken& cancel, const std::function<void()>& onReady,
                             const std::function<void(std::string payload)>& onPayload);

 private:
  int dial() const;
  std::string exchange(std::string_view cmd, const std::function<std::string()>& encode,
                       const CancellationToken& cancel = CancellationToken::none());
  void stream(std::string_view requestLine, bool tail, size_t lineLimit, const CancellationToken& cancel,
              const std::function<void()>& onReady, const std::function<void(const std::string&)>& onLine);

  std::string socketPath_;
  Timeouts timeouts_;
};

}  // namespace vantorell::menu
