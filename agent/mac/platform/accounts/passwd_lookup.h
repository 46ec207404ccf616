// User-database lookup by uid (getpwuid_r stand-in).
//
// The system lookup is the default. Under a VANTORELL_ROOT other than "/",
// the database is the passwd-format file "<root>/etc/passwd", so a fixture
// tree carries its own accounts; tests can also inject any lookup function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::mac {

struct PasswdRecord {
  std::string name;
  std::string home;
};

// Outcome of one lookup: 0 found, ENOENT not found, ERANGE buffer too
// small, any other errno a failure. Mirrors getpwuid_r.
struct PasswdAnswer {
  int error = 0;
  std::optional<PasswdRecord> record;
};

using PasswdSource = std::function<PasswdAnswer(uint32_t uid, size_t buffer_size)>;

// getpwuid_r with a buffer of `buffer_size` bytes.
PasswdAnswer SystemPasswdLookup(uint32_t uid, size_t buffer_size);

// Looks `uid` up in passwd-format text ("name:pw:uid:gid:gecos:home:shell"
// lines); ERANGE when the entry's text would not fit `buffer_size` bytes.
PasswdAnswer PasswdTextLookup(std::string_view text, uint32_t uid, size_t buffer_size);

// The source for the current file-system root (see above).
PasswdSource DefaultPasswdSource();

}  // namespace vantorell::mac
