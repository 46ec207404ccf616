// The control-socket client's error, with its user-facing messages.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "VantorellMenu/CtlClient/DaemonRefusal.h"

namespace vantorell::menu {

// One exception type for the client's failures, told apart by Case. The constructor is private, so
// errors are made through the static factories, which fill only the fields their case uses and
// leave the rest zero or empty.
class CtlError : public std::exception {
 public:
  enum class Case {
    socketCreateFailed,
    connectFailed,
    writeFailed,
    readFailed,
    responseTooLarge,
    daemonError,
    decodingFailed,
    socketPathTooLong,
  };

  static CtlError socketCreateFailed(int32_t err) { return CtlError(Case::socketCreateFailed, err, 0, {}); }
  static CtlError connectFailed(int32_t err) { return CtlError(Case::connectFailed, err, 0, {}); }
  static CtlError writeFailed(int32_t err) { return CtlError(Case::writeFailed, err, 0, {}); }
  static CtlError readFailed(int32_t err) { return CtlError(Case::readFailed, err, 0, {}); }
  static CtlError responseTooLarge(int64_t bytes) { return CtlError(Case::responseTooLarge, 0, bytes, {}); }
  static CtlError daemonError(std::string message) { return CtlError(Case::daemonError, 0, 0, std::move(message)); }
  // The daemon's refusal, typed: its sentence is the message.
  static CtlError refused(DaemonRefusal refusal) {
    // The sentence is copied into the error before the whole refusal is moved; in the other order
    // it would be read from a moved-from object.
    CtlError e(Case::daemonError, 0, 0, refusal.sentence);
    e.refusal_ = std::move(refusal);
    return e;
  }
  static CtlError decodingFailed(std::string message) {
    return CtlError(Case::decodingFailed, 0, 0, std::move(message));
  }
  static CtlError socketPathTooLong() { return CtlError(Case::socketPathTooLong, 0, 0, {}); }

  Case errorCase() const { return case_; }
  int32_t errnoValue() const { return errno_; }
  // Size that broke the limit; zero unless the case is responseTooLarge.
  int64_t bytes() const { return bytes_; }
  const std::string& text() const { return text_; }
  // daemonError from a reply the daemon sent: its code, sentence and version.
  const std::optional<DaemonRefusal>& refusal() const { return refusal_; }

  // The localized description shown to the user.
  const std::string& message() const { return message_; }
  // The pointer is into message_ and is valid only as long as this error object lives.
  const char* what() const noexcept override { return message_.c_str(); }

  // Compares the case and its values. refusal_ is not compared, so a refused() error equals a
  // daemonError() with the same sentence; message_ needs no test because it is derived from the
  // compared fields.
  friend bool operator==(const CtlError& a, const CtlError& b) {
    return a.case_ == b.case_ && a.errno_ == b.errno_ && a.bytes_ == b.bytes_ && a.text_ == b.text_;
  }

 private:
  CtlError(Case c, int32_t err, int64_t bytes, std::string text);

  Case case_;
  int32_t errno_;
  int64_t bytes_;
  std::string text_;
  std::string message_;
  // Set only by refused(); empty for a daemonError built from plain text.
  std::optional<DaemonRefusal> refusal_;
};

}  // namespace vantorell::menu
