// A throw-away file-system root for scanner tests: files and folders written
// with chosen owners, removed again at the end.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/accounts/passwd_lookup.h"

namespace aitools_test {

inline bool IsRoot() { return ::geteuid() == 0; }

class FixtureRoot {
 public:
  FixtureRoot() {
    char tmpl[] = "/tmp/aitools.XXXXXX";
    const char* p = ::mkdtemp(tmpl);
    path_ = p ? p : "";
    ::chmod(path_.c_str(), 0755);
  }
  ~FixtureRoot() { RemoveTree(path_); }
  FixtureRoot(const FixtureRoot&) = delete;
  FixtureRoot& operator=(const FixtureRoot&) = delete;

  const std::string& path() const { return path_; }
  std::string Real(const std::string& mac_path) const { return path_ + mac_path; }

  // Creates every missing folder of `mac_path` (owner root) and the folder itself with `uid`.
  void Dir(const std::string& mac_path, uid_t uid = 0, mode_t mode = 0755) {
    std::string cur = path_;
    size_t pos = 1;
    while (pos <= mac_path.size()) {
      size_t next = mac_path.find('/', pos);
      if (next == std::string::npos) next = mac_path.size();
      cur.push_back('/');
      cur.append(mac_path, pos, next - pos);
      if (::mkdir(cur.c_str(), 0755) == 0 && next != mac_path.size()) Own(cur, 0);
      pos = next + 1;
    }
    ::chmod(cur.c_str(), mode);
    Own(cur, uid);
  }

  // Writes a file; missing folders are created owned by `dir_uid`.
  void File(const std::string& mac_path, const std::string& content, uid_t uid = 0,
            std::optional<uid_t> dir_uid = std::nullopt) {
    std::string folder = mac_path.substr(0, mac_path.rfind('/'));
    struct stat st;
    if (::stat(Real(folder).c_str(), &st) != 0) Dir(folder, dir_uid.value_or(uid));
    std::ofstream out(Real(mac_path), std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    Own(Real(mac_path), uid);
  }

  void Symlink(const std::string& target, const std::string& mac_path, uid_t uid = 0) {
    ::symlink(target.c_str(), Real(mac_path).c_str());
    ::lchown(Real(mac_path).c_str(), uid, 0);
  }

  // A home /Users/<name> owned by `uid`, recorded for Passwd().
  void Account(const std::string& name, uid_t uid) {
    Dir("/Users", 0);
    Dir("/Users/" + name, uid);
    accounts_[uid] = name;
  }

  vantorell::mac::PasswdSource Passwd() const {
    auto accounts = accounts_;
    return [accounts](uint32_t uid, size_t) {
      vantorell::mac::PasswdAnswer a;
      auto it = accounts.find(uid);
      if (it == accounts.end()) {
        a.error = ENOENT;
        return a;
      }
      a.record = vantorell::mac::PasswdRecord{it->second, "/Users/" + it->second};
      return a;
    };
  }

  static void Own(const std::string& real, uid_t uid) { (void)::lchown(real.c_str(), uid, 0); }

 private:
  static void RemoveTree(const std::string& p) {
    if (p.size() < 6) return;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* d = ::opendir(p.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
          std::string n = e->d_name;
          if (n != "." && n != "..") RemoveTree(p + "/" + n);
        }
        ::closedir(d);
      }
      ::rmdir(p.c_str());
    } else {
      ::unlink(p.c_str());
    }
  }

  std::string path_;
  std::map<uint32_t, std::string> accounts_;
};

// Sets VANTORELL_ROOT for the lifetime of the object (each test runs in its own process).
class ScopedRoot {
 public:
  explicit ScopedRoot(const std::string& root) { ::setenv("VANTORELL_ROOT", root.c_str(), 1); }
  ~ScopedRoot() { ::unsetenv("VANTORELL_ROOT"); }
};

}  // namespace aitools_test
