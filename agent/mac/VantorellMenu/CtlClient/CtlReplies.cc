/*
 * Maps the daemon's JSON replies onto the client's records, one decode per reply type. Each first
 * insists on an object, then reads members by their wire names. Members read with req must be
 * present, while opt leaves an absent one empty or lets value_or supply a default. The choice
 * between the two therefore decides which replies are rejected as malformed.
 */
#include "VantorellMenu/CtlClient/CtlReplies.h"

namespace vantorell::menu {

BreakGlassStatusResponse BreakGlassStatusResponse::decode(const JsonNode& n) {
  n.requireObject();
  BreakGlassStatusResponse r;
  r.ok = n.req<bool>("ok");
  r.status = n.opt<BreakGlassStatus>("status");
  r.admin_enabled = n.opt<bool>("admin_enabled");
  r.code = n.opt<std::string>("code");
  r.error = n.opt<std::string>("error");
  return r;
}

GetLocalPolicyResponse GetLocalPolicyResponse::decode(const JsonNode& n) {
  n.requireObject();
  GetLocalPolicyResponse r;
  r.ok = n.req<bool>("ok");
  r.version = n.req<int64_t>("version");
  r.policyDigest = n.opt<std::string>("policy_digest");
  r.standalone = n.req<bool>("standalone");
  // Required along with version and standalone, so a reply without a policy fails to decode
  // instead of yielding an empty policy that could be mistaken for the stored one.
  r.policy = n.req<LocalPolicy>("policy");
  return r;
}

GetMergedPolicyResponse GetMergedPolicyResponse::decode(const JsonNode& n) {
  n.requireObject();
  GetMergedPolicyResponse r;
  r.ok = n.req<bool>("ok");
  r.merged = n.opt<LocalPolicy>("policy");
  r.code = n.opt<std::string>("code");
  r.error = n.opt<std::string>("error");
  return r;
}

SetLocalPolicyResponse SetLocalPolicyResponse::decode(const JsonNode& n) {
  n.requireObject();
  SetLocalPolicyResponse r;
  r.ok = n.req<bool>("ok");
  r.version = n.opt<int64_t>("version");
  r.code = n.opt<std::string>("code");
  r.error = n.opt<std::string>("error");
  r.current_version = n.opt<int64_t>("current_version");
  return r;
}

UpdateSettingsReply UpdateSettingsReply::decode(const JsonNode& n) {
  n.requireObject();
  UpdateSettingsReply r;
  // A missing ok counts as failure, so an incomplete reply is never taken for success.
  r.ok = n.opt<bool>("ok").value_or(false);
  r.code = n.opt<std::string>("code");
  r.error = n.opt<std::string>("error");
  return r;
}

CheckUpdatesNowReply CheckUpdatesNowReply::decode(const JsonNode& n) {
  n.requireObject();
  CheckUpdatesNowReply r;
  r.ok = n.opt<bool>("ok").value_or(false);
  r.code = n.opt<std::string>("code");
  r.queued = n.opt<bool>("queued").value_or(false);
  r.recent = n.opt<bool>("recent").value_or(false);
  // Stays optional, so an absent number can be told from a real 0.
  r.seq = n.opt<uint64_t>("seq");
  return r;
}

OnboardingInfo OnboardingInfo::decode(const JsonNode& n) {
  n.requireObject();
  OnboardingInfo r;
  r.ok = n.req<bool>("ok");
  r.home = n.req<std::string>("home");
  r.starterStatus = n.req<std::string>("starter_status");
  r.starter = n.opt<LocalPolicy>("starter");
  r.catalogPresent = n.req<std::map<std::string, bool>>("catalog_present");
  r.suggestionsPresent = n.req<std::map<std::string, bool>>("suggestions_present");
  return r;
}

TailAck TailAck::decode(const JsonNode& n) {
  n.requireObject();
  TailAck a;
  // Kept optional rather than defaulted: the stream code compares ok and streaming with true for
  // the network-state feed, and an absent member fails that test just as false does.
  a.ok = n.opt<bool>("ok");
  a.streaming = n.opt<bool>("streaming");
  a.error = n.opt<std::string>("error");
  return a;
}

}  // namespace vantorell::menu
