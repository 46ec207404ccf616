/*
 * Turns the system's asynchronous answer to an activation request into a value that a blocked
 * caller gets back. The caller waits on a ContinuationBox that the delegate, the deadline thread
 * and a cancellation all try to fill; the first one wins and the rest have no effect. The delegate
 * translates raw results and errors into result kinds before they reach the box. Box and delegate
 * are shared objects because an answer may come after the wait is over.
 */
#include "VantorellMenu/NetworkFilter/NetfilterActivation.h"

#include <thread>
#include <vector>

#include "VantorellMenu/Utilities/AppLog.h"

namespace vantorell::menu {
namespace {

constexpr char kActivationErrorDomain[] = "vantorell.netfilter";

// Every delegate handed to the system lives until the process ends: the
// system may answer long after the caller stopped waiting.
std::vector<std::shared_ptr<ActivationDelegate>>& DelegateRetainer() {
  // Allocated on the heap and not deleted, so no static destructor frees the delegates at exit
  // while the system may still call one.
  static auto* retainer = new std::vector<std::shared_ptr<ActivationDelegate>>();
  return *retainer;
}

}  // namespace

const char* NetfilterActivationResultName(NetfilterActivationResult::Kind kind) {
  switch (kind) {
    case NetfilterActivationResult::Kind::approved: return "approved";
    case NetfilterActivationResult::Kind::denied: return "denied";
    case NetfilterActivationResult::Kind::superseded: return "superseded";
    case NetfilterActivationResult::Kind::rebootRequired: return "rebootRequired";
    case NetfilterActivationResult::Kind::timedOut: return "timedOut";
    case NetfilterActivationResult::Kind::failed: return "failed";
  }
  return "failed";
}

// Callable from several threads at once: the check and the store happen under one lock, so two
// racing results cannot both be taken.
void ContinuationBox::resume(NetfilterActivationResult result) {
  std::lock_guard<std::mutex> lock(mu_);
  if (result_) return;
  result_ = std::move(result);
  cv_.notify_all();
}

// The result stays in the box, so a second wait returns at once with the same answer, and one
// delivered before the first wait is not lost.
NetfilterActivationResult ContinuationBox::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return result_.has_value(); });
  return *result_;
}

void ActivationDelegate::needsUserApproval(const mac::SystemExtensionRequest&) {
  AppLog("NetfilterActivation: user approval required (System Settings)");
}

void ActivationDelegate::didFinish(const mac::SystemExtensionRequest&, long result) { handler_(resultFor(result)); }

void ActivationDelegate::didFail(const mac::SystemExtensionRequest&, const mac::SystemExtensionError& error) {
  handler_(resultFor(error));
}

NetfilterActivationResult ActivationDelegate::resultFor(long rawResult) {
  using Kind = NetfilterActivationResult::Kind;
  if (rawResult == static_cast<long>(mac::SystemExtensionResult::completed)) return {Kind::approved, {}};
  if (rawResult == static_cast<long>(mac::SystemExtensionResult::willCompleteAfterReboot)) {
    return {Kind::rebootRequired, {}};
  }
  // A raw value outside the two known ones becomes a failure in this application's own domain,
  // with the number kept in the description for the log.
  return {Kind::failed,
          mac::SystemExtensionError{kActivationErrorDomain, -1,
                                    "unknown OSSystemExtensionRequest.Result " + std::to_string(rawResult)}};
}

NetfilterActivationResult ActivationDelegate::resultFor(const mac::SystemExtensionError& error) {
  using Kind = NetfilterActivationResult::Kind;
  // The domain is compared before the code, since the same number in another domain means
  // something else. An error that matches neither case passes through unchanged with its domain,
  // code and description.
  if (error.domain == mac::kSystemExtensionErrorDomain) {
    if (error.code == mac::kSystemExtensionRequestCanceled) return {Kind::denied, {}};
    if (error.code == mac::kSystemExtensionRequestSuperseded) return {Kind::superseded, {}};
  }
  return {Kind::failed, error};
}

NetfilterActivationResult SubmitActivationRequestWithDeadline(
    double seconds, std::shared_ptr<SleepClock> clock,
    const std::function<void(std::shared_ptr<ContinuationBox>)>& submitter, const CancellationToken& cancel) {
  auto box = std::make_shared<ContinuationBox>();
  // A cancel fills the box just as the deadline does, so the caller sees timedOut for both and
  // cannot tell them apart.
  auto onCancel = cancel.onCancel([box] { box->resume({NetfilterActivationResult::Kind::timedOut, {}}); });
  // The deadline sleeps its whole time even when the answer comes first; its
  // late resume is ignored. It is stopped early only by `stopDeadline`, so
  // that a finished wait leaves no sleeper behind.
  CancellationToken stopDeadline;
  std::thread deadline([box, clock, seconds, stopDeadline] {
    clock->sleep(seconds, stopDeadline);
    box->resume({NetfilterActivationResult::Kind::timedOut, {}});
  });
  // Runs on the calling thread with the deadline already counting, so the submitter's own time is
  // part of the limit. If it answers before returning, the wait below ends at once.
  submitter(box);
  NetfilterActivationResult result = box->wait();
  stopDeadline.cancel();
  // The join has to follow the cancel: without it, an answer after 2 s of a 60 s deadline would
  // hold the caller for the other 58.
  deadline.join();
  return result;
}

void SubmitRealNetfilterActivation(mac::SystemExtensionManager& manager, std::shared_ptr<ContinuationBox> box) {
  auto request = mac::SystemExtensionRequest::activation(mac::kNetFilterExtensionIdentifier);
  auto delegate = std::make_shared<ActivationDelegate>([box](NetfilterActivationResult r) { box->resume(r); });
  {
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    // Kept before the request is submitted, so that the delegate exists even for an immediate
    // answer. The delegate's handler in turn keeps the box alive.
    DelegateRetainer().push_back(delegate);
  }
  request->setDelegate(delegate);
  manager.submit(std::move(request));
}

}  // namespace vantorell::menu
