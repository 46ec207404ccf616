// The Linux process connector: the kernel's multicast of fork, exec and
// exit for every process on the machine (netlink NETLINK_CONNECTOR, group
// CN_IDX_PROC). It is the real traffic behind the simulated kernel's
// NOTIFY_FORK, NOTIFY_EXEC and NOTIFY_EXIT messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorell::mac {

// One process event as the connector reports it, thread events left out.
struct ProcConnectorEvent {
  enum class Kind : uint8_t { kFork, kExec, kExit };
  Kind kind = Kind::kFork;
  int32_t pid = 0;         // fork: the new child; exec, exit: the process
  int32_t parent_pid = 0;  // fork: the process that forked
  int32_t exit_code = 0;   // exit: the wait status word
  int32_t thread = 0;      // exit: the thread that ended (`pid` itself for the group's leader)
};

// Decodes one datagram read from the connector socket: a run of netlink
// messages, each holding a connector message with one process event. Writes
// at most `max_out` events and returns how many. Malformed or truncated
// parts, other connectors, other event kinds and new threads are skipped.
// Every thread's exit is an exit of its thread group (`pid`) naming the
// thread (`thread`): only the reader can tell, from the process table,
// whether the group ended with it.
size_t DecodeProcConnectorDatagram(const void* data, size_t length, ProcConnectorEvent* out, size_t max_out);

// Opens a connector socket subscribed to process events: the descriptor,
// or -1 with `error` (not root, no connector in this kernel...).
int OpenProcConnector(std::string* error);

// Ends the subscription and closes the descriptor.
void CloseProcConnector(int fd);

}  // namespace vantorell::mac
