/*
 * Trades an install token for the device's own agent token in one HTTPS POST and keeps the result
 * in a small private file. Enroll runs the local checks, sends the request, vets the reply and
 * hands the token to WriteFileAtomic. ReadToken applies matching rules on the way back, so a
 * stored token reads back unchanged. PreflightTokenPath and WriteFileAtomic use the same ".tmp"
 * name beside the target, and the first clears the way for the second.
 */
#include "daemon/server_link/enroll_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "daemon/core/base/json_duplicate_keys.h"
#include "daemon/server_link/policy_sync.h"
#include "shared/fs/open_regular_file.h"
#include "shared/http/https_handle.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell {
namespace {

constexpr const char kEnrollPath[] = "/api/agent/enroll";

struct PathParts {
  std::string dir;
  std::string base;
};

// Cuts at the last slash so the *at calls can work on an open folder plus a bare name. "/a/b"
// gives "/a" and "b", "token" gives "." and "token", "/token" gives "/" and "token". A trailing
// slash, as in "/a/", gives an empty base, which the callers refuse.
PathParts SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

int OpenDir(const std::string& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// `data` is the address of the caller's std::function, which must be set and outlive the transfer.
// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int StopProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(data))() ? 1 : 0;
}

}  // namespace

EnrollClient::EnrollClient(std::string install_token, EnrollConfig config)
    : install_token_(std::move(install_token)), config_(std::move(config)) {}

// Looks at metadata only, so a file with unusable content still gives false here; HoldsUsableToken
// is the check that reads it. Any lstat failure counts as no token file.
bool EnrollClient::NeedsEnrollment(const std::string& token_path) {
  struct stat st{};
  if (token_path.empty() || ::lstat(token_path.c_str(), &st) != 0) return true;
  return !S_ISREG(st.st_mode) || st.st_size == 0;
}

bool EnrollClient::IsUsableToken(const std::string& token) {
  if (token.size() > kMaxTokenBytes) return false;
  // unsigned char matters: with a signed char, bytes from 0x80 up would be negative, fall below
  // 0x20 and be refused. As written they pass, and so does an empty string, which callers check
  // for themselves.
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string EnrollClient::ReadToken(const std::string& token_path, std::string* why, bool* unusable) {
  auto refuse = [why](const std::string& reason) {
    if (why) *why = reason;
    return std::string();
  };
  if (why) why->clear();
  if (unusable) *unusable = false;
  std::string reason;
  // Root sends what it reads here to the server: never another file through
  // a link, never a file someone else could have written.
  // Neither is ever a token, whatever it holds, as a blank file is not:
  // the file is unusable, to be set aside and replaced by an enrolment.
  const int fd = vantorell::fs::OpenRegularFile(token_path, O_RDONLY | O_NOFOLLOW, 0, &reason);
  if (fd < 0) {
    const int saved = errno;
    // An absent file is not reported as a refusal: `why` stays empty and `unusable` false, which
    // sets it apart from the cases below.
    if (saved == ENOENT) return refuse(std::string());
    if (unusable) *unusable = saved == ELOOP || saved == EISDIR || saved == EINVAL;
    return refuse(reason);
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    return refuse(std::string("cannot be read: ") + std::strerror(saved));
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    if (unusable) *unusable = true;
    return refuse("is owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(::geteuid()));
  }
  std::string token;
  char buffer[4096];
  // Caps memory: reading ends at end of file or once more than 8192 + 2 = 8194 bytes are held, so
  // at most 8194 + 4096 = 12290 bytes are collected.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      return refuse(std::string("cannot be read: ") + std::strerror(saved));
    }
    if (n == 0) break;
    token.append(buffer, static_cast<size_t>(n));
    // A line end after a token of exactly the cap still fits.
    if (token.size() > kMaxTokenBytes + 2) break;
  }
  ::close(fd);
  // Only the end is trimmed. A token of 8192 bytes followed by CR LF reads as 8194 and comes down
  // to 8192, which passes; a tab inside the token stays and is refused below as a control
  // character.
  while (!token.empty() &&
         (token.back() == ' ' || token.back() == '\t' || token.back() == '\r' || token.back() == '\n')) {
    token.pop_back();
  }
  // What the file holds can never be a token: a blank, one too long, one
  // that would add headers.
  if (token.size() > kMaxTokenBytes || token.empty() || !IsUsableToken(token)) {
    if (unusable) *unusable = true;
    // Ordered so that each reason is exact: IsUsableToken also fails on length, so control
    // characters are blamed only once blank and too long are ruled out.
    if (token.empty()) return refuse("is blank");
    if (token.size() > kMaxTokenBytes) return refuse("holds more than " + std::to_string(kMaxTokenBytes) + " bytes");
    return refuse("holds control characters");
  }
  return token;
}

bool EnrollClient::HoldsUsableToken(const std::string& token_path) {
  return !token_path.empty() && !ReadToken(token_path).empty();
}

// Tests the folder by using it: a one-byte file is created under the temporary name and deleted
// again. The target itself is only looked at, never opened, so an existing token survives.
int EnrollClient::PreflightTokenPath(const std::string& token_path) {
  PathParts parts = SplitPath(token_path);
  if (token_path.empty() || parts.base.empty()) {
    errno = EINVAL;
    return -1;
  }
  int dir = OpenDir(parts.dir);
  if (dir < 0) return -1;
  // A leftover from an interrupted write would make O_EXCL fail with EEXIST, so it is removed
  // first. WriteFileAtomic does not do this itself and relies on the name being free.
  const std::string probe = parts.base + ".tmp";
  ::unlinkat(dir, probe.c_str(), 0);
  int fd = ::openat(dir, probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    int saved = errno;
    ::close(dir);
    errno = saved;
    return -1;
  }
  int failure = 0;
  if (::write(fd, "x", 1) != 1) failure = errno ? errno : EIO;
  if (failure == 0 && ::fchmod(fd, 0600) != 0) failure = errno;
  ::close(fd);
  ::unlinkat(dir, probe.c_str(), 0);
  if (failure != 0) {
    ::close(dir);
    errno = failure;
    return -1;
  }
  struct stat st{};
  int rc = ::fstatat(dir, parts.base.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  int saved = errno;
  ::close(dir);
  if (rc != 0) {
    if (saved == ENOENT) return 0;
    errno = saved;
    return -1;
  }
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return 0;
}

// Writing /a/token goes through /a/token.tmp; as both names share one folder, the rename swaps the
// target in one step and a reader sees the old content or the new. A file already at the temporary
// name makes the call fail.
int EnrollClient::WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode) {
  PathParts parts = SplitPath(path);
  if (parts.base.empty()) return -1;
  int dir = OpenDir(parts.dir);
  if (dir < 0) return -1;
  const std::string temp = parts.base + ".tmp";
  // O_EXCL with O_NOFOLLOW: a link planted at the temporary name is refused,
  // never written through.
  int fd = ::openat(dir, temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    ::close(dir);
    return -1;
  }
  auto fail = [&](bool close_file) {
    if (close_file) ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    ::close(dir);
    return -1;
  };
  size_t written = 0;
  // write may take fewer bytes than asked: of 100 bytes, a first call taking 60 leaves the next to
  // send 40 from offset 60.
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(true);
    }
    written += static_cast<size_t>(n);
  }
  // The mode given to openat is narrowed by the umask; fchmod sets it exactly.
  if (::fchmod(fd, mode) != 0) return fail(true);
  ::fsync(fd);
  ::close(fd);
  // The content is synced before it takes the final name and the folder after, so that the rename
  // is flushed too.
  if (::renameat(dir, temp.c_str(), dir, parts.base.c_str()) != 0) return fail(false);
  ::fsync(dir);
  ::close(dir);
  return 0;
}

// The order guards the install token: inputs, URL and token path are checked before anything is
// sent. The reply then passes its checks before the file is touched, so a refused reply leaves an
// earlier token in place.
int EnrollClient::Enroll(const std::string& device_uid, const std::string& hostname, const std::string& os,
                         const std::string& os_version, const std::string& arch,
                         const std::function<bool()>& should_stop) {
  if (install_token_.empty()) {
    std::fprintf(stderr, "enroll_client: empty install token\n");
    return -1;
  }
  if (config_.server_url.empty() || device_uid.empty()) {
    std::fprintf(stderr, "enroll_client: server_url or device_uid empty\n");
    return -1;
  }
  if (!orvane_http::IsHttpsUrl(config_.server_url)) {
    std::fprintf(stderr, "enroll_client: server_url is not an https:// URL; install token not sent\n");
    return -1;
  }
  if (PreflightTokenPath(config_.token_path) != 0) {
    std::fprintf(stderr,
                 "enroll_client: token path '%s' is not writable — refusing to consume install_token on a device "
                 "that cannot persist the agent_token (disk full, perms wrong, RO filesystem?)\n",
                 config_.token_path.c_str());
    return -1;
  }

  vantorell::json::JsonWriter w;
  w.BeginObject();
  w.Key("install_token").String(install_token_);
  w.Key("device_uid").String(device_uid);
  w.Key("hostname").String(hostname);
  w.Key("os").String(os);
  w.Key("os_version").String(os_version);
  w.Key("arch").String(arch);
  w.EndObject();
  const std::string body = w.Take();
  const std::string url = config_.server_url + kEnrollPath;

  CURL* handle = curl_easy_init();
  if (!handle) return -1;
  orvane_http::HttpsHandleOptions options;
  options.ca_file = config_.ca_file;
  std::string setup_error;
  if (!orvane_http::ConfigureHttpsHandle(handle, options, &setup_error)) {
    curl_easy_cleanup(handle);
    std::fprintf(stderr, "enroll_client: curl error: %s\n", setup_error.c_str());
    return -1;
  }
  std::string reply;
  orvane_http::CappedBody capped{&reply, kServerReplyMaxBytes, false};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl does not copy this buffer, so `body` must stay alive and unchanged until the transfer
  // ends.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, orvane_http::CappedBodyWrite);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &capped);
  if (should_stop) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &should_stop);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode rc = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);

  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    std::fprintf(stderr, "enroll_client: stopped while waiting for the server\n");
    return -1;
  }
  if (rc != CURLE_OK) {
    std::fprintf(stderr, "enroll_client: curl error: %s\n",
                 capped.over_cap ? "reply larger than 4 MiB" : curl_easy_strerror(rc));
    return -1;
  }
  if (status != 200) {
    std::fprintf(stderr, "enroll_client: server returned HTTP %ld\n", status);
    return -1;
  }
  rapidjson::Document doc;
  if (!vantorell::json::ParseJson(doc, reply) || !doc.IsObject()) {
    std::fprintf(stderr, "enroll_client: invalid response JSON\n");
    return -1;
  }
  // Two agent_token members would leave which token the server keeps for
  // this device a guess.
  if (std::string why; !vantorell::JsonHasNoDuplicateKeys(reply, why)) {
    std::fprintf(stderr, "enroll_client: response refused: it names a member twice (%s)\n", why.c_str());
    return -1;
  }
  auto member = doc.FindMember("agent_token");
  if (member == doc.MemberEnd() || !member->value.IsString()) {
    std::fprintf(stderr, "enroll_client: response missing agent_token field\n");
    return -1;
  }
  // Copied by length, so a NUL inside the string is kept and then refused as a control character;
  // stopping at the NUL would store a shortened token.
  const std::string agent_token(member->value.GetString(), member->value.GetStringLength());
  if (agent_token.empty()) {
    std::fprintf(stderr, "enroll_client: empty agent_token in response\n");
    return -1;
  }
  // It goes into an Authorization header on every request: a CR or LF would
  // start headers of the server's choosing.
  if (agent_token.size() > kMaxTokenBytes) {
    std::fprintf(stderr, "enroll_client: agent_token in response is longer than %zu bytes; refused\n",
                 kMaxTokenBytes);
    return -1;
  }
  if (!IsUsableToken(agent_token)) {
    std::fprintf(stderr, "enroll_client: agent_token in response holds control characters; refused\n");
    return -1;
  }
  // The file is read back with trailing blanks cut: a token of spaces would
  // read as none, one ending in a space as another token.
  if (agent_token.find_first_not_of(' ') == std::string::npos) {
    std::fprintf(stderr, "enroll_client: agent_token in response is blank; refused\n");
    return -1;
  }
  if (agent_token.back() == ' ') {
    std::fprintf(stderr, "enroll_client: agent_token in response ends in a space; refused\n");
    return -1;
  }
  if (WriteFileAtomic(config_.token_path, agent_token, 0600) != 0) {
    std::fprintf(stderr, "enroll_client: write token failed\n");
    return -1;
  }
  return 0;
}

}  // namespace vantorell
