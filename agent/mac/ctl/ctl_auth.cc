/*
 * Reads the secrets the control tool needs and trades a password for the policy-write right.
 * ReadPassword and ReadAuthRef share one line reader, which works on a bare file descriptor and so
 * serves both standard input and the terminal. ObtainPolicyWriteRef passes the password to the
 * authority and returns the right in two forms, while AuthStatusText words its refusals. Functions
 * that can fail return false and leave a message in `error` for the caller to print.
 */
#include "ctl/ctl_auth.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantorell::ctl_main {

namespace {

// One line from `fd`, without its line end; false at end of input before
// any byte or on a read error.
bool ReadLineFd(int fd, std::string& line) {
  line.clear();
  bool any = false;
  char c;
  for (;;) {
    // One byte per read, so nothing after the line end is taken from the descriptor and a later
    // reader still finds it.
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A last line without a line break still counts once it holds a byte.
    if (n == 0) return any;
    any = true;
    if (c == '\n') break;
    // Bytes beyond 4096 are read and dropped, so the rest of a long line is not mistaken for the
    // next one.
    if (line.size() < 4096) line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void WriteAll(int fd, const char* text) {
  size_t len = std::strlen(text);
  while (len > 0) {
    ssize_t n = ::write(fd, text, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

bool ReadPassword(bool from_stdin, const char* prompt, std::string& password, std::string& error) {
  if (from_stdin) {
    if (!ReadLineFd(STDIN_FILENO, password)) {
      error = "no password on standard input";
      return false;
    }
    return true;
  }
  // Opening the terminal itself keeps the prompt and the typed password apart from redirected
  // standard input and output.
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    error = "cannot prompt for a password: no terminal (use --password-stdin)";
    return false;
  }
  WriteAll(tty, prompt);
  struct termios saved{};
  // The settings are changed only when the present ones could be read, since those are what gets
  // put back.
  bool restore = ::tcgetattr(tty, &saved) == 0;
  if (restore) {
    struct termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  bool ok = ReadLineFd(tty, password);
  // Restored before `ok` is looked at, so a failed read does not leave the echo off. The line
  // break typed by the user was not echoed either, hence the one written next.
  if (restore) ::tcsetattr(tty, TCSAFLUSH, &saved);
  WriteAll(tty, "\n");
  ::close(tty);
  if (!ok) {
    error = "no password entered";
    return false;
  }
  return true;
}

bool ReadAuthRef(std::string& auth_ref, std::string& error) {
  // A bare line break reads successfully but yields an empty string, so emptiness needs its own
  // test.
  if (!ReadLineFd(STDIN_FILENO, auth_ref) || auth_ref.empty()) {
    error = "no auth_ref on standard input";
    return false;
  }
  return true;
}

std::string AuthStatusText(vantorell::mac::AuthStatus status) {
  using namespace vantorell::mac;
  switch (status) {
    case kAuthSuccess: return "success";
    case kAuthDenied: return "denied (wrong password or not allowed)";
    case kAuthCanceled: return "canceled";
    case kAuthInteractionNotAllowed: return "interaction not allowed";
    case kAuthRateLimited: return "too many attempts; try again later";
    case kAuthInvalidRef: return "invalid authorization reference";
    case kAuthInvalidSet: return "invalid right";
    case kAuthInternal: return "authority unreachable or internal error";
    default: return "error " + std::to_string(status);
  }
}

bool ObtainPolicyWriteRef(vantorell::mac::IAuthorizationAuthority& authority, const std::string& password,
                          std::string& auth_ref, vantorell::mac::ExternalForm& form, std::string& error) {
  vantorell::mac::AuthStatus status = authority.ObtainRight(vantorell::mac::kPolicyWriteRight, password, &form);
  if (status != vantorell::mac::kAuthSuccess) {
    error = "authorization failed: " + AuthStatusText(status);
    return false;
  }
  // Both outputs stand for the same right: the text travels in a request, the raw form is what the
  // caller needs to release it. On failure `auth_ref` is left as it was.
  auth_ref = vantorell::mac::ExternalFormToBase64(form);
  return true;
}

}  // namespace vantorell::ctl_main
