/*
 * Registers a program to start at login by keeping one desktop-entry file in the user's autostart
 * folder. The constructor fixes the file's path once, from the environment at that moment, and the
 * other methods work on that path. Nothing about the file is cached: status reads it afresh, so an
 * edit made elsewhere shows at the next call.
 */
#include "platform/login_item/login_item.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fsroot/root_path.h"
#include "shared/fs/atomic_write.h"
#include "shared/fs/make_directories.h"

namespace vantorell::mac {
namespace {

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/var/empty") + "/.config";
}

// A desktop-entry Exec argument: double-quoted, with the four reserved
// characters escaped.
std::string QuoteExec(const std::string& path) {
  // For example, /opt/a$b comes out as "/opt/a\$b", with the outer quotes included.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The path uses name_ because `name` has already been moved from; this relies on name_ being
// declared before path_.
LoginItem::LoginItem(std::string name, std::string executable)
    : name_(std::move(name)),
      executable_(std::move(executable)),
      path_(ResolveBuiltinPath(ConfigHome() + "/autostart/" + name_ + ".desktop")) {}

LoginItem::Status LoginItem::status() const {
  std::ifstream in(path_);
  // Any failure to open the file, not just its absence, counts as not registered.
  if (!in) return Status::notRegistered;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true") return Status::requiresApproval;
  }
  return Status::enabled;
}

bool LoginItem::registerItem(std::string* error) const {
  std::string folder = path_.substr(0, path_.rfind('/'));
  if (!vantorell::fs::MakeDirectories(folder, 0700)) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nName=Orvane\nExec=" << QuoteExec(executable_)
        << "\nX-GNOME-Autostart-enabled=true\n";
  vantorell::fs::AtomicWriteOptions options;
  options.mode = 0644;
  if (!vantorell::fs::AtomicWrite(path_, entry.str(), options)) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool LoginItem::unregisterItem(std::string* error) const {
  // An entry that is already gone counts as success, so the call can be repeated.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vantorell::mac
