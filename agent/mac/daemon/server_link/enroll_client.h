// Enrolment: spends the install token once at the management server for the
// device's own agent token and stores it in the agent token file. Neither
// token is ever logged, printed or put into a URL.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace vantorell {

struct EnrollConfig {
  std::string server_url;
  std::string token_path;
  std::string ca_file;  // extra CA bundle (tls_ca_file); empty = system store
};

class EnrollClient {
 public:
  // The longest agent token kept or read; a longer one is an error, never
  // cut short.
  static constexpr size_t kMaxTokenBytes = 8192;

  EnrollClient(std::string install_token, EnrollConfig config);

  // True unless the path names an existing, non-empty regular file (a
  // symbolic link does not count as one).
  static bool NeedsEnrollment(const std::string& token_path);
  // The token with trailing blanks and line ends cut; empty when refused:
  // the file must be a regular file of the daemon's own account (root's),
  // reached without a link, and hold a token: not blank, at most
  // kMaxTokenBytes long, no control characters. `why` (when given) then says
  // what was wrong; it never holds the token. `unusable` (when given) tells
  // that the file was read but holds no usable token (blank, too long,
  // control characters), as against a file that is not there or not read.
  static std::string ReadToken(const std::string& token_path, std::string* why = nullptr, bool* unusable = nullptr);
  // The device is enrolled: the file holds a token ReadToken accepts, the
  // one the link to the server is opened with.
  static bool HoldsUsableToken(const std::string& token_path);
  // Whether `token` may travel as a header value: printable, no control
  // characters (a CR or LF would start another header), not over the cap.
  static bool IsUsableToken(const std::string& token);
  // 0 when a token can be written at the path (its folder exists and takes
  // a new file; the path is not a symbolic link or a folder); -1 with errno.
  static int PreflightTokenPath(const std::string& token_path);
  // Temporary file beside the path, created exclusively and without
  // following links, fully written, chmod'ed, synced and renamed over it.
  static int WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode);

  // 0 when the agent token was received and stored; -1 with exactly one
  // "enroll_client: ..." line on standard error. A token that would not read
  // back as sent (blank, ending in a space) is refused like one with control
  // characters: nothing is written. Nothing is sent unless
  // the token path passes the preflight and the URL is https://. While the
  // server is waited on, `should_stop` (when set) is polled about once a
  // second and ends the request at once when it holds.
  int Enroll(const std::string& device_uid, const std::string& hostname, const std::string& os,
             const std::string& os_version, const std::string& arch,
             const std::function<bool()>& should_stop = nullptr);

 private:
  std::string install_token_;  // secret: never logged
  EnrollConfig config_;
};

}  // namespace vantorell
