/*
 * Builds a version 4 UUID from 16 kernel random bytes, with a string wrapper around the buffer
 * version.
 */
#include "daemon/core/uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vantorell {

bool GenerateUUID(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (size < 37) return false;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char b[16];
  size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, so it repeats until
  // all 16 are in; end of file or another error leaves got short and fails below.
  while (got < sizeof(b)) {
    ssize_t n = ::read(fd, b + got, sizeof(b) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != sizeof(b)) return false;
  // The high nibble becomes the version: 0xff turns into 0x4f.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The top two bits become the variant 10: 0xff turns into 0xbf.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  int n = std::snprintf(buffer, size,
                        "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                        b[12], b[13], b[14], b[15]);
  if (n != 36) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

std::string GenerateUUIDString() {
  char buffer[37];
  if (!GenerateUUID(buffer, sizeof(buffer))) return std::string();
  return std::string(buffer);
}

}  // namespace vantorell
