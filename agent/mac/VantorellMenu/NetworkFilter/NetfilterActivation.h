// The network filter extension's activation, always answered within a
// deadline: the result type, the one-shot result box, the deadline race and
// the request delegate that maps the system's answers to results.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VantorellMenu/NetworkFilter/SleepClock.h"
#include "platform/system_extensions/system_extensions.h"

namespace vantorell::menu {

struct NetfilterActivationResult {
  enum class Kind { approved, denied, superseded, rebootRequired, timedOut, failed };
  Kind kind = Kind::timedOut;
  mac::SystemExtensionError error;  // failed only
  friend bool operator==(const NetfilterActivationResult& a, const NetfilterActivationResult& b) {
    return a.kind == b.kind && (a.kind != Kind::failed || (a.error.domain == b.error.domain &&
                                                           a.error.code == b.error.code &&
                                                           a.error.description == b.error.description));
  }
};

// The case name ("superseded", "rebootRequired", …).
const char* NetfilterActivationResultName(NetfilterActivationResult::Kind kind);

// Holds the first result delivered; every later one is ignored.
class ContinuationBox {
 public:
  void resume(NetfilterActivationResult result);
  // Blocks until a result was delivered.
  NetfilterActivationResult wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<NetfilterActivationResult> result_;
};

// Maps the system's answers for the filter's activation request to results.
class ActivationDelegate final : public mac::SystemExtensionRequestDelegate {
 public:
  using Handler = std::function<void(NetfilterActivationResult)>;
  explicit ActivationDelegate(Handler handler) : handler_(std::move(handler)) {}

  mac::ReplacementAction actionForReplacing(const mac::SystemExtensionRequest&, const mac::SystemExtensionProperties&,
                                            const mac::SystemExtensionProperties&) override {
    return mac::ReplacementAction::replace;
  }
  void needsUserApproval(const mac::SystemExtensionRequest& request) override;
  void didFinish(const mac::SystemExtensionRequest& request, long result) override;
  void didFail(const mac::SystemExtensionRequest& request, const mac::SystemExtensionError& error) override;

  static NetfilterActivationResult resultFor(long rawResult);
  static NetfilterActivationResult resultFor(const mac::SystemExtensionError& error);

 private:
  Handler handler_;
};

// Calls `submitter` with the box and waits for the first of its answer, the
// deadline (`seconds` through `clock`) and `cancel` (both give timedOut).
// Never fails.
NetfilterActivationResult SubmitActivationRequestWithDeadline(
    double seconds, std::shared_ptr<SleepClock> clock,
    const std::function<void(std::shared_ptr<ContinuationBox>)>& submitter, const CancellationToken& cancel = {});

// Files the activation request for "com.brantova.orvane.netfilter" with
// `manager`, its answer going to `box`. The delegate lives for the process.
void SubmitRealNetfilterActivation(mac::SystemExtensionManager& manager, std::shared_ptr<ContinuationBox> box);

}  // namespace vantorell::menu
