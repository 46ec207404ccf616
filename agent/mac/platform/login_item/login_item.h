// The application's login item as an XDG autostart entry (see README.md).
#pragma once

#include <string>

namespace vantorell::mac {

class LoginItem {
 public:
  enum class Status { notRegistered, enabled, requiresApproval, notFound };

  // `name` without ".desktop"; `executable` is what the entry starts.
  LoginItem(std::string name, std::string executable);

  // "<config>/autostart/<name>.desktop", resolved under VANTORELL_ROOT.
  const std::string& entryPath() const { return path_; }

  Status status() const;
  // False with `error` set (strerror text) when the entry cannot be written
  // or removed.
  bool registerItem(std::string* error = nullptr) const;
  bool unregisterItem(std::string* error = nullptr) const;

 private:
  std::string name_;
  std::string executable_;
  std::string path_;
};

}  // namespace vantorell::mac
