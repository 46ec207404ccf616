/*
 * Finds an account's name and home folder by uid, either in the system database or in a
 * passwd-format file under another root. The choice is made once, when the default source is
 * requested, and the returned function keeps it. Both ways report a missing account as ENOENT and
 * a short buffer as ERANGE, so callers can treat them alike.
 */
#include "platform/accounts/passwd_lookup.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

#include "platform/fsroot/root_path.h"

namespace vantorell::mac {

PasswdAnswer SystemPasswdLookup(uint32_t uid, size_t buffer_size) {
  PasswdAnswer a;
  std::vector<char> buf(buffer_size ? buffer_size : 1, '\0');
  struct passwd pw {};
  struct passwd* out = nullptr;
  int rc = ::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &out);
  if (rc != 0) {
    a.error = rc;
    return a;
  }
  // getpwuid_r reports an unknown uid as success with a null result, so the error is set here.
  if (!out) {
    a.error = ENOENT;
    return a;
  }
  // The strings point into the local buffer and must be copied before it goes away.
  if (out->pw_name && out->pw_dir) a.record = PasswdRecord{out->pw_name, out->pw_dir};
  return a;
}

PasswdAnswer PasswdTextLookup(std::string_view text, uint32_t uid, size_t buffer_size) {
  PasswdAnswer a;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    std::string_view f[7];
    size_t start = 0;
    int n = 0;
    for (; n < 7; ++n) {
      size_t c = line.find(':', start);
      f[n] = line.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start);
      if (c == std::string_view::npos) {
        ++n;
        break;
      }
      start = c + 1;
    }
    // Six fields reach the home folder, so a line without a shell, such as "a:x:501:20::/h", still
    // counts.
    if (n < 6) continue;
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), v);
    // The whole field must be a number: "501x" is skipped, not read as 501.
    if (ec != std::errc() || p != f[2].data() + f[2].size() || v != uid) continue;
    // The extra byte is for a terminator: a 40-character line needs a buffer of 41.
    if (line.size() + 1 > buffer_size) {
      a.error = ERANGE;
      return a;
    }
    a.record = PasswdRecord{std::string(f[0]), std::string(f[5])};
    return a;
  }
  a.error = ENOENT;
  return a;
}

PasswdSource DefaultPasswdSource() {
  std::string root = FileSystemRoot();
  if (root == "/") return &SystemPasswdLookup;
  std::string path = root + "/etc/passwd";
  return [path](uint32_t uid, size_t size) {
    PasswdAnswer a;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // Only a missing file reads as "no such account"; other open failures, such as a symlink
      // refused by O_NOFOLLOW, become EIO.
      a.error = errno == ENOENT ? ENOENT : EIO;
      return a;
    }
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < (4u << 20)) text.append(buf, size_t(n));
    ::close(fd);
    if (n < 0) {
      a.error = EIO;
      return a;
    }
    return PasswdTextLookup(text, uid, size);
  };
}

}  // namespace vantorell::mac
