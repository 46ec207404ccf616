/*
 * Makes random 16-byte UUIDs and writes them as text. Each source fills the raw bytes first and
 * then has the version and variant bits stamped over them, which leaves 122 random bits. The text
 * functions share one writer that adds no NUL, so the caller's buffer must be terminated
 * separately.
 */
#include "shared/uuid/uuid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace vantorell::uuid {
namespace {

void StampVersion4(Bytes& b) {
  // Keeps the low four bits of byte 6 and the low six of byte 8: 0xFF in both becomes 0x4F and
  // 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
}

// Writes the 36 characters of `bytes` (no NUL).
void WriteText(const Bytes& bytes, LetterCase letters, char* out) {
  const char* digits = letters == LetterCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = digits[bytes[i] >> 4];
    *out++ = digits[bytes[i] & 0x0F];
  }
}

}  // namespace

bool FromSystemRandom(Bytes& out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    // An interrupted read is retried and a short one resumes at `got`; end of file or another
    // error leaves the loop, so the descriptor is still closed.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != out.size()) return false;
  StampVersion4(out);
  return true;
}

bool ManyFromSystemRandom(Bytes* out, size_t count) {
  if (count == 0) return true;
  if (!out) return false;
  static_assert(sizeof(Bytes) == 16, "UUIDs are packed back to back");
  auto* bytes = reinterpret_cast<uint8_t*>(out);
  const size_t want = count * sizeof(Bytes);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::getrandom(bytes + got, want - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  // Stamping waits for the last byte, since a short getrandom may stop in the middle of a UUID.
  for (size_t i = 0; i < count; ++i) StampVersion4(out[i]);
  return true;
}

Bytes FromThreadGenerator() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  Bytes out;
  const uint64_t a = gen(), b = gen();
  std::memcpy(out.data(), &a, 8);
  std::memcpy(out.data() + 8, &b, 8);
  StampVersion4(out);
  return out;
}

std::string Text(const Bytes& bytes, LetterCase letters) {
  std::string out(36, '\0');
  WriteText(bytes, letters, out.data());
  return out;
}

bool Generate(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (size < 37) return false;
  Bytes bytes;
  if (!FromSystemRandom(bytes)) return false;
  WriteText(bytes, LetterCase::lower, buffer);
  buffer[36] = '\0';
  return true;
}

std::string GenerateString() {
  Bytes bytes;
  if (!FromSystemRandom(bytes)) return std::string();
  return Text(bytes, LetterCase::lower);
}

}  // namespace vantorell::uuid
