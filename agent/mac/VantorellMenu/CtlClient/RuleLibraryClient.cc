/*
 * Sends rule library requests over the control channel and sorts each reply into a result the
 * caller can branch on. Reads and writes both end in call, which does the exchange and the
 * sorting; writes first pass through mutate, which adds the request id and authorisation members.
 * After an accepted write, pollJob repeats get with that id until the job is done, is no longer
 * reported, or time runs out. The object keeps only the sender and the timing functions, so
 * nothing carries over from one request to the next.
 */
#include "VantorellMenu/CtlClient/RuleLibraryClient.h"

#include <sys/random.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace vantorell::menu {

RuleLibraryClient::RuleLibraryClient(std::shared_ptr<CtlSending> ctl, Timing timing)
    : ctl_(std::move(ctl)), timing_(std::move(timing)) {}

// Counts from an arbitrary start, so only differences between two readings mean anything.
double RuleLibrarySteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void RuleLibraryCancellableSleep(uint64_t nanos, const CancellationToken& cancel) {
  // The callback shares ownership of these three, so they stay valid even if it runs while or
  // after this function returns.
  auto mu = std::make_shared<std::mutex>();
  auto cv = std::make_shared<std::condition_variable>();
  auto woken = std::make_shared<bool>(false);
  // Registered before the mutex is taken: a callback run from within onCancel locks it too and
  // would deadlock if this thread already held it.
  auto registration = cancel.onCancel([mu, cv, woken] {
    std::lock_guard<std::mutex> lock(*mu);
    *woken = true;
    cv->notify_all();
  });
  std::unique_lock<std::mutex> lock(*mu);
  // The predicate covers a cancel that came between registration and this wait, whose notification
  // nobody heard. It also keeps a spurious wake from ending the sleep early.
  cv->wait_for(lock, std::chrono::nanoseconds(nanos), [&] { return *woken; });
}

std::string RuleLibraryClient::requestIdFor(uint64_t value) {
  // Room for 16 digits and the terminator. Zero padding fixes the length, so 255 becomes
  // 00000000000000ff.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return std::string(text, 16);
}

std::string RuleLibraryClient::newRequestId() {
  uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  // A call may deliver fewer bytes than asked for, so the next one continues behind those already
  // drawn. The value is used only once all 8 are filled.
  while (got < sizeof value) {
    ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return requestIdFor(value);
}

// Sorts one reply by precedence. A code decides before "ok" is looked at, then "ok" has to be
// readable, and only an ok reply reaches payload, which can still turn it down by returning
// nullopt. A refused result therefore means ok false, an error text and no code.
template <class T, class Payload>
RuleLibraryResult<T> RuleLibraryClient::call(const CtlRequest& request, Payload payload,
                                              const CancellationToken& cancel) const {
  using Result = RuleLibraryResult<T>;
  std::string reply;
  try {
    // The sender's exceptions end here, so a failed exchange and a cancelled one look the same to
    // the caller.
    reply = ctl_->sendCancellable(request, cancel);
  } catch (const std::exception&) {
    return Result::noResult();
  }
  rapidjson::Document doc;
  doc.Parse(reply.data(), reply.size());
  if (doc.HasParseError() || !doc.IsObject()) return Result::noResult();
  std::optional<std::string> code = LenientText(doc, "code");
  std::optional<std::string> error = LenientText(doc, "error");
  // The control server's refusals carry a code; only the authorisation ones
  // say something the user can act on.
  if (code) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // E_AUTH followed by anything passes. Without an error text the code itself serves as the
    // message.
    if (code->rfind("E_AUTH", 0) == 0) return Result::authRefused(error.value_or(*code));
    return Result::noResult();
  }
  std::optional<bool> ok = LenientBool(doc, "ok");
  if (!ok) return Result::noResult();
  if (*ok) {
    std::optional<T> value = payload(doc);
    return value ? Result::ok(std::move(*value)) : Result::noResult();
  }
  if (!error) return Result::noResult();
  return Result::refused(*error, LenientText(doc, "detail").value_or(""));
}

RuleLibraryResult<RuleLibraryState> RuleLibraryClient::get(const std::optional<std::string>& requestId,
                                                           const CancellationToken& cancel) const {
  std::optional<std::map<std::string, AnyCodable>> extras;
  if (requestId) extras = std::map<std::string, AnyCodable>{{"request_id", *requestId}};
  return call<RuleLibraryState>(CtlRequest::forVerb(protocol::CtlVerb::rule_library_get, std::move(extras)),
                                [](const rapidjson::Value& doc) { return RuleLibraryState::read(doc); }, cancel);
}

RuleLibraryResult<std::string> RuleLibraryClient::mutate(protocol::CtlVerb verb, const std::string& requestId,
                                                         const std::string& authRef,
                                                         std::map<std::string, AnyCodable> extras,
                                                         const CancellationToken& cancel) const {
  // These assignments overwrite, so they win over an entry of the same name that the caller put
  // into extras.
  extras.insert_or_assign("request_id", requestId);
  extras.insert_or_assign("auth_ref", authRef);
  extras.insert_or_assign("user_authenticated", true);
  return call<std::string>(CtlRequest::forVerb(verb, std::move(extras)),
                           [&requestId](const rapidjson::Value& doc) -> std::optional<std::string> {
                             // An empty optional is unequal to true, so a missing "accepted" is
                             // turned away like a false one, and call reports noResult.
                             if (LenientBool(doc, "accepted") != true) return std::nullopt;
                             // The id in the reply takes precedence, as it is the one to poll
                             // with; the id that was sent is the fallback.
                             return LenientText(doc, "request_id").value_or(requestId);
                           },
                           cancel);
}

RuleLibraryResult<std::string> RuleLibraryClient::fetch(const std::string& requestId, const std::string& authRef,
                                                        const CancellationToken& cancel) const {
  return mutate(protocol::CtlVerb::rule_library_fetch, requestId, authRef, {}, cancel);
}

RuleLibraryResult<std::string> RuleLibraryClient::add(const std::string& group, const std::string& requestId,
                                                      const std::string& authRef,
                                                      const CancellationToken& cancel) const {
  return mutate(protocol::CtlVerb::rule_library_add, requestId, authRef, {{"group", group}}, cancel);
}

RuleLibraryResult<std::string> RuleLibraryClient::remove(const std::string& group, bool includeEdited,
                                                         const std::string& requestId, const std::string& authRef,
                                                         const CancellationToken& cancel) const {
  std::map<std::string, AnyCodable> extras{{"group", group}};
  // Sent only when set, so a plain removal carries just the group beside the members mutate adds.
  if (includeEdited) extras.insert_or_assign("include_edited", true);
  return mutate(protocol::CtlVerb::rule_library_remove, requestId, authRef, std::move(extras), cancel);
}

RuleLibraryResult<std::string> RuleLibraryClient::setMode(RuleLibraryMode mode, const std::string& requestId,
                                                          const std::string& authRef,
                                                          const CancellationToken& cancel) const {
  return mutate(protocol::CtlVerb::rule_library_set_mode, requestId, authRef,
                {{"mode", std::string(RuleLibraryModeText(mode))}}, cancel);
}

RuleLibraryResult<RuleLibraryResetPreview> RuleLibraryClient::resetPreview(const std::string& group,
                                                                           const CancellationToken& cancel) const {
  return call<RuleLibraryResetPreview>(
      CtlRequest::forVerb(protocol::CtlVerb::rule_library_reset_preview,
                          std::map<std::string, AnyCodable>{{"group", group}}),
      [](const rapidjson::Value& doc) { return RuleLibraryResetPreview::read(doc); }, cancel);
}

// The payload accepts any document, so this is true exactly when call finds an ok reply without a
// code; refusals and failures both give false. It takes no token, so a caller cannot cancel it.
bool RuleLibraryClient::ackNotice() const {
  return call<bool>(CtlRequest::forVerb(protocol::CtlVerb::rule_library_ack_notice),
                    [](const rapidjson::Value&) { return std::optional<bool>(true); }, CancellationToken::none())
             .value() != nullptr;
}

// The first read happens at once, and waiting starts only after it. A read that yields no state
// does not end the poll: it falls through to the deadline check and is tried again, so a brief
// failure of the daemon does not lose the job.
RuleLibraryJob RuleLibraryClient::pollJob(const std::string& requestId, const CancellationToken& cancel) const {
  const double deadline = timing_.now() + timing_.pollTimeout;
  const double interval = static_cast<double>(timing_.pollIntervalNanos) / 1e9;
  for (;;) {
    if (cancel.isCancelled()) return RuleLibraryJob::unknown(requestId);
    RuleLibraryResult<RuleLibraryState> result = get(requestId, cancel);
    if (const RuleLibraryState* state = result.value()) {
      // A reply that arrives but reports no job ends the poll immediately, since waiting longer is
      // reserved for jobs the daemon still knows.
      if (!state->job || state->job->state == RuleLibraryJob::State::unknown) return RuleLibraryJob::unknown(requestId);
      if (state->job->state == RuleLibraryJob::State::done) return *state->job;
    }
    // Stops when the next read would start past the deadline, instead of sleeping first. With the
    // defaults and a start at 100 s the deadline is 130 s: at 129.4 one more wait fits (129.9), at
    // 129.6 it does not (130.1).
    if (timing_.now() + interval > deadline) return RuleLibraryJob::unknown(requestId);
    // The result of a sleep cut short by cancel needs no check here, because the top of the loop
    // tests the token before the next request.
    timing_.sleep(timing_.pollIntervalNanos, cancel);
  }
}

}  // namespace vantorell::menu
