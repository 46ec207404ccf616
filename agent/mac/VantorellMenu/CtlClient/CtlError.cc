/*
 * Builds the message once, at construction, from the case and its one relevant value, so what()
 * can return a stored pointer without allocating.
 */
#include "VantorellMenu/CtlClient/CtlError.h"

namespace vantorell::menu {

CtlError::CtlError(Case c, int32_t err, int64_t bytes, std::string text)
    : case_(c), errno_(err), bytes_(bytes), text_(std::move(text)) {
  // Each head passed in ends in an open "(errno " that this closes: 61 on a failed connect gives
  // "Connect failed (errno 61)".
  auto withErrno = [&](const char* head) { return std::string(head) + std::to_string(errno_) + ")"; };
  switch (case_) {
    case Case::socketCreateFailed: message_ = withErrno("Socket create failed (errno "); break;
    case Case::connectFailed: message_ = withErrno("Connect failed (errno "); break;
    case Case::writeFailed: message_ = withErrno("Write failed (errno "); break;
    case Case::readFailed: message_ = withErrno("Read failed (errno "); break;
    case Case::responseTooLarge: message_ = "Response too large (" + std::to_string(bytes_) + " bytes)"; break;
    case Case::daemonError: message_ = text_; break;
    case Case::decodingFailed: message_ = "Decoding failed: " + text_; break;
    case Case::socketPathTooLong: message_ = "Socket path too long"; break;
  }
}

}  // namespace vantorell::menu
