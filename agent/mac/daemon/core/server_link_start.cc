// The link to the management server (team edition): enrolment when there is
// no agent token, then the sync client on the token. Without a link the
// daemon goes on enforcing what it has (the cached organisation policy and
// the local one), says so in the status and tries again from its main loop:
// a token the server revoked, or an enrolment that fails, never leaves the
// machine without its rules.
#include <unistd.h>

#include "daemon/core/base/logger.h"
#include "daemon/core/device_facts.h"
#include "daemon/core/diverori_deduve.h"
#include "daemon/server_link/enroll_client.h"
#include "shared/fs/kept_file.h"
#include "shared/fs/set_aside.h"
#include "shared/time/utc_text.h"

namespace {

constexpr const char kEnforcingWithoutLink[] =
    "; the cached organisation policy and the local policy are enforced, and the daemon tries again";
constexpr const char kNoOrgPolicyWithoutLink[] =
    "; no organisation policy is known, so none of its rules are in force, and the daemon tries again";
// Without an agent token or an install token to enrol with, nothing the
// daemon does brings the link back.
constexpr const char kEnforcingUntilEnrolled[] =
    "; the cached organisation policy and the local policy are enforced; the device needs enrolling again (an "
    "install token, or a new agent token in the token file) before it syncs";
constexpr const char kNoOrgPolicyUntilEnrolled[] =
    "; no organisation policy is known, so none of its rules are in force; the device needs enrolling again (an "
    "install token, or a new agent token in the token file) before it syncs";

}  // namespace

bool DiveroriDeduve::ServerLinkConfigured() const {
  return !config_.offline_mode && !config_.server_url.empty() && !config_.token_path.empty();
}

int DiveroriDeduve::InitServerLink() {
  // Without a link the start goes on: what the daemon has is enforced.
  // Enrolment waits for the main loop, so a server that answers slowly or
  // not at all never holds up enforcement at start.
  if (!ServerLinkConfigured()) return 0;
  if (vantorell::EnrollClient::NeedsEnrollment(config_.token_path)) {
    NoteServerLink(config_.install_token.empty() ? "no_agent_token" : "enrolling", NoTokenReason());
    return 0;
  }
  // A stored token that can never be used is replaced by an enrolment, from
  // the main loop like a first one.
  if (!config_.install_token.empty()) {
    bool unusable = false;
    std::string why;
    vantorell::EnrollClient::ReadToken(config_.token_path, &why, &unusable);
    if (unusable) {
      NoteServerLink("enrolling", "the agent token file holds no usable token (it " + why +
                                      "): enrolling again with the install token");
      return 0;
    }
  }
  OpenServerLink();
  return 0;
}

bool DiveroriDeduve::SetAsideUnusableToken() {
  bool unusable = false;
  std::string why;
  vantorell::EnrollClient::ReadToken(config_.token_path, &why, &unusable);
  if (!unusable) return false;
  // Kept under a name of its own, never written over by the enrolment.
  std::string aside_why;
  const std::string aside = vantorell::fs::SetAside(config_.token_path, "unusable", &aside_why);
  if (aside.empty()) {
    log_warnf("the agent token file %s holds no usable token (it %s) and could not be set aside (%s); "
              "no enrolment writes over it\n",
              config_.token_path.c_str(), why.c_str(), aside_why.c_str());
    return false;
  }
  log_warnf("the agent token file %s holds no usable token (it %s); it is kept as %s and the daemon "
            "enrols again with the install token\n",
            config_.token_path.c_str(), why.c_str(), aside.c_str());
  return true;
}

std::string DiveroriDeduve::NoTokenReason() const {
  if (token_refused_by_server_.load()) {
    return config_.install_token.empty()
               ? "the server refused the agent token three times in a row, so it was deleted, and there is no "
                 "install token to enrol again with"
               : "the server refused the agent token three times in a row, so it was deleted: enrolling again with "
                 "the install token";
  }
  return config_.install_token.empty()
             ? "no agent token (a token the server refuses three times is deleted) and no install token to enrol with"
             : "no agent token yet: enrolling with the install token";
}

void DiveroriDeduve::DropRefusedAgentToken() {
  // A revoked token is deleted, but the daemon stays: stopping here would
  // leave the machine without its rules until something started it again.
  auth_failures_ = 0;
  // The file may hold another token by now (put there after it was read):
  // that one was never sent, so it is tried, not deleted.
  if (!vantorell::EnrollClient::NeedsEnrollment(config_.token_path) &&
      vantorell::EnrollClient::ReadToken(config_.token_path) != agent_token_in_use_) {
    log_printf("Error: 3 consecutive auth failures, but the agent token file %s no longer holds the refused token; "
               "it is kept, and the link is set up again on what it holds\n",
               config_.token_path.c_str());
    sync_client_ready_.store(false);
    if (!OpenServerLink()) return;
    no_sync_client_logged_.store(false);
    log_printf("Link to the management server set up\n");
    return;
  }
  log_printf("Error: 3 consecutive auth failures, deleting token and enrolling again\n");
  ::unlink(config_.token_path.c_str());
  token_refused_by_server_.store(true);
  sync_client_ready_.store(false);
  NoteServerLink(config_.install_token.empty() ? "no_agent_token" : "enrolling", NoTokenReason());
  RetryServerLink();
}

void DiveroriDeduve::RetryServerLink() {
  if (sync_client_ready_.load() || !ServerLinkConfigured()) return;
  if (OpenServerLink()) {
    // The next sync without a client says so again.
    no_sync_client_logged_.store(false);
    log_printf("Link to the management server set up\n");
  }
}

bool DiveroriDeduve::OpenServerLink() {
  // A token file that can never be used (blank, too long, a link, a folder,
  // another user's) is set aside before an enrolment, which could not
  // write its token there otherwise.
  bool enrol = vantorell::EnrollClient::NeedsEnrollment(config_.token_path);
  if (!config_.install_token.empty() && SetAsideUnusableToken()) enrol = true;
  if (enrol) {
    if (config_.install_token.empty()) return NoteServerLink("no_agent_token", NoTokenReason());
    // The install token itself is never logged.
    vantorell::EnrollClient client(config_.install_token,
                                   vantorell::EnrollConfig{config_.server_url, config_.token_path, config_.tls_ca_file});
    int rc = client.Enroll(device_uid_, mac_system_info::Hostname(), mac_system_info::Os(),
                           mac_system_info::OsVersion(), mac_system_info::Arch(), [this] { return ExitRequested(); });
    if (rc != 0) return NoteServerLink("enrolment_failed", "no agent token, and enrolment failed (rc=" +
                                                                 std::to_string(rc) + ")");
    log_printf("enroll: agent token written to %s\n", config_.token_path.c_str());
  }
  std::string refused;
  std::string token = vantorell::EnrollClient::ReadToken(config_.token_path, &refused);
  if (!refused.empty()) return NoteServerLink("token_refused", "the agent token file was refused: it " + refused);
  if (token.empty()) return NoteServerLink("no_agent_token", "the agent token file is blank");
  if (int rc = policy_sync_.Init(config_.server_url.c_str(), token.c_str(), config_.tls_ca_file); rc != 0) {
    return NoteServerLink("client_failed", "the sync client could not be set up (rc=" + std::to_string(rc) + ")");
  }
  agent_token_in_use_ = token;
  token_refused_by_server_.store(false);
  sync_client_ready_.store(true);
  NoteServerLink("ok", std::string());
  return true;
}

bool DiveroriDeduve::NoteServerLink(const std::string& status, const std::string& why) {
  const std::string said = WithoutLinkReason(status, why);
  std::lock_guard<std::mutex> lock(server_link_mutex_);
  // A first start enrolling is no warning; every other way to be without a
  // link is, said once until the reason changes.
  if (status != "ok" && status != "enrolling" && why != server_link_.reason) {
    log_warnf("server link: %s\n", said.c_str());
  }
  server_link_ = {status, why};
  return status == "ok";
}

void DiveroriDeduve::NoteSyncOutcome(int rc) {
  std::lock_guard<std::mutex> lock(server_link_mutex_);
  if (rc == 0) {
    if (sync_failing_since_ != 0) log_printf("server link: syncs succeed again\n");
    sync_failing_since_ = 0;
    last_sync_failure_ = 0;
    return;
  }
  if (sync_failing_since_ == 0) sync_failing_since_ = WallNow();
  last_sync_failure_ = rc;
}

DiveroriDeduve::ServerLinkState DiveroriDeduve::ServerLinkStatus() const {
  ServerLinkState link;
  int64_t failing_since = 0;
  int last_failure = 0;
  std::string policy_refusal;
  {
    std::lock_guard<std::mutex> lock(server_link_mutex_);
    link = server_link_;
    failing_since = sync_failing_since_;
    last_failure = last_sync_failure_;
    policy_refusal = policy_refusal_;
  }
  // Syncs that answer with a policy refused whole bring no policy either.
  if (link.status == "ok" && failing_since == 0 && !policy_refusal.empty()) {
    link.status = "failing";
    link.reason = "the server's last policy was refused: it " + policy_refusal;
  }
  // A link whose every sync since some time failed brings no policy,
  // though its client is set up: said as failing, never as ok.
  if (link.status == "ok" && failing_since != 0) {
    link.status = "failing";
    link.reason = "every sync since " + vantorell::utc_text::FormatString(failing_since) +
                  " failed (the last with rc=" + std::to_string(last_failure) + ")";
  }
  link.reason = WithoutLinkReason(link.status, link.reason);
  return link;
}

std::string DiveroriDeduve::WithoutLinkReason(const std::string& status, const std::string& why) const {
  // What is enforced meanwhile, as it stands when said: a cached policy
  // only when some part of one is in force.
  if (why.empty()) return why;
  if (status == "no_agent_token" && config_.install_token.empty()) {
    return why + (AnyOrgPartInForce() ? kEnforcingUntilEnrolled : kNoOrgPolicyUntilEnrolled);
  }
  return why + (AnyOrgPartInForce() ? kEnforcingWithoutLink : kNoOrgPolicyWithoutLink);
}
