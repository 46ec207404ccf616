// The user-presence gate in front of sensitive writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "VantorellMenu/Authorization/LocalAuthentication.h"

namespace vantorell::menu {

class AuthOperation {
 public:
  enum class Kind {
    massDeleteRules,
    addDenyRule,
    addAllowRule,
    deleteSingleRule,
    softDisableRule,
    reorderRules,
    toggleBreakGlass,
    changeDefaultAction,
    bulkReplacePolicy,
    deleteEventHistory,
  };

  static AuthOperation massDeleteRules(int64_t count) { return AuthOperation(Kind::massDeleteRules, count); }
  AuthOperation(Kind kind) : kind_(kind) {}  // NOLINT: the plain cases convert implicitly

  Kind kind() const { return kind_; }
  int64_t count() const { return count_; }
  // The reason the system shows in its prompt.
  std::string localizedReason() const;
  bool requiresFreshAuth() const;

 private:
  AuthOperation(Kind kind, int64_t count) : kind_(kind), count_(count) {}
  Kind kind_;
  int64_t count_ = 0;
};

class AuthError : public std::exception {
 public:
  enum class Case { failed, userCancelled, unavailable };
  // `code` is the check's own (kLAError…): a wrong password, or no password
  // that could be checked at all, read differently to the user.
  static AuthError failed(std::string reason, int code = kLAErrorAuthenticationFailed) {
    return AuthError(Case::failed, std::move(reason), code);
  }
  static AuthError userCancelled() { return AuthError(Case::userCancelled, {}, kLAErrorUserCancel); }
  static AuthError unavailable() { return AuthError(Case::unavailable, {}, 0); }
  Case errorCase() const { return case_; }
  const std::string& reason() const { return reason_; }
  int code() const { return code_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  AuthError(Case c, std::string reason, int code);
  Case case_;
  std::string reason_;
  int code_;
  std::string what_;
};

class AuthSession {
 public:
  explicit AuthSession(LAContextFactory contextFactory);

  bool sessionAuthenticated() const { return sessionAuthenticated_; }

  // Returns when the user may go ahead; throws AuthError otherwise. An
  // operation that needs no fresh authentication passes without a prompt
  // once this session has authenticated. Blocks while the prompt is shown
  // and the password is checked, so callers run it off the GUI thread; the
  // prompt itself is shown there.
  void gate(const AuthOperation& operation);

 private:
  LAContextFactory makeContext_;
  std::atomic<bool> sessionAuthenticated_{false};
};

}  // namespace vantorell::menu
