#include "platform/endpoint_security/process_connector.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantorell::mac {
namespace {

// Sends one multicast-listen switch: a netlink header, a connector header
// and the operation, laid out in one buffer.
bool SendListen(int fd, proc_cn_mcast_op op) {
  constexpr size_t kLength = NLMSG_HDRLEN + sizeof(cn_msg) + sizeof(op);
  alignas(nlmsghdr) uint8_t buffer[NLMSG_ALIGN(kLength)] = {};
  nlmsghdr nh{};
  nh.nlmsg_len = kLength;
  nh.nlmsg_type = NLMSG_DONE;
  nh.nlmsg_pid = 0;
  std::memcpy(buffer, &nh, sizeof nh);
  cn_msg cn{};
  cn.id.idx = CN_IDX_PROC;
  cn.id.val = CN_VAL_PROC;
  cn.len = sizeof(op);
  std::memcpy(buffer + NLMSG_HDRLEN, &cn, sizeof cn);
  std::memcpy(buffer + NLMSG_HDRLEN + sizeof(cn_msg), &op, sizeof op);
  return ::send(fd, buffer, kLength, 0) == static_cast<ssize_t>(kLength);
}

}  // namespace

size_t DecodeProcConnectorDatagram(const void* data, size_t length, ProcConnectorEvent* out, size_t max_out) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t count = 0;
  size_t offset = 0;
  // The buffer carries no alignment promise: every header is copied out.
  while (count < max_out && length - offset >= sizeof(nlmsghdr)) {
    nlmsghdr nh;
    std::memcpy(&nh, bytes + offset, sizeof nh);
    if (nh.nlmsg_len < sizeof(nlmsghdr) || nh.nlmsg_len > length - offset) break;
    const uint8_t* payload = bytes + offset + NLMSG_HDRLEN;
    const size_t payload_len = nh.nlmsg_len > NLMSG_HDRLEN ? nh.nlmsg_len - NLMSG_HDRLEN : 0;
    const size_t step = NLMSG_ALIGN(nh.nlmsg_len);
    offset = step > length - offset ? length : offset + step;
    if (nh.nlmsg_type == NLMSG_ERROR || nh.nlmsg_type == NLMSG_NOOP || payload_len < sizeof(cn_msg)) continue;
    cn_msg cn;
    std::memcpy(&cn, payload, sizeof cn);
    if (cn.id.idx != CN_IDX_PROC || cn.id.val != CN_VAL_PROC) continue;
    if (cn.len > payload_len - sizeof(cn_msg)) continue;
    const uint8_t* body = payload + sizeof(cn_msg);
    // The event header (what, cpu, timestamp) and then the kind's own record.
    constexpr size_t kHead = offsetof(proc_event, event_data);
    uint32_t what = 0;  // the kind, an enumerator of proc_event
    if (cn.len < kHead) continue;
    std::memcpy(&what, body, sizeof what);
    const uint8_t* record = body + kHead;
    const size_t record_len = cn.len - kHead;
    ProcConnectorEvent ev;
    if (what == proc_event::PROC_EVENT_FORK) {
      decltype(proc_event::event_data.fork) f;
      if (record_len < sizeof f) continue;
      std::memcpy(&f, record, sizeof f);
      if (f.child_pid != f.child_tgid) continue;  // a new thread, not a process
      ev.kind = ProcConnectorEvent::Kind::kFork;
      ev.pid = f.child_tgid;
      ev.parent_pid = f.parent_tgid;
    } else if (what == proc_event::PROC_EVENT_EXEC) {
      decltype(proc_event::event_data.exec) e;
      if (record_len < sizeof e) continue;
      std::memcpy(&e, record, sizeof e);
      ev.kind = ProcConnectorEvent::Kind::kExec;
      ev.pid = e.process_tgid;
    } else if (what == proc_event::PROC_EVENT_EXIT) {
      // Older kernels end the record at exit_signal; the parent is not needed.
      constexpr size_t kExitLen = offsetof(decltype(proc_event::event_data.exit), exit_signal) + sizeof(uint32_t);
      decltype(proc_event::event_data.exit) x{};
      if (record_len < kExitLen) continue;
      std::memcpy(&x, record, record_len < sizeof x ? record_len : sizeof x);
      ev.kind = ProcConnectorEvent::Kind::kExit;
      ev.pid = x.process_tgid;
      ev.thread = x.process_pid;
      ev.exit_code = static_cast<int32_t>(x.exit_code);
    } else {
      continue;
    }
    if (ev.pid <= 0) continue;
    out[count++] = ev;
  }
  return count;
}

int OpenProcConnector(std::string* error) {
  auto fail = [&](const char* what, int fd) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  };
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
  if (fd < 0) return fail("netlink connector socket", fd);
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = CN_IDX_PROC;
  addr.nl_pid = 0;  // the kernel picks the port
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind to process events", fd);
  // A larger receive buffer rides out bursts (a build starting thousands of
  // processes); without privilege the ordinary limit applies.
  const int want = 4 << 20;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
  if (!SendListen(fd, PROC_CN_MCAST_LISTEN)) return fail("process events listen", fd);
  return fd;
}

void CloseProcConnector(int fd) {
  if (fd < 0) return;
  (void)SendListen(fd, PROC_CN_MCAST_IGNORE);
  ::close(fd);
}

}  // namespace vantorell::mac
