#include "daemon/store/wal_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace store_files {
namespace {

constexpr size_t kHeaderBytes = 32;
constexpr size_t kFrameHeaderBytes = 24;
constexpr uint32_t kMagic = 0x377f0682;
constexpr uint32_t kVersion = 3007000;

uint32_t BigEndian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The log's running checksum over `bytes` (a multiple of 8), its words
// read big-endian or little-endian as the magic number says.
void Checksum(const unsigned char* bytes, size_t size, bool big_endian, uint32_t& s0, uint32_t& s1) {
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint32_t x0 = BigEndian(bytes + i);
    uint32_t x1 = BigEndian(bytes + i + 4);
    if (!big_endian) {
      x0 = __builtin_bswap32(x0);
      x1 = __builtin_bswap32(x1);
    }
    s0 += x0 + s1;
    s1 += x1 + s0;
  }
}

bool ReadFull(int fd, unsigned char* buffer, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WalValidates(const std::string& wal_path, std::string& why) {
  const int fd = ::open(wal_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;  // no log (a link or worse is refused when the files are made ready)
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  unsigned char header[kHeaderBytes];
  size_t got = 0;
  if (!ReadFull(fd, header, sizeof header, got)) {
    why = std::string("read error: ") + std::strerror(errno);
    return false;
  }
  if (got == 0) return true;
  const uint32_t magic = BigEndian(header);
  const uint32_t page = BigEndian(header + 8);
  if (got < sizeof header || (magic & ~1u) != kMagic || BigEndian(header + 4) != kVersion || page < 512 ||
      page > 65536 || (page & (page - 1)) != 0) {
    why = "its header is not a write-ahead log's";
    return false;
  }
  const bool big_endian = (magic & 1u) != 0;
  uint32_t s0 = 0, s1 = 0;
  Checksum(header, 24, big_endian, s0, s1);
  if (s0 != BigEndian(header + 24) || s1 != BigEndian(header + 28)) {
    why = "its header checksum does not match";
    return false;
  }
  std::vector<unsigned char> frame(kFrameHeaderBytes + page);
  bool chain = true;  // every frame so far validated
  size_t bad = 0;
  for (size_t index = 1;; ++index) {
    if (!ReadFull(fd, frame.data(), frame.size(), got)) {
      why = std::string("read error: ") + std::strerror(errno);
      return false;
    }
    if (got < frame.size()) return true;  // the end, or a frame cut short: the log ends there
    // SQLite reads the log up to the first frame that is not of it (other
    // salts: left over from an earlier generation) or whose checksum fails.
    const bool ours = std::memcmp(frame.data() + 8, header + 16, 8) == 0;
    if (chain) {
      if (ours) {
        Checksum(frame.data(), 8, big_endian, s0, s1);
        Checksum(frame.data() + kFrameHeaderBytes, page, big_endian, s0, s1);
        if (s0 == BigEndian(frame.data() + 16) && s1 == BigEndian(frame.data() + 20)) continue;
      }
      chain = false;
      bad = index;
      continue;
    }
    if (!ours) continue;
    // A commit of this log after a frame that did not validate: what it
    // committed cannot be read.
    if (BigEndian(frame.data() + 4) != 0) {
      why = "frame " + std::to_string(bad) + " does not validate, and a commit follows it at frame " +
            std::to_string(index);
      return false;
    }
  }
}

}  // namespace store_files
