// The daemon's platform-neutral copy of one Endpoint Security message.
//
// The Endpoint Security client fills one per authorisation or notification
// event and hands it to the evaluator; the evaluator only reads it. Each
// operation has its own evaluator entry point, so `kind` is informational.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Decision answered to the system: 1 denies, anything else allows.
enum class EsfDecision : int32_t { kAllow = 0, kDeny = 1 };

struct FakeEsMessage {
  enum class Kind : uint32_t {
    kExec = 0,
    kOpen = 1,
    kUnlink = 2,
    kRename = 3,
    kTruncate = 4,
    kMmap = 5,
    kExchangedata = 6,
    kLink = 7,
    kClone = 8,
    kCreate = 9,
  };

  Kind kind = Kind::kExec;
  uint32_t pid = 0;   // exec: the exec'ing process; fork: the child; file ops: the caller
  uint32_t ppid = 0;
  uint32_t euid = 0;
  uint64_t task_cookie = 0;  // holds a 32-bit pid version; exec: of the new image
  uint32_t parent_pid = 0;   // from the parent audit token; fork: the forking process
  uint32_t parent_task_cookie = 0;
  std::string exe_path;     // acting process's executable (exec: the image being replaced)
  bool exe_path_cut = false;  // the system cut exe_path: only its front is known
  std::string target_path;  // exec: the new executable; file ops: the first operand
  std::string target_sha256;
  std::string access_mode;  // "r", "w", "rw", "delete", ... set by the client
  std::string rename_destination;
  bool rename_to_new_path = true;
  int32_t mmap_protection = 0;
  int32_t mmap_max_protection = 0;
  int32_t mmap_flags = 0;
  std::string destination_path;  // link / clone / exchangedata second operand
  int32_t working_mode = 0;       // 1 = enforcing
  bool break_glass_active = false;
  std::string team_id;     // exec: signing identity of the new image
  std::string signing_id;
  bool is_platform_binary = false;
  uint32_t target_euid = 0;
  std::string argv;                    // exec: arguments joined by blanks, at most 256 bytes
  std::vector<std::string> argv_list;  // exec: arguments one by one, capped
  bool argv_truncated = false;
  uint32_t open_flags = 0;  // macOS FREAD/FWRITE/... values, see the constants below
  uint32_t prior_pid = 0;
  uint64_t prior_task_cookie = 0;
  bool src_is_dir = false;
  bool dest_is_dir = false;
  bool src_is_symlink = false;
  bool dest_is_symlink = false;
  uint32_t src_link_count = 0;
  bool unresolvable = false;
  uint32_t create_mode = 0;
  uint64_t device = 0;
  uint64_t destination_device = 0;
};

// macOS numeric constants as the kernel reports them in the message. They
// are written out here (never taken from the build host's headers, whose
// values differ on Linux).
namespace vantorell::macos_consts {
inline constexpr uint32_t kFRead = 0x1;
inline constexpr uint32_t kFWrite = 0x2;
inline constexpr uint32_t kFAppend = 0x8;
inline constexpr uint32_t kOCreat = 0x200;
inline constexpr uint32_t kOTrunc = 0x400;
inline constexpr int32_t kProtWrite = 0x2;
inline constexpr int32_t kMapShared = 0x1;
inline constexpr int32_t kMapPrivate = 0x2;
inline constexpr int32_t kMapAnon = 0x1000;
inline constexpr uint32_t kSIfMt = 0xf000;
inline constexpr uint32_t kSIfLnk = 0xa000;
}  // namespace vantorell::macos_consts
