/*
 * Stores and reads one small property list per package identifier in the receipts folder. Both
 * directions check the identifier before it becomes part of a file name. Reading accepts a file
 * only when the identifier inside matches the one asked for, and writing replaces the file
 * atomically so that a reader does not see half a receipt. The two share their key names and node
 * types, which have to change together.
 */
#include "platform/installer/package_receipts.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <plist/plist.h>

#include "platform/fsroot/root_path.h"
#include "platform/package_signature/package_manifest.h"
#include "platform/plist/property_list.h"
#include "shared/fs/atomic_write.h"
#include "shared/fs/make_directories.h"
#include "shared/fs/read_whole_file.h"

namespace vantorell::mac {

namespace {

constexpr size_t kMaxReceiptBytes = 64u << 10;

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Does no checking of its own: callers pass the identifier through IsSafeToken first, as a "/" in
// it would lead to another folder.
std::string ReceiptPath(const std::string& dir, std::string_view identifier) {
  return dir + "/" + std::string(identifier) + ".plist";
}

// The node stays owned by the dictionary, while the text is a copy that has to be freed. A value
// of another type counts as missing.
std::optional<std::string> StringItem(plist_t dict, const char* key) {
  plist_t value = plist_dict_get_item(dict, key);
  if (!value || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  char* text = nullptr;
  plist_get_string_val(value, &text);
  if (!text) return std::nullopt;
  std::string out(text);
  std::free(text);
  return out;
}

}  // namespace

std::string ReceiptsDir() { return ResolveBuiltinPath(kReceiptsDir); }

bool ReadReceipt(const std::string& receipts_dir, std::string_view identifier, PackageReceipt& receipt, bool& found,
                 std::string* error) {
  found = false;
  if (!pkg::IsSafeToken(identifier)) {
    SetError(error, "unsafe package identifier");
    return false;
  }
  std::string path = ReceiptPath(receipts_dir, identifier);
  struct stat st {};
  // lstat makes a symlink count as an existing entry, even a dangling one; the S_ISREG test below
  // then refuses it.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    SetError(error, path + ": " + std::strerror(errno));
    return false;
  }
  // Set before the contents are checked, so a damaged receipt returns false with `found` true,
  // unlike an absent one.
  found = true;
  std::string bytes;
  if (!S_ISREG(st.st_mode) || !fs::ReadWholeFile(path, bytes, kMaxReceiptBytes)) {
    SetError(error, path + " cannot be read");
    return false;
  }
  PlistHandle root = ParsePropertyList(bytes, PlistLimits{});
  std::optional<std::string> id, version;
  if (root && plist_get_node_type(root.get()) == PLIST_DICT) {
    id = StringItem(root.get(), "PackageIdentifier");
    version = StringItem(root.get(), "PackageVersion");
  }
  if (!id || *id != identifier || !version) {
    SetError(error, path + " is not a receipt of " + std::string(identifier));
    return false;
  }
  // `receipt` is left untouched on each failure above.
  receipt.identifier = *id;
  receipt.version = *version;
  plist_t when = plist_dict_get_item(root.get(), "InstallDate");
  uint64_t seconds = 0;
  // The time is optional: a missing or differently typed value reads as 0 and the receipt still
  // counts.
  if (when && plist_get_node_type(when) == PLIST_UINT) plist_get_uint_val(when, &seconds);
  receipt.install_time = static_cast<int64_t>(seconds);
  return true;
}

bool WriteReceipt(const std::string& receipts_dir, const PackageReceipt& receipt, std::string* error) {
  if (!pkg::IsSafeToken(receipt.identifier)) {
    SetError(error, "unsafe package identifier");
    return false;
  }
  if (!fs::MakeDirectories(receipts_dir, 0755)) {
    SetError(error, "cannot create " + receipts_dir);
    return false;
  }
  PlistHandle dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "PackageIdentifier", plist_new_string(receipt.identifier.c_str()));
  plist_dict_set_item(dict.get(), "PackageVersion", plist_new_string(receipt.version.c_str()));
  // Has to stay an integer node; ReadReceipt would read a date node back as 0.
  plist_dict_set_item(dict.get(), "InstallDate", plist_new_uint(static_cast<uint64_t>(receipt.install_time)));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict.get(), &xml, &length);
  std::string text = xml ? std::string(xml, length) : std::string();
  std::free(xml);
  fs::AtomicWriteOptions options;
  options.mode = 0644;
  // Empty text means the conversion failed, and writing it would replace a good receipt with an
  // empty file.
  if (text.empty() || !fs::AtomicWrite(ReceiptPath(receipts_dir, receipt.identifier), text, options)) {
    SetError(error, "cannot write the receipt of " + receipt.identifier);
    return false;
  }
  return true;
}

}  // namespace vantorell::mac
