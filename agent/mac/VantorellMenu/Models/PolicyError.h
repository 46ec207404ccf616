// The one value through which the policy editor reports a failure: a kind
// for classification and a message ready to show. Every value has its own
// id, so two failures with the same text are still two failures.
#pragma once

#include <optional>
#include <string>

#include "shared/uuid/uuid.h"

namespace vantorell::menu {

class AuthError;

enum class PolicyErrorKind { conflict, auth, transport, business };

struct PolicyError {
  uuid::Bytes id{};
  PolicyErrorKind kind = PolicyErrorKind::business;
  std::string message;

  // A fresh id each time.
  PolicyError(PolicyErrorKind kind, std::string message);

  // The kind of a daemon refusal's "code" (exact, case-sensitive match).
  static PolicyErrorKind kindForDaemonCode(const std::optional<std::string>& daemonCode);
  // No error when the user cancelled the prompt.
  static std::optional<PolicyError> from(const AuthError& authError);
  // The header strip shows every kind.
  static bool shouldShowInlineFooter(PolicyErrorKind kind);

  friend bool operator==(const PolicyError&, const PolicyError&) = default;
};

// "conflict", "auth", "transport" or "business".
const char* PolicyErrorKindName(PolicyErrorKind kind);

}  // namespace vantorell::menu
