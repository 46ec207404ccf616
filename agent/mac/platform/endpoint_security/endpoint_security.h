// Endpoint Security client API, our own Linux stand-in.
//
// The calls and records the daemon uses, with the platform's numeric values
// (event types, results, destination types, audit-token layout). Messages
// come from the simulated kernel in simulated_kernel.h, which tests, the
// benchmark and the injection socket drive.
//
// Audit token layout: eight 32-bit words; word 1 the effective uid, word 5
// the pid, word 7 the pid version (on Linux the task cookie of
// platform/process: low 32 bits of the process start time).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>

struct audit_token_t {
  uint32_t val[8];
};

typedef uint32_t es_event_type_t;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_EXEC = 0;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_OPEN = 1;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_MMAP = 3;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_RENAME = 6;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_SIGNAL = 7;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_UNLINK = 8;
inline constexpr es_event_type_t ES_EVENT_TYPE_NOTIFY_EXEC = 9;
inline constexpr es_event_type_t ES_EVENT_TYPE_NOTIFY_FORK = 11;
inline constexpr es_event_type_t ES_EVENT_TYPE_NOTIFY_EXIT = 15;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_TRUNCATE = 40;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_LINK = 42;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_CREATE = 44;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_CLONE = 60;
inline constexpr es_event_type_t ES_EVENT_TYPE_AUTH_EXCHANGEDATA = 80;
// Every type below this bound can be delivered.
inline constexpr es_event_type_t ES_EVENT_TYPE_LAST = 157;

enum es_action_type_t : uint32_t { ES_ACTION_TYPE_AUTH = 0, ES_ACTION_TYPE_NOTIFY = 1 };
enum es_auth_result_t : uint32_t { ES_AUTH_RESULT_ALLOW = 0, ES_AUTH_RESULT_DENY = 1 };
enum es_return_t : uint32_t { ES_RETURN_SUCCESS = 0, ES_RETURN_ERROR = 1 };
enum es_respond_result_t : uint32_t {
  ES_RESPOND_RESULT_SUCCESS = 0,
  ES_RESPOND_RESULT_ERR_INVALID_ARGUMENT = 1,
  ES_RESPOND_RESULT_ERR_INTERNAL = 2,
  ES_RESPOND_RESULT_NOT_FOUND = 3,
  ES_RESPOND_RESULT_ERR_DUPLICATE_RESPONSE = 4,
  ES_RESPOND_RESULT_ERR_EVENT_TYPE = 5,
};
enum es_new_client_result_t : uint32_t {
  ES_NEW_CLIENT_RESULT_SUCCESS = 0,
  ES_NEW_CLIENT_RESULT_ERR_INVALID_ARGUMENT = 1,
  ES_NEW_CLIENT_RESULT_ERR_INTERNAL = 2,
  ES_NEW_CLIENT_RESULT_ERR_NOT_ENTITLED = 3,
  ES_NEW_CLIENT_RESULT_ERR_NOT_PERMITTED = 4,
  ES_NEW_CLIENT_RESULT_ERR_NOT_PRIVILEGED = 5,
  ES_NEW_CLIENT_RESULT_ERR_TOO_MANY_CLIENTS = 6,
};
enum es_clear_cache_result_t : uint32_t {
  ES_CLEAR_CACHE_RESULT_SUCCESS = 0,
  ES_CLEAR_CACHE_RESULT_ERR_INTERNAL = 1,
  ES_CLEAR_CACHE_RESULT_ERR_THROTTLE = 2,
};
enum es_destination_type_t : uint32_t {
  ES_DESTINATION_TYPE_EXISTING_FILE = 0,
  ES_DESTINATION_TYPE_NEW_PATH = 1,
};

struct es_string_token_t {
  size_t length;
  const char* data;
};

// The part of a file's stat block the daemon reads (platform mode bits:
// directory 0x4000, symbolic link 0xA000 under 0xF000).
struct es_stat_t {
  uint32_t st_mode;
  uint64_t st_dev;
  uint32_t st_nlink;
};

struct es_file_t {
  es_string_token_t path;
  bool path_truncated;
  es_stat_t stat;
};

struct es_process_t {
  audit_token_t audit_token;
  pid_t ppid;
  pid_t original_ppid;
  bool is_platform_binary;
  bool is_es_client;
  es_string_token_t signing_id;
  es_string_token_t team_id;
  es_file_t* executable;
  audit_token_t responsible_audit_token;
  audit_token_t parent_audit_token;  // message version 4 and later
};

struct es_event_exec_t {
  es_process_t* target;
  // Read through es_exec_arg_count / es_exec_arg / es_exec_env_count.
  const es_string_token_t* reserved_args;
  uint32_t reserved_arg_count;
  uint32_t reserved_env_count;
};

struct es_event_open_t {
  int32_t fflag;
  es_file_t* file;
};

struct es_event_mmap_t {
  int32_t protection;
  int32_t max_protection;
  int32_t flags;
  uint64_t file_pos;
  es_file_t* source;
};

struct es_event_rename_t {
  es_file_t* source;
  es_destination_type_t destination_type;
  union {
    es_file_t* existing_file;
    struct {
      es_file_t* dir;
      es_string_token_t filename;
    } new_path;
  } destination;
};

struct es_event_unlink_t {
  es_file_t* target;
  es_file_t* parent_dir;
};

struct es_event_truncate_t {
  es_file_t* target;
};

struct es_event_link_t {
  es_file_t* source;
  es_file_t* target_dir;
  es_string_token_t target_filename;
};

struct es_event_clone_t {
  es_file_t* source;
  es_file_t* target_dir;
  es_string_token_t target_name;
};

struct es_event_create_t {
  es_destination_type_t destination_type;
  union {
    es_file_t* existing_file;
    struct {
      es_file_t* dir;
      es_string_token_t filename;
      mode_t mode;
    } new_path;
  } destination;
};

struct es_event_exchangedata_t {
  es_file_t* file1;
  es_file_t* file2;
};

struct es_event_fork_t {
  es_process_t* child;
};

struct es_event_exit_t {
  int stat;
};

union es_events_t {
  es_event_exec_t exec;
  es_event_open_t open;
  es_event_mmap_t mmap;
  es_event_rename_t rename;
  es_event_unlink_t unlink;
  es_event_truncate_t truncate;
  es_event_link_t link;
  es_event_clone_t clone;
  es_event_create_t create;
  es_event_exchangedata_t exchangedata;
  es_event_fork_t fork;
  es_event_exit_t exit;
};

struct es_message_t {
  uint32_t version;
  struct timespec time;
  uint64_t mach_time;
  uint64_t deadline;  // mach time by which an AUTH message must be answered
  es_process_t* process;
  uint64_t seq_num;  // per event type, per client
  es_action_type_t action_type;
  es_event_type_t event_type;
  es_events_t event;
};

struct es_client_t;  // opaque

// The handler runs on the client's serial queue, one message at a time.
using es_handler_block_t = std::function<void(es_client_t*, const es_message_t*)>;

es_new_client_result_t es_new_client(es_client_t** client, es_handler_block_t handler);
es_return_t es_subscribe(es_client_t* client, const es_event_type_t* events, uint32_t event_count);
es_return_t es_unsubscribe_all(es_client_t* client);
es_return_t es_delete_client(es_client_t* client);
es_respond_result_t es_respond_auth_result(es_client_t* client, const es_message_t* message,
                                           es_auth_result_t result, bool cache);
es_respond_result_t es_respond_flags_result(es_client_t* client, const es_message_t* message,
                                            uint32_t authorized_flags, bool cache);
es_return_t es_mute_process(es_client_t* client, const audit_token_t* audit_token);
es_return_t es_mute_process_events(es_client_t* client, const audit_token_t* audit_token,
                                   const es_event_type_t* events, size_t event_count);
es_return_t es_unmute_process(es_client_t* client, const audit_token_t* audit_token);
es_clear_cache_result_t es_clear_cache(es_client_t* client);

// The client's muted processes and, for each, the event types it is muted
// for (a process muted whole lists every type); freed with
// es_release_muted_processes.
struct es_muted_process_t {
  audit_token_t audit_token;
  size_t event_count;
  const es_event_type_t* events;
};
struct es_muted_processes_t {
  size_t count;
  const es_muted_process_t* processes;
};
es_return_t es_muted_processes_events(es_client_t* client, es_muted_processes_t** muted_processes);
void es_release_muted_processes(es_muted_processes_t* muted_processes);

uint32_t es_exec_arg_count(const es_event_exec_t* event);
es_string_token_t es_exec_arg(const es_event_exec_t* event, uint32_t index);
uint32_t es_exec_env_count(const es_event_exec_t* event);

pid_t audit_token_to_pid(audit_token_t token);
int audit_token_to_pidversion(audit_token_t token);
uid_t audit_token_to_euid(audit_token_t token);

// Mach clock: the monotonic clock in nanoseconds with a 1/1 timebase.
struct mach_timebase_info_data_t {
  uint32_t numer;
  uint32_t denom;
};
uint64_t mach_absolute_time();
int mach_timebase_info(mach_timebase_info_data_t* info);

// The daemon's own audit token (task_info of its own task, audit-token
// flavour): read from its own /proc entry. 0 on success.
int task_self_audit_token(audit_token_t* out);

namespace vantorell::mac {
audit_token_t MakeEsAuditToken(int32_t pid, uint32_t pid_version, uint32_t euid = 0);
}  // namespace vantorell::mac
