/*
 * Deletes the stored event history and reports one Outcome. run() asks for user presence on the
 * calling thread first, then obtains the write right and talks to the daemon on a single-thread
 * pool, so the window stays responsive during the exchange. isDeleting_ spans the whole sequence,
 * and every way out goes through one closure that lowers it.
 */
#include "VantorellMenu/ViewModels/EventHistoryDeletion.h"

#include <rapidjson/document.h>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {
namespace {

// Counts as success only when "ok" is true and "error" is absent or null:
// {"ok":true,"error":"busy"} fails with "busy". A failure without a text in "error" becomes
// "Unknown error".
EventHistoryDeletion::Outcome ReadReply(const std::string& bytes) {
  EventHistoryDeletion::Outcome out;
  rapidjson::Document doc;
  doc.Parse(bytes.data(), bytes.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    out.error = "unreadable reply from the daemon";
    return out;
  }
  auto ok = doc.FindMember("ok");
  auto error = doc.FindMember("error");
  if (ok != doc.MemberEnd() && ok->value.IsBool() && ok->value.GetBool() &&
      (error == doc.MemberEnd() || error->value.IsNull())) {
    out.succeeded = true;
    auto deleted = doc.FindMember("deleted");
    // A missing or non-integer count leaves 0; the deletion still counts as succeeded.
    if (deleted != doc.MemberEnd() && deleted->value.IsInt64()) out.deleted = deleted->value.GetInt64();
    return out;
  }
  out.error = error != doc.MemberEnd() && error->value.IsString() ? error->value.GetString() : "Unknown error";
  return out;
}

}  // namespace

EventHistoryDeletion::EventHistoryDeletion(std::string socketPath, std::shared_ptr<AuthSession> auth,
                                           std::shared_ptr<AuthorizationServices> authorization, QObject* parent)
    : QObject(parent),
      socketPath_(std::move(socketPath)),
      auth_(std::move(auth)),
      authorization_(std::move(authorization)) {
  pool_.setMaxThreadCount(1);
}

EventHistoryDeletion::~EventHistoryDeletion() {
  // Queued work is discarded first, so the wait covers just an exchange already running.
  pool_.clear();
  pool_.waitForDone();
}

void EventHistoryDeletion::run(std::function<void(Outcome)> done) {
  if (isDeleting_) return;
  isDeleting_ = true;
  auto finish = [this](Outcome outcome, const std::function<void(Outcome)>& then) {
    // Lowered before the callback, which may therefore start another run.
    isDeleting_ = false;
    if (then) then(std::move(outcome));
  };
  try {
    if (!auth_) throw AuthError::unavailable();
    auth_->gate(AuthOperation::Kind::deleteEventHistory);
  } catch (const AuthError& e) {
    Outcome failed;
    failed.cancelled = e.errorCase() == AuthError::Case::userCancelled;
    failed.error = e.what();
    return finish(std::move(failed), done);
  }
  std::string socketPath = socketPath_;
  auto services = authorization_ ? authorization_ : DefaultAuthorizationServices();
  RunExchange<Outcome>(
      pool_, this,
      [socketPath, services] {
        Outcome out;
        std::unique_ptr<PolicyWriteAuth> right;
        try {
          right = AuthorizationHelper::requestPolicyWriteRef(services);
        } catch (const AuthorizationError& e) {
          out.cancelled = e.isUserCancelled();
          out.error = e.what();
          return out;
        }
        try {
          // The right stays owned by this function until the reply has been read, so it outlives
          // the request that names it.
          return ReadReply(CtlClient(socketPath).deleteAllEvents(right->base64Encoded()));
        } catch (const std::exception& e) {
          out.error = e.what();
          return out;
        }
      },
      [finish, done = std::move(done)](ExchangeOutcome<Outcome> outcome) {
        if (!outcome.value) {
          Outcome failed;
          failed.error = outcome.error;
          return finish(std::move(failed), done);
        }
        finish(std::move(*outcome.value), done);
      });
}

}  // namespace vantorell::menu
