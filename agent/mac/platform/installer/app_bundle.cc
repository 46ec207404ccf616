/*
 * Locates the application bundle under the resolved root, reads version strings out of property
 * lists and renders a minimal Info.plist.
 */
#include "platform/installer/app_bundle.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <plist/plist.h>

#include "platform/fsroot/root_path.h"
#include "platform/plist/property_list.h"
#include "shared/fs/read_whole_file.h"

namespace vantorell::mac {

namespace {
constexpr size_t kMaxInfoPlistBytes = 1u << 20;
}

std::string AppBundleRoot() { return ResolveBuiltinPath(kAppBundlePath); }

std::string AppEsInfoPlistPath() { return AppBundleRoot() + "/" + std::string(kEsInfoPlistInBundle); }

bool AppBundlePresent() {
  struct stat st {};
  if (::stat(AppBundleRoot().c_str(), &st) == 0) return true;
  // errno is still that of the failed stat, as nothing runs in between.
  return errno != ENOENT && errno != ENOTDIR;
}

std::optional<std::string> AppEsBundleVersion() { return ReadBundleVersion(AppEsInfoPlistPath()); }

std::optional<std::string> ReadBundleVersion(const std::string& plist_path, const char* key) {
  std::string bytes;
  if (!fs::ReadWholeFile(plist_path, bytes, kMaxInfoPlistBytes)) return std::nullopt;
  return DictionaryString(ParsePropertyList(bytes, PlistLimits{}), key);
}

std::string RenderInfoPlist(std::string_view bundle_identifier, std::string_view version) {
  PlistHandle dict(plist_new_dict());
  // The dictionary takes ownership of each new node, so releasing `dict` frees them all. The
  // std::string copies supply the terminating NUL that a string_view need not have.
  plist_dict_set_item(dict.get(), "CFBundleIdentifier", plist_new_string(std::string(bundle_identifier).c_str()));
  plist_dict_set_item(dict.get(), "CFBundleVersion", plist_new_string(std::string(version).c_str()));
  plist_dict_set_item(dict.get(), "CFBundleShortVersionString", plist_new_string(std::string(version).c_str()));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict.get(), &xml, &length);
  // A failed conversion leaves `xml` null and yields an empty string, which callers have to treat
  // as failure.
  std::string text = xml ? std::string(xml, length) : std::string();
  std::free(xml);
  return text;
}

}  // namespace vantorell::mac
