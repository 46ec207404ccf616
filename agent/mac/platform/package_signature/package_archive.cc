/*
 * Reads and writes a flat archive and checks relative paths and link targets. Reading goes one way
 * through a single descriptor: Open takes the magic, Next a header, ReadData or StreamData that
 * entry's data, and Finish confirms that the file ends there. These steps share a buffer whose
 * unread part lies between pos_ and len_, and a count of entry bytes still owed, which makes Next
 * fail if data was skipped. Failures return false and put a text in `error` when it is not null.
 */
#include "platform/package_signature/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantorell::pkg {

namespace {

constexpr size_t kBufferBytes = 1 << 20;

// Shifting fixes the byte order whatever the host uses: 0x0102 in two bytes becomes 02 01. Higher
// bits are dropped, so `v` must fit in `bytes` bytes.
void PutLe(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Starts at the last, most significant byte: 02 01 gives 0x01, then 0x0102. The unsigned cast
// keeps bytes from 0x80 up from being sign-extended.
uint64_t GetLe(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

bool IsKnownKind(char c) { return c == 'F' || c == 'D' || c == 'S' || c == 'H' || c == 'E'; }

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

void Sha256::Update(const void* data, size_t n) {
  if (n) EVP_DigestUpdate(ctx_.get(), data, n);
}

std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &len);
  // ReadPayload hashes file after file with one object, so the context has to be ready for new
  // input here.
  EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

ArchiveReader::ArchiveReader() = default;

ArchiveReader::~ArchiveReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool ArchiveReader::Open(const std::string& path, uint64_t max_bytes, bool hash_whole_file, std::string* error) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the type check below then refuses.
  // O_NOFOLLOW applies to the last path component only.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    SetError(error, "open " + path + ": " + std::strerror(errno));
    return false;
  }
  struct stat st {};
  // Asking the descriptor, not the path, means the file checked is the file read, even if the path
  // is replaced meanwhile.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetError(error, path + " is not a regular file");
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    SetError(error, path + " is larger than " + std::to_string(max_bytes) + " bytes");
    return false;
  }
  // Has to be set before the magic is read, since the first Fill already hashes a whole buffer.
  hash_whole_ = hash_whole_file;
  buffer_.resize(kBufferBytes);
  char magic[kArchiveMagic.size()];
  if (!ReadExact(magic, sizeof(magic), error)) return false;
  if (std::string_view(magic, sizeof(magic)) != kArchiveMagic) {
    SetError(error, "not a package archive (bad magic)");
    return false;
  }
  return true;
}

// Guarantees at least one unread byte on success. Callers ask only when they still need data, so
// the end of the file counts as truncation here.
bool ArchiveReader::Fill(std::string* error) {
  if (pos_ < len_) return true;
  if (eof_) {
    SetError(error, "archive truncated");
    return false;
  }
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data(), buffer_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetError(error, std::string("read error: ") + std::strerror(errno));
    return false;
  }
  if (n == 0) {
    eof_ = true;
    SetError(error, "archive truncated");
    return false;
  }
  // Hashing at the refill counts each byte once, however the entries later consume it.
  if (hash_whole_) whole_.Update(buffer_.data(), static_cast<size_t>(n));
  pos_ = 0;
  len_ = static_cast<size_t>(n);
  return true;
}

bool ArchiveReader::ReadExact(char* out, size_t n, std::string* error) {
  while (n > 0) {
    if (!Fill(error)) return false;
    // A 15-byte header with 10 bytes left in the buffer is copied as 10, then 5 after a refill.
    size_t take = std::min(n, len_ - pos_);
    std::memcpy(out, buffer_.data() + pos_, take);
    pos_ += take;
    out += take;
    n -= take;
  }
  return true;
}

bool ArchiveReader::Next(ArchiveEntry& entry, std::string* error) {
  // An entry of size zero owes nothing, so the caller may go straight to the next header.
  if (remaining_in_entry_ != 0) {
    SetError(error, "entry data left unread");
    return false;
  }
  char header[kEntryHeaderBytes];
  if (!ReadExact(header, sizeof(header), error)) return false;
  if (!IsKnownKind(header[0])) {
    SetError(error, "unknown entry kind");
    return false;
  }
  entry.kind = static_cast<EntryKind>(header[0]);
  // The mask strips the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
  entry.mode = static_cast<uint32_t>(GetLe(header + 1, 4)) & 0777;
  size_t name_len = static_cast<size_t>(GetLe(header + 5, 2));
  entry.size = GetLe(header + 7, 8);
  if (entry.kind == EntryKind::kEnd) {
    if (name_len != 0 || entry.size != 0) {
      SetError(error, "malformed end entry");
      return false;
    }
    entry.name.clear();
    return true;
  }
  // Two bytes can announce up to 65535, so the bound comes before the name is allocated.
  if (name_len == 0 || name_len > kMaxNameBytes) {
    SetError(error, "entry name length out of range");
    return false;
  }
  if (entry.kind == EntryKind::kFolder && entry.size != 0) {
    SetError(error, "folder entry with data");
    return false;
  }
  if ((entry.kind == EntryKind::kSymlink || entry.kind == EntryKind::kHardlink) &&
      (entry.size == 0 || entry.size > kMaxNameBytes)) {
    SetError(error, "link target length out of range");
    return false;
  }
  entry.name.resize(name_len);
  if (!ReadExact(entry.name.data(), name_len, error)) return false;
  remaining_in_entry_ = entry.size;
  return true;
}

// `entry` must be the one Next just filled, because its size decides how much is read. The limit
// is tested before the resize, so a huge announced size cannot cause a huge allocation.
bool ArchiveReader::ReadData(const ArchiveEntry& entry, size_t limit, std::string& out, std::string* error) {
  if (entry.size > limit) {
    SetError(error, "entry " + entry.name + " is larger than " + std::to_string(limit) + " bytes");
    return false;
  }
  out.resize(static_cast<size_t>(entry.size));
  if (!ReadExact(out.data(), out.size(), error)) return false;
  remaining_in_entry_ = 0;
  return true;
}

bool ArchiveReader::StreamData(const ArchiveEntry& entry, const std::function<bool(const char*, size_t)>& chunk,
                               std::string* error) {
  while (remaining_in_entry_ > 0) {
    if (!Fill(error)) return false;
    size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_in_entry_, len_ - pos_));
    // The pointer leads into the shared buffer and holds good only during the call; the next Fill
    // overwrites it.
    if (!chunk(buffer_.data() + pos_, take)) {
      SetError(error, "entry " + entry.name + " refused by the receiver");
      return false;
    }
    pos_ += take;
    remaining_in_entry_ -= take;
  }
  return true;
}

// Surplus bytes can sit in the buffer or still in the file, so both are checked. The direct read
// avoids Fill, which would report the wanted end of file as an error.
bool ArchiveReader::Finish(std::string* error) {
  if (pos_ < len_) {
    SetError(error, "data after the end entry");
    return false;
  }
  char extra;
  ssize_t n;
  do {
    n = ::read(fd_, &extra, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 0) {
    SetError(error, n > 0 ? "data after the end entry" : std::string("read error: ") + std::strerror(errno));
    return false;
  }
  return true;
}

std::string ArchiveReader::WholeFileSha256Hex() { return whole_.FinishHex(); }

// Writes the fields at the offsets Next expects: kind at 0, mode at 1, name length at 5, data
// length at 7. Nothing is validated, so the caller must keep to the reader's limits.
void ArchiveWriter::Add(EntryKind kind, uint32_t mode, std::string_view name, std::string_view data) {
  out_->push_back(static_cast<char>(kind));
  PutLe(out_, mode, 4);
  PutLe(out_, name.size(), 2);
  PutLe(out_, data.size(), 8);
  out_->append(name);
  out_->append(data);
}

bool IsSafeRelativePath(std::string_view path) {
  if (path.empty() || path.size() > kMaxNameBytes || path.front() == '/') return false;
  size_t start = 0;
  // The <= gives a trailing slash one more round: "a/" ends with start at 2, finds an empty part
  // and is refused.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find('\0') != std::string_view::npos) return false;
    start = slash + 1;
  }
  return true;
}

std::string_view ParentOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool IsContainedLinkTarget(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
  long depth = 0;
  std::string_view parent = ParentOf(link_path);
  // Depth is the number of folders above the link: for "a/b/link" the parent "a/b" has one slash,
  // so 2. "../../x" brings it to 0 and passes; a third ".." would make it -1 and fail.
  if (!parent.empty()) depth = 1 + static_cast<long>(std::count(parent.begin(), parent.end(), '/'));
  bool names_started = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view part = target.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") return false;
    if (part == "..") {
      // A ".." after a name could climb out through a linked folder.
      if (names_started || --depth < 0) return false;
    } else {
      names_started = true;
    }
  }
  return true;
}

}  // namespace vantorell::pkg
