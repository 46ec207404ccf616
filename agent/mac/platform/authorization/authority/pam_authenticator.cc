/*
 * Checks a password in one PAM transaction, with Converse standing in for the user at the prompt.
 * Authenticate lends PAM a pointer to the password, and PAM calls Converse back while
 * authenticating.
 */
#include "platform/authorization/authority/pam_authenticator.h"

#include <security/pam_appl.h>
#include <string.h>

#include <cstdlib>
#include <cstring>

namespace vantorell::mac {

namespace {

// Answers PAM's hidden prompt with the password; everything else blank.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  // Zeroed memory leaves resp null for prompts that get no answer, which the cleanup below relies
  // on.
  auto* replies =
      static_cast<struct pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(struct pam_response)));
  if (!replies) return PAM_BUF_ERR;
  const std::string* password = static_cast<const std::string*>(data);
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
      // PAM frees the replies, so each one needs its own heap copy.
      replies[i].resp = ::strdup(password->c_str());
      if (!replies[i].resp) {
        for (int j = 0; j < i; ++j) {
          if (replies[j].resp) {
            ::explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
            std::free(replies[j].resp);
          }
        }
        std::free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

}  // namespace

bool PamAuthenticator::Authenticate(uint32_t, const std::string& user, const std::string& password) {
  // Converse copies up to the first NUL, so "abc", NUL, "x" would otherwise be checked as "abc".
  if (user.empty() || password.empty() || password.find('\0') != std::string::npos) return false;
  struct pam_conv conv = {Converse, const_cast<std::string*>(&password)};
  pam_handle_t* handle = nullptr;
  if (pam_start(service_.c_str(), user.c_str(), &conv, &handle) != PAM_SUCCESS) return false;
  int rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // A correct password is not enough: the account rules can still refuse, for example for an
  // expired account.
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, rc);
  return rc == PAM_SUCCESS;
}

}  // namespace vantorell::mac
