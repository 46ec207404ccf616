/*
 * Stores vendor values as one file each in a directory, where the file's suffix carries the
 * value's type, and reads, replaces and removes them. Both setters go through one writer, which
 * puts the new file in place and then removes the file with the other suffix. The calls that take
 * a key check it first, because it becomes part of a file name. No lock covers the folder, so a
 * reader has to cope with files that appear or vanish between listing and opening.
 */
#include "platform/filter_config/filter_configuration_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fsroot/root_path.h"
#include "shared/fs/atomic_write.h"
#include "shared/fs/make_directories.h"

namespace vantorell::mac {
// A slash is refused, so a key cannot name a file outside the vendor directory. "." and ".."
// consist of permitted characters and therefore need their own test. "v1.2_x" passes, "a/b" does
// not.
bool FilterConfigurationStore::IsValidKey(std::string_view key) {
  if (key.empty() || key == "." || key == "..") return false;
  for (unsigned char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Trailing slashes are cut so that joined paths have a single separator: "/a//" becomes "/a",
// while "/" stays.
FilterConfigurationStore::FilterConfigurationStore(std::string dir) : dir_(std::move(dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

std::string FilterConfigurationStore::DefaultDir() {
  return ResolveBuiltinPath("/Library/Preferences/Orvane/NetworkFilter");
}

std::string FilterConfigurationStore::VendorDir() const { return dir_ + "/vendor_configuration"; }

bool FilterConfigurationStore::WriteValue(std::string_view key, std::string_view suffix,
                                          std::string_view other_suffix, std::string_view bytes,
                                          std::string* error) {
  // Adds the text for the current errno, so it has to run before another call can change errno. It
  // returns false so that callers can return it directly.
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  if (!IsValidKey(key)) {
    if (error) *error = "invalid vendor key";
    return false;
  }
  const std::string vendor = VendorDir();
  if (!fs::MakeDirectories(vendor, 0755)) return fail("cannot create " + vendor);
  const std::string final_path = vendor + "/" + std::string(key) + std::string(suffix);
  fs::AtomicWriteOptions options;
  options.mode = 0644;
  options.exact_mode = false;
  // Leftovers of a service killed mid-write, under the write's own names or
  // the ones used before, go with the next write of the key.
  options.former_temp_prefix = ".tmp." + std::string(key) + ".";
  options.sync_folder = false;
  fs::AtomicWriteFailure failure;
  // The new file is in place before the other representation is unlinked, so a failed write leaves
  // the old value readable. For a moment during a change of type, both files can exist.
  if (!fs::AtomicWrite(final_path, bytes, options, &failure)) {
    switch (failure.step) {
      case fs::AtomicWriteFailure::Step::open_folder:
      case fs::AtomicWriteFailure::Step::create_temp:
        return fail("cannot create a temporary file beside " + final_path);
      case fs::AtomicWriteFailure::Step::write:
      case fs::AtomicWriteFailure::Step::set_mode:
        return fail("write failed");
      case fs::AtomicWriteFailure::Step::flush:
        return fail("flush failed");
      case fs::AtomicWriteFailure::Step::rename:
        return fail("rename failed");
    }
    return false;
  }
  // A value has one type: the other representation goes.
  ::unlink((vendor + "/" + std::string(key) + std::string(other_suffix)).c_str());
  return true;
}

bool FilterConfigurationStore::SetVendorData(std::string_view key, std::string_view bytes,
                                             std::string* error) {
  return WriteValue(key, ".data", ".text", bytes, error);
}

bool FilterConfigurationStore::SetVendorText(std::string_view key, std::string_view text,
                                             std::string* error) {
  return WriteValue(key, ".text", ".data", text, error);
}

bool FilterConfigurationStore::RemoveVendorValue(std::string_view key) {
  if (!IsValidKey(key)) return false;
  const std::string base = VendorDir() + "/" + std::string(key);
  // Both unlinks run before the results are combined; joining the calls directly with || would
  // skip the second file once the first was removed.
  const bool a = ::unlink((base + ".data").c_str()) == 0;
  const bool b = ::unlink((base + ".text").c_str()) == 0;
  return a || b;
}

// A directory that does not exist counts as removed. Otherwise rmdir decides the result: it fails
// if anything is left, such as a subdirectory or a file written during the loop.
bool FilterConfigurationStore::RemoveConfiguration() {
  const std::string vendor = VendorDir();
  DIR* d = ::opendir(vendor.c_str());
  if (!d) return errno == ENOENT;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    ::unlink((vendor + "/" + name).c_str());
  }
  ::closedir(d);
  return ::rmdir(vendor.c_str()) == 0;
}

// Opens just the ".data" file, so a key stored as text is reported as kMissingOrNotData. The
// contents of `out` are meaningful only with kOk, since a read error can leave part of the value
// there.
FilterConfigurationStore::ReadStatus FilterConfigurationStore::ReadVendorData(std::string_view key, std::string& out,
                                                                              size_t max_bytes) const {
  if (!IsValidKey(key)) return ReadStatus::kMissingOrNotData;
  const std::string path = VendorDir() + "/" + std::string(key) + ".data";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat st {};
    // The failed open alone does not tell a missing key from a missing vendor directory, so the
    // directory is looked at separately.
    if (::stat(VendorDir().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ReadStatus::kNoConfiguration;
    return ReadStatus::kMissingOrNotData;
  }
  out.clear();
  char buf[16384];
  // The extra byte lets the caller see that a value is over its bound: with `max_bytes` 4, a
  // 10-byte value gives 5 bytes and still kOk, so the caller must check the size. SIZE_MAX is kept
  // as it is because adding 1 would wrap to 0 and nothing would be read.
  const size_t keep = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
  while (out.size() < keep) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, keep - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadStatus::kMissingOrNotData;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadStatus::kOk;
}

}  // namespace vantorell::mac

namespace vantorell::mac {

// Lists the names first and opens the files after the directory is closed. True with an empty map
// means that the directory exists but gave no readable values.
bool FilterConfigurationStore::ReadVendorMap(std::map<std::string, VendorEntry>* out) const {
  out->clear();
  const std::string vendor = VendorDir();
  DIR* d = ::opendir(vendor.c_str());
  if (!d) return false;
  // Holds one entry per key, even if both files of a key are listed during a change of type.
  std::map<std::string, bool> keys;  // key -> is bytes
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;  // ".", ".." and temporary files
    // Keys may contain dots themselves, so the suffix starts at the last one: "a.b.text" is the
    // text value of "a.b".
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string suffix = name.substr(dot);
    if (suffix != ".data" && suffix != ".text") continue;
    keys[name.substr(0, dot)] = suffix == ".data";
  }
  ::closedir(d);
  for (const auto& [key, isData] : keys) {
    VendorEntry entry;
    entry.is_data = isData;
    const std::string path = vendor + "/" + key + (isData ? ".data" : ".text");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // replaced or removed meanwhile
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      entry.contents.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    (*out)[key] = std::move(entry);
  }
  return true;
}

}  // namespace vantorell::mac
