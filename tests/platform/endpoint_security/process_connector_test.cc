// Decoding of process-connector datagrams: fork, exec and exit records of
// processes become events; threads, other connectors, acknowledgements and
// damaged bytes do not.
#include <gtest/gtest.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <atomic>
#include <mutex>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/endpoint_security/injection_server.h"
#include "platform/endpoint_security/process_connector.h"
#include "platform/endpoint_security/process_event_source.h"
#include "platform/process/process_facts.h"

namespace vantorell::mac {
namespace {

using Kind = ProcConnectorEvent::Kind;
using Bytes = std::vector<uint8_t>;

// One netlink message carrying a connector message with `record` after the
// proc_event header; `record_len` lets a case cut the record short.
Bytes Message(uint32_t what, const void* record, size_t record_len, uint32_t idx = CN_IDX_PROC) {
  const size_t head = offsetof(proc_event, event_data);
  const size_t cn_len = head + record_len;
  const size_t total = NLMSG_HDRLEN + sizeof(cn_msg) + cn_len;
  Bytes out(NLMSG_ALIGN(total), 0);
  nlmsghdr nh{};
  nh.nlmsg_len = static_cast<uint32_t>(total);
  nh.nlmsg_type = NLMSG_DONE;
  std::memcpy(out.data(), &nh, sizeof nh);
  cn_msg cn{};
  cn.id.idx = idx;
  cn.id.val = CN_VAL_PROC;
  cn.len = static_cast<uint16_t>(cn_len);
  std::memcpy(out.data() + NLMSG_HDRLEN, &cn, sizeof cn);
  uint8_t* body = out.data() + NLMSG_HDRLEN + sizeof(cn_msg);
  std::memcpy(body, &what, sizeof what);
  if (record_len > 0) std::memcpy(body + head, record, record_len);
  return out;
}

Bytes Fork(int parent, int child_pid, int child_tgid) {
  decltype(proc_event::event_data.fork) f{};
  f.parent_pid = parent;
  f.parent_tgid = parent;
  f.child_pid = child_pid;
  f.child_tgid = child_tgid;
  return Message(proc_event::PROC_EVENT_FORK, &f, sizeof f);
}

Bytes Exec(int pid, int tgid) {
  decltype(proc_event::event_data.exec) e{};
  e.process_pid = pid;
  e.process_tgid = tgid;
  return Message(proc_event::PROC_EVENT_EXEC, &e, sizeof e);
}

Bytes Exit(int pid, int tgid, uint32_t code, size_t record_len = sizeof(proc_event::event_data.exit)) {
  decltype(proc_event::event_data.exit) x{};
  x.process_pid = pid;
  x.process_tgid = tgid;
  x.exit_code = code;
  x.exit_signal = 17;
  return Message(proc_event::PROC_EVENT_EXIT, &x, record_len);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string Describe(const std::vector<ProcConnectorEvent>& events) {
  std::string s;
  for (const auto& e : events) {
    if (!s.empty()) s += ' ';
    switch (e.kind) {
      case Kind::kFork: s += "fork " + std::to_string(e.parent_pid) + ">" + std::to_string(e.pid); break;
      case Kind::kExec: s += "exec " + std::to_string(e.pid); break;
      case Kind::kExit:
        s += "exit " + std::to_string(e.pid) + ":" + std::to_string(e.exit_code);
        if (e.thread != e.pid) s += " thread " + std::to_string(e.thread);
        break;
    }
  }
  return s;
}

std::string Decode(const Bytes& bytes, size_t max_out = 16) {
  std::vector<ProcConnectorEvent> out(max_out);
  out.resize(DecodeProcConnectorDatagram(bytes.data(), bytes.size(), out.data(), out.size()));
  return Describe(out);
}

TEST(ProcConnectorDecoding, RecordsToEvents) {
  decltype(proc_event::event_data.ack) ack{};
  const Bytes none = Message(proc_event::PROC_EVENT_NONE, &ack, sizeof ack);
  decltype(proc_event::event_data.comm) comm{};
  const Bytes comm_change = Message(proc_event::PROC_EVENT_COMM, &comm, sizeof comm);
  const Bytes exit_short = Exit(70, 70, 256, offsetof(decltype(proc_event::event_data.exit), exit_signal) + 4);
  Bytes overlong = Exec(80, 80);
  reinterpret_cast<nlmsghdr*>(overlong.data())->nlmsg_len = static_cast<uint32_t>(overlong.size() + 64);
  Bytes cut_record = Fork(90, 91, 91);
  cut_record.resize(NLMSG_HDRLEN + sizeof(cn_msg) + offsetof(proc_event, event_data) + 8);
  reinterpret_cast<nlmsghdr*>(cut_record.data())->nlmsg_len = static_cast<uint32_t>(cut_record.size());

  struct Case {
    const char* name;
    Bytes bytes;
    std::string want;
  };
  const Case cases[] = {
      {"fork of a process", Fork(10, 11, 11), "fork 10>11"},
      {"a new thread is no process", Fork(10, 12, 11), ""},
      {"exec reports the thread group", Exec(20, 20), "exec 20"},
      {"exit with its status word", Exit(30, 30, 0x0100), "exit 30:256"},
      {"a thread's exit names its group", Exit(31, 30, 0), "exit 30:0 thread 31"},
      {"exit record of an older kernel", exit_short, "exit 70:256"},
      {"the listen acknowledgement", none, ""},
      {"other event kinds", comm_change, ""},
      {"another connector", Message(proc_event::PROC_EVENT_EXEC, &ack, sizeof ack, CN_IDX_PROC + 1), ""},
      {"several in one datagram", Join({Fork(1, 40, 40), Exec(40, 40), Exit(40, 40, 9)}),
       "fork 1>40 exec 40 exit 40:9"},
      {"a length past the end stops decoding", Join({Exec(50, 50), overlong}), "exec 50"},
      {"a record cut short is skipped", Join({cut_record, Exec(60, 60)}), "exec 60"},
      {"a stray half header", Bytes{1, 2, 3}, ""},
      {"empty", Bytes{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), c.want) << c.name;
}

TEST(ProcConnectorDecoding, StopsAtTheCallersCapacity) {
  const Bytes three = Join({Exec(1, 1), Exec(2, 2), Exec(3, 3)});
  EXPECT_EQ(Decode(three, 2), "exec 1 exec 2");
  EXPECT_EQ(Decode(three, 0), "");
}

}  // namespace
}  // namespace vantorell::mac

namespace vantorell::mac {
namespace {

// Messages are built from /proc at once: here for this very process, with
// a client subscribed to the three types.
TEST(ProcessEventMessages, BuiltFromTheProcessTable) {
  es_client_t* client = nullptr;
  std::atomic<int32_t> exec_target_pid{0};
  ASSERT_EQ(es_new_client(&client,
                          [&](es_client_t*, const es_message_t* m) {
                            if (m->event_type == ES_EVENT_TYPE_NOTIFY_EXEC && m->event.exec.target)
                              exec_target_pid = audit_token_to_pid(m->event.exec.target->audit_token);
                          }),
            ES_NEW_CLIENT_RESULT_SUCCESS);
  const es_event_type_t types[] = {ES_EVENT_TYPE_NOTIFY_EXEC, ES_EVENT_TYPE_NOTIFY_EXIT};
  ASSERT_EQ(es_subscribe(client, types, 2), ES_RETURN_SUCCESS);
  const auto self = ReadProcessFacts(getpid());
  const auto parent = ReadProcessFacts(getppid());
  ASSERT_TRUE(self && parent);
  EsSimulator& kernel = EsSimulator::Instance();
  ProcessEventSkip skip;
  RecentProcessIdentities known(64);

  auto exec = BuildProcessEventMessage({ProcConnectorEvent::Kind::kExec, getpid(), 0, 0}, kernel, nullptr, "/proc", known, skip);
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->type, ES_EVENT_TYPE_NOTIFY_EXEC);
  EXPECT_EQ(exec->action, ES_ACTION_TYPE_NOTIFY);
  ASSERT_TRUE(exec->target);
  EXPECT_EQ(exec->target->pid, getpid());
  EXPECT_EQ(exec->target->pidversion, self->task_cookie);
  EXPECT_EQ(exec->target->exe, self->exe_path);
  EXPECT_EQ(exec->target->parent_pid, getppid());
  EXPECT_EQ(exec->target->parent_pidversion, parent->task_cookie);
  ASSERT_FALSE(exec->args.empty());
  EXPECT_EQ(exec->args[0].find("test_endpoint_security") != std::string::npos, true) << exec->args[0];
  // Laid out for the client as an exec.
  EXPECT_EQ(kernel.Deliver(*exec).reason, "notify");
  EXPECT_EQ(exec_target_pid.load(), getpid());

  // Nobody subscribed to forks; a vanished pid has nothing to report.
  EXPECT_FALSE(BuildProcessEventMessage({ProcConnectorEvent::Kind::kFork, getpid(), getppid(), 0}, kernel, nullptr,
                                        "/proc", known, skip));
  EXPECT_EQ(skip, ProcessEventSkip::kUnwanted);
  EXPECT_FALSE(BuildProcessEventMessage({ProcConnectorEvent::Kind::kExit, 0x3ffffff, 0, 0}, kernel, nullptr, "/proc",
                                        known, skip));
  EXPECT_EQ(skip, ProcessEventSkip::kVanished);
  // A process muted for exec by every client is not worth reading.
  const audit_token_t token = MakeEsAuditToken(getpid(), self->task_cookie);
  ASSERT_EQ(es_mute_process(client, &token), ES_RETURN_SUCCESS);
  EXPECT_FALSE(BuildProcessEventMessage({ProcConnectorEvent::Kind::kExec, getpid(), 0, 0}, kernel, nullptr, "/proc", known, skip));
  EXPECT_EQ(skip, ProcessEventSkip::kUnwanted);
  // An exit reaped before /proc was read is reported with the cookie its
  // exec left behind; with nothing remembered it is skipped.
  const int32_t gone = 0x3ffff01;
  known.Remember(gone, 4242);
  auto reaped = BuildProcessEventMessage({ProcConnectorEvent::Kind::kExit, gone, 0, 9}, kernel, nullptr, "/proc", known, skip);
  ASSERT_TRUE(reaped);
  EXPECT_EQ(reaped->process.pidversion, 4242u);
  EXPECT_EQ(reaped->exit_status, 9);
  EXPECT_FALSE(BuildProcessEventMessage({ProcConnectorEvent::Kind::kExit, gone, 0, 9}, kernel, nullptr, "/proc", known, skip));
  // Exits still go through, and the exec or exit forgets the mutes.
  EXPECT_TRUE(BuildProcessEventMessage({ProcConnectorEvent::Kind::kExit, getpid(), 0, 256}, kernel, nullptr, "/proc", known, skip));
  kernel.ForgetProcess(getpid(), self->task_cookie);
  EXPECT_FALSE(kernel.IsMuted(client, getpid(), self->task_cookie, ES_EVENT_TYPE_NOTIFY_EXEC));
  es_delete_client(client);
}

}  // namespace
}  // namespace vantorell::mac

namespace vantorell::mac {
namespace {

// A tool (4100) forks a child (4101) that forks a grandchild (4102) and
// exits before either fork is read: both forks still reach the client, the
// vanished child carrying 0 ("not known") or the pid version remembered for
// it, so the grandchild can be traced to the tool. Its exit is reported too.
TEST(ProcessEventMessages, ForksOfVanishedProcessesAreDelivered) {
  es_client_t* client = nullptr;
  ASSERT_EQ(es_new_client(&client, [](es_client_t*, const es_message_t*) {}), ES_NEW_CLIENT_RESULT_SUCCESS);
  const es_event_type_t types[] = {ES_EVENT_TYPE_NOTIFY_FORK, ES_EVENT_TYPE_NOTIFY_EXIT};
  ASSERT_EQ(es_subscribe(client, types, 2), ES_RETURN_SUCCESS);
  const std::string proc = std::string(ORVANE_TEST_DATA) + "/fake_proc";
  const auto tool = ReadProcessFacts(4100, proc);
  const auto grandchild = ReadProcessFacts(4102, proc);
  ASSERT_TRUE(tool && grandchild);
  RecentProcessIdentities known(64);
  known.Remember(4105, 77);
  using K = ProcConnectorEvent::Kind;
  struct Case {
    const char* what;
    ProcConnectorEvent event;
    int32_t parent_pid;
    uint32_t parent_cookie;
    int32_t child_pid;
    uint32_t child_cookie;
    std::string child_exe;
  };
  const Case cases[] = {
      {"the child vanished: it runs the tool's image", {K::kFork, 4101, 4100, 0}, 4100, tool->task_cookie, 4101, 0,
       "/usr/bin/vttool"},
      {"the parent vanished, known as not known", {K::kFork, 4102, 4101, 0}, 4101, 0, 4102, grandchild->task_cookie,
       "/usr/bin/sleep"},
      {"both vanished, the parent remembered", {K::kFork, 4106, 4105, 0}, 4105, 77, 4106, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessEventSkip skip = ProcessEventSkip::kUnwanted;
    auto fork = BuildProcessEventMessage(c.event, EsSimulator::Instance(), nullptr, proc, known, skip);
    ASSERT_TRUE(fork);
    EXPECT_EQ(skip, ProcessEventSkip::kNone);
    EXPECT_EQ(fork->process.pid, c.parent_pid);
    EXPECT_EQ(fork->process.pidversion, c.parent_cookie);
    ASSERT_TRUE(fork->child);
    EXPECT_EQ(fork->child->pid, c.child_pid);
    EXPECT_EQ(fork->child->pidversion, c.child_cookie);
    EXPECT_EQ(fork->child->exe.value_or(""), c.child_exe);
    EXPECT_EQ(fork->child->parent_pid, c.parent_pid);
    EXPECT_EQ(fork->child->parent_pidversion, c.parent_cookie);
  }
  // The vanished child's exit is told with what its fork said of it.
  ProcessEventSkip skip;
  auto exit = BuildProcessEventMessage({K::kExit, 4101, 0, 0}, EsSimulator::Instance(), nullptr, proc, known, skip);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->process.pidversion, 0u);
  es_delete_client(client);
}

// Through the real connector (root only): a message injected after a burst
// of forks reaches the client only after every one of those forks, as the
// platform never lets what a process does overtake the process's own fork.
TEST(ProcessEventSourceOnTheMachine, AnInjectedMessageComesAfterTheForksRaisedBeforeIt) {
  std::mutex mu;
  std::set<int32_t> forked;     // children whose fork the client was told of
  std::set<int32_t> at_inject;  // what it had been told when the injected message came
  es_client_t* client = nullptr;
  ASSERT_EQ(es_new_client(&client,
                          [&](es_client_t*, const es_message_t* m) {
                            std::lock_guard<std::mutex> lock(mu);
                            if (m->event_type == ES_EVENT_TYPE_NOTIFY_FORK && m->event.fork.child)
                              forked.insert(audit_token_to_pid(m->event.fork.child->audit_token));
                            if (m->event_type == ES_EVENT_TYPE_NOTIFY_EXIT &&
                                audit_token_to_pid(m->process->audit_token) == 999999)
                              at_inject = forked;
                          }),
            ES_NEW_CLIENT_RESULT_SUCCESS);
  const es_event_type_t types[] = {ES_EVENT_TYPE_NOTIFY_FORK, ES_EVENT_TYPE_NOTIFY_EXIT};
  ASSERT_EQ(es_subscribe(client, types, 2), ES_RETURN_SUCCESS);
  ProcessEventSource source;
  std::string error;
  if (!source.Start(&error)) {
    es_delete_client(client);
    GTEST_SKIP() << "no process connector here: " << error;
  }
  std::vector<int32_t> children;
  for (int i = 0; i < 300; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(0);
    children.push_back(pid);
  }
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  const std::string reply = HandleInjectionLine(R"({"type":"NOTIFY_EXIT","process":{"pid":999999,"pidversion":1}})");
  source.Stop();
  es_delete_client(client);
  std::lock_guard<std::mutex> lock(mu);
  size_t missing = 0;
  for (int32_t pid : children) missing += at_inject.count(pid) == 0 ? 1 : 0;
  EXPECT_EQ(missing, 0u) << reply;
}

}  // namespace
}  // namespace vantorell::mac
