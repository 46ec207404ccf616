// Obtaining the policy-write right from the authorization authority, so an
// administrator who is not root can make gated writes from a shell.
#pragma once

#include <string>

#include "platform/authorization/authorization.h"

namespace vantorell::ctl_main {

// Reads a password: from standard input (one line) when `from_stdin`, else
// from the controlling terminal with echo off after printing `prompt` there.
// false with `error` set when there is no terminal or nothing was read.
bool ReadPassword(bool from_stdin, const char* prompt, std::string& password, std::string& error);

// Reads an authorisation reference, one line, from standard input; false
// with `error` set when the input holds no line or an empty one.
bool ReadAuthRef(std::string& auth_ref, std::string& error);

// Asks the authority for the policy-write right; on success `auth_ref` is
// the base64 external form the daemon expects and `form` the raw handle.
bool ObtainPolicyWriteRef(vantorell::mac::IAuthorizationAuthority& authority, const std::string& password,
                          std::string& auth_ref, vantorell::mac::ExternalForm& form, std::string& error);

// Text for an authority status.
std::string AuthStatusText(vantorell::mac::AuthStatus status);

}  // namespace vantorell::ctl_main
