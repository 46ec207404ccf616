// The package archive: a flat sequence of typed entries that we read and
// write ourselves, so every name and size is checked before anything is
// trusted or written.
//
//   "ORVPKG01"                                   8-byte magic
//   entry*                                        until an end entry
//     kind      1 byte   'F' file, 'D' folder, 'S' symbolic link, 'H' hard link, 'E' end
//     mode      u32 LE   permission bits (only 0777 is kept)
//     name_len  u16 LE   1..kMaxNameBytes (0 for the end entry)
//     data_len  u64 LE   file bytes, or the link target's length; 0 for folders
//     name, data
//
// Nothing may follow the end entry.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::pkg {

inline constexpr std::string_view kArchiveMagic = "ORVPKG01";
inline constexpr size_t kMaxNameBytes = 1024;
inline constexpr size_t kEntryHeaderBytes = 1 + 4 + 2 + 8;

enum class EntryKind : char { kFile = 'F', kFolder = 'D', kSymlink = 'S', kHardlink = 'H', kEnd = 'E' };

struct ArchiveEntry {
  EntryKind kind = EntryKind::kEnd;
  uint32_t mode = 0;
  std::string name;
  uint64_t size = 0;
};

// Incremental SHA-256 over OpenSSL's EVP interface.
class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t n);
  // 64 lower-case hexadecimal characters; the object starts over afterwards.
  std::string FinishHex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// Reads an archive through one descriptor, front to back. With whole-file
// hashing on, every byte read is also hashed, so the digest describes exactly
// the bytes the entries came from.
class ArchiveReader {
 public:
  ArchiveReader();
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens without following a symbolic link; refuses anything but a regular
  // file and files above `max_bytes`; reads and checks the magic.
  bool Open(const std::string& path, uint64_t max_bytes, bool hash_whole_file, std::string* error);
  // The next entry's header. After an end entry, Finish() must be called.
  bool Next(ArchiveEntry& entry, std::string* error);
  // The whole data of the current entry, refused above `limit` bytes.
  bool ReadData(const ArchiveEntry& entry, size_t limit, std::string& out, std::string* error);
  // Hands the current entry's data to `chunk` piece by piece.
  bool StreamData(const ArchiveEntry& entry, const std::function<bool(const char*, size_t)>& chunk,
                  std::string* error);
  // True when the end entry was the file's last byte.
  bool Finish(std::string* error);
  // The whole file's SHA-256, once Finish() succeeded with hashing on.
  std::string WholeFileSha256Hex();

 private:
  bool Fill(std::string* error);
  bool ReadExact(char* out, size_t n, std::string* error);

  int fd_ = -1;
  bool hash_whole_ = false;
  Sha256 whole_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  uint64_t remaining_in_entry_ = 0;
  bool eof_ = false;
};

// Writes an archive (the package builder's side).
class ArchiveWriter {
 public:
  explicit ArchiveWriter(std::string* out) : out_(out) { out_->append(kArchiveMagic); }
  void Add(EntryKind kind, uint32_t mode, std::string_view name, std::string_view data);
  void End() { Add(EntryKind::kEnd, 0, {}, {}); }

 private:
  std::string* out_;
};

// A relative path inside the bundle: non-empty components separated by
// single "/", none of them "." or "..", no NUL, at most kMaxNameBytes.
bool IsSafeRelativePath(std::string_view path);
// The folder part of a safe path ("" for a top-level name).
std::string_view ParentOf(std::string_view path);
// A symbolic link target that, read from the folder of `link_path`, stays
// inside the bundle: any number of leading ".." components that never climb
// above the bundle root, then plain names only; never absolute.
bool IsContainedLinkTarget(std::string_view link_path, std::string_view target);

}  // namespace vantorell::pkg
