/*
 * Turns a JSON registry into an in-memory map from executable path to signing identity and answers
 * lookups from it. LoadFile vets the file and reads it, then hands the text to LoadText, which
 * alone fills the map. Both loaders empty the map first, so a failed load leaves no entries from
 * an earlier one. LoadDefaultSigningRegistry wraps this for the built-in path.
 */
#include "signing_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <rapidjson/document.h>

#include "platform/fsroot/root_path.h"
#include "shared/json/json_parse.h"

namespace vantorell::mac {
namespace {

constexpr size_t kMaxRegistryBytes = 4u << 20;

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

bool SigningIdentityRegistry::LoadText(std::string_view json_text, std::string* error) {
  by_path_.clear();
  rapidjson::Document doc;
  const json::ParseOutcome outcome = json::ParseJson(doc, json_text);
  if (!outcome || !doc.IsObject()) {
    // Only the nesting-depth failure passes on the parser's own message; other parse errors and a
    // non-object root share one text.
    SetError(error, outcome.too_deep ? "signing registry: " + outcome.error : "signing registry is not a JSON object");
    return false;
  }
  const auto it = doc.FindMember("identities");
  if (it == doc.MemberEnd() || !it->value.IsArray()) {
    SetError(error, "signing registry has no \"identities\" array");
    return false;
  }
  // Entries gather in a local map that is moved into by_path_ at the end. An entry that is not an
  // object or lacks a non-empty string path is skipped without failing the load, and a repeated
  // path keeps the last entry.
  std::unordered_map<std::string, SigningIdentity> parsed;
  for (const auto& entry : it->value.GetArray()) {
    if (!entry.IsObject()) continue;
    const auto path = entry.FindMember("path");
    if (path == entry.MemberEnd() || !path->value.IsString() || path->value.GetStringLength() == 0) continue;
    SigningIdentity id;
    if (auto m = entry.FindMember("team_id"); m != entry.MemberEnd() && m->value.IsString())
      id.team_id = m->value.GetString();
    if (auto m = entry.FindMember("signing_id"); m != entry.MemberEnd() && m->value.IsString())
      id.signing_id = m->value.GetString();
    if (auto m = entry.FindMember("platform_binary"); m != entry.MemberEnd() && m->value.IsBool())
      id.platform_binary = m->value.GetBool();
    parsed[std::string(path->value.GetString(), path->value.GetStringLength())] = std::move(id);
  }
  by_path_ = std::move(parsed);
  return true;
}

bool SigningIdentityRegistry::LoadFile(const std::string& path, std::string* error, bool require_root_owner) {
  by_path_.clear();
  // O_NOFOLLOW makes open fail with ELOOP when the last path component is a link; links in parent
  // folders are still followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    SetError(error, errno == ELOOP ? "signing registry is a symbolic link" : "signing registry cannot be opened");
    return false;
  }
  struct stat st {};
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetError(error, "signing registry is not a regular file");
    return false;
  }
  // The write-bit test applies even when require_root_owner is false: mode 0644 passes, 0664 does
  // not.
  if ((require_root_owner && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    ::close(fd);
    SetError(error, "signing registry is not root-owned or is writable by others");
    return false;
  }
  if (static_cast<size_t>(st.st_size) > kMaxRegistryBytes) {
    ::close(fd);
    SetError(error, "signing registry is too large");
    return false;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxRegistryBytes) break;
  }
  ::close(fd);
  return LoadText(text, error);
}

std::optional<SigningIdentity> SigningIdentityRegistry::Lookup(std::string_view exe_path) const {
  // The match is on the exact string, with no path normalisation.
  const auto it = by_path_.find(std::string(exe_path));
  if (it == by_path_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<SigningIdentityRegistry> LoadDefaultSigningRegistry(std::string* error) {
  auto registry = std::make_shared<SigningIdentityRegistry>();
  // The result is dropped on purpose of the return type: callers get a non-null registry either
  // way, and after a failed load it is empty, so each lookup gives nullopt.
  registry->LoadFile(ResolveBuiltinPath(kSigningRegistryPath), error);
  return registry;
}

}  // namespace vantorell::mac
