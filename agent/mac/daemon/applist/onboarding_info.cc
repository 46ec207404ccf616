/*
 * Gathers what a setup screen needs to know about a user's home folder and reduces a policy to
 * whether it enforces anything. The home comes from the user database; the reply builder then
 * turns starter rules into home-relative paths and probes them, along with a fixed list of folder
 * names, without following links below the home. Only the presence of entries is reported, not
 * their contents.
 */
#include "daemon/applist/onboarding_info.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "shared/json/json_text.h"

namespace vantorell::applist {
namespace {

constexpr std::string_view kHomePrefix = "/Users/*/";

// Sole owner of a descriptor, closed on every return path; a negative value means none. Copying is
// disabled because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// O_NOFOLLOW covers only the last component of a path, which is why directories below the home are
// opened one at a time.
constexpr int kDirNoFollow = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::optional<std::string> ResolveOnboardingHome(uint32_t caller_uid, std::optional<uint32_t> console_uid) {
  uint32_t uid = caller_uid;
  if (uid == 0) {
    if (!console_uid) return std::nullopt;
    uid = *console_uid;
  }
  std::vector<char> buffer(4096);
  struct passwd pw {};
  struct passwd* result = nullptr;
  // getpwuid_r returns 0 with a null `result` when the user does not exist, so both are checked.
  // An entry too big for the buffer also ends as no home.
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_dir ||
      result->pw_dir[0] == '\0')
    return std::nullopt;
  // `pw_dir` points into the local buffer, so the text must be copied before returning.
  return std::string(result->pw_dir);
}

std::string CatalogRelPath(std::string_view path) {
  if (path.substr(0, kHomePrefix.size()) != kHomePrefix) return {};
  std::string_view rest = path.substr(kHomePrefix.size());
  if (rest.size() >= 3 && rest.substr(rest.size() - 3) == "/**") rest.remove_suffix(3);
  if (rest.empty() || rest.find_first_of("*?[") != std::string_view::npos) return {};
  return std::string(rest);
}

bool ExistsUnderHomeNoFollow(const std::string& home, std::string_view relative, PresenceKind kind) {
  if (relative.empty() || relative[0] == '/') return false;
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string_view piece = relative.substr(start, slash - start);
    // A ".." could climb out of the home, so the whole path is refused.
    if (piece == "." || piece == "..") return false;
    if (!piece.empty()) pieces.emplace_back(piece);
    start = slash + 1;
  }
  if (pieces.empty()) return false;
  Fd dir(::open(home.c_str(), kDirNoFollow));
  if (dir.get() < 0) return false;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    // Each step is relative to the directory already held open. For "Documents/GitHub",
    // "Documents" is opened here and "GitHub" is only examined below.
    int next = ::openat(dir.get(), pieces[i].c_str(), kDirNoFollow);
    if (next < 0) return false;
    dir.reset(next);
  }
  struct stat st {};
  // A link as the last piece is examined itself: it counts as present for kAny but not as a
  // directory.
  if (::fstatat(dir.get(), pieces.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return kind == PresenceKind::kAny || S_ISDIR(st.st_mode);
}

std::string BuildOnboardingInfoJson(const std::string& home, const PolicyDocument* starter,
                                    std::string_view starter_status) {
  json::JsonWriter w;
  w.BeginObject();
  w.Key("ok").Bool(true);
  w.Key("home").String(home);
  w.Key("starter_status").String(starter_status);
  w.Key("starter");
  if (starter) {
    w.RawJsonOr(WritePolicyDocument(*starter), "null");
  } else {
    w.Null();
  }
  // Keyed by rule id; without a starter policy the object is still written, but empty.
  w.Key("catalog_present").BeginObject();
  if (starter) {
    for (const auto& element : starter->file_rules) {
      const FileRule* r = std::get_if<FileRule>(&element);
      if (!r || r->vendor_group != "sensitive-home-dirs") continue;
      const std::string rel = CatalogRelPath(r->path);
      // A rule path with no plain folder is reported as false rather than left out.
      w.Key(r->id).Bool(!rel.empty() && ExistsUnderHomeNoFollow(home, rel, PresenceKind::kAny));
    }
  }
  w.EndObject();
  w.Key("suggestions_present").BeginObject();
  for (std::string_view name : kOnboardingSuggestions) {
    w.Key(name).Bool(ExistsUnderHomeNoFollow(home, name, PresenceKind::kDirectory));
  }
  w.EndObject();
  w.EndObject();
  return w.Take();
}

// The first sign of enforcement decides: an enabled rule of any kind, whatever its action, a
// default of "deny", or a blocked agent. Disabled rules do not count, so a document holding only
// those is observing.
ConfiguredPosture DeriveConfiguredPosture(const PolicyDocument& doc) {
  for (const auto& e : doc.process_rules) {
    if (const auto* r = std::get_if<ProcessRule>(&e); r && r->enabled) return ConfiguredPosture::kEnforcing;
  }
  for (const auto& e : doc.file_rules) {
    if (const auto* r = std::get_if<FileRule>(&e); r && r->enabled) return ConfiguredPosture::kEnforcing;
  }
  for (const auto& e : doc.network_rules) {
    if (const auto* r = std::get_if<NetworkRule>(&e); r && r->enabled) return ConfiguredPosture::kEnforcing;
  }
  if (doc.default_action == "deny") return ConfiguredPosture::kEnforcing;
  for (const AppListEntry& a : doc.agents) {
    if (a.block) return ConfiguredPosture::kEnforcing;
  }
  return ConfiguredPosture::kObserving;
}

const char* ConfiguredPostureName(ConfiguredPosture posture) {
  return posture == ConfiguredPosture::kEnforcing ? "enforcing" : "observing";
}

}  // namespace vantorell::applist
