// The injection socket: line parsing, answers, control lines, permissions.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/endpoint_security/injection_server.h"
#include "tests/support/child_process.h"
#include "tests/support/hostile_json.h"
#include "tests/support/unix_socket.h"

namespace vantorell::mac {
namespace {

TEST(Injection, ParsesAMessageLine) {
  EsMessageSpec spec;
  std::string error;
  ASSERT_TRUE(ParseInjectionLine(
      R"({"type":"AUTH_RENAME","seq":9,"deadline_ms":50,"process":{"pid":77,"pidversion":5,"ppid":1,"euid":501,"exe":"/bin/mv","team_id":"T"},
          "file":{"path":"/a","mode":16877,"dev":3},"file2":"/dir","dest_type":"new","name":"b"})",
      spec, error))
      << error;
  EXPECT_EQ(spec.type, ES_EVENT_TYPE_AUTH_RENAME);
  // The line names no action, so it follows from the type: AUTH_RENAME gives auth, and the type 11
  // message below gives notify.
  EXPECT_EQ(spec.action, ES_ACTION_TYPE_AUTH);
  EXPECT_EQ(*spec.seq, 9u);
  // 50 ms times 1,000,000 is 50,000,000 ns.
  EXPECT_EQ(spec.deadline_ns, 50'000'000u);
  EXPECT_EQ(spec.process.pidversion, 5u);
  EXPECT_EQ(spec.process.euid, 501u);
  EXPECT_EQ(*spec.process.exe, "/bin/mv");
  EXPECT_EQ(spec.process.team_id, "T");
  EXPECT_EQ(spec.file->mode, 16877u);
  // The line gives file as an object and file2 as a bare string; both forms end up as a path.
  EXPECT_EQ(spec.file2->path, "/dir");
  EXPECT_EQ(spec.dest_type, ES_DESTINATION_TYPE_NEW_PATH);
  EXPECT_EQ(spec.name, "b");

  EsMessageSpec fork;
  ASSERT_TRUE(ParseInjectionLine(R"({"type":11,"process":{"pid":1,"exe":"/p"},"child":{"pid":2,"exe":"/p"}})", fork, error));
  EXPECT_EQ(fork.action, ES_ACTION_TYPE_NOTIFY);
  EXPECT_EQ(fork.child->pid, 2);
}

TEST(Injection, FillsALivePidFromProc) {
  EsMessageSpec spec;
  std::string error;
  // Only a pid is given, and it is this test's own: a live process from which the missing fields
  // can be filled, and whose parent getppid also reports.
  const std::string line = R"({"type":1,"process":{"pid":)" + std::to_string(getpid()) + "}}";
  ASSERT_TRUE(ParseInjectionLine(line, spec, error)) << error;
  // exe is optional, so the assert ends the test before the next line would dereference an empty
  // one.
  ASSERT_TRUE(spec.process.exe.has_value());
  EXPECT_FALSE(spec.process.exe->empty());
  EXPECT_NE(spec.process.pidversion, 0u);
  EXPECT_EQ(spec.process.ppid, getppid());
}

TEST(Injection, RejectsBadLinesWithAClearError) {
  // Two of the numbers sit just past a limit: type 157 is one above the top of 0-156, and
  // deadline_ms -1 is one below the bottom of 0-600000.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"not json", "not a JSON object"},
      {"[1]", "not a JSON object"},
      {R"({"process":{}})", "missing 'type'"},
      {R"({"type":157,"process":{}})", "'type' out of range (0-156)"},
      {R"({"type":"AUTH_NOPE","process":{}})", "'type' must be an event type number or a known name"},
      {R"({"type":1})", "missing 'process'"},
      {R"({"type":1,"process":{"pid":"x"}})", "'pid' must be an integer"},
      {R"({"type":1,"process":{},"args":[1]})", "'args' must be an array of strings"},
      {R"({"type":1,"process":{},"action":"maybe"})", "'action' must be \"auth\" or \"notify\""},
      {R"({"type":1,"process":{},"file":7})", "'file' must be a path or an object"},
      {R"({"type":1,"process":{},"deadline_ms":-1})", "'deadline_ms' must be 0-600000"},
  };
  for (const auto& c : cases) {
    EsMessageSpec spec;
    std::string error;
    EXPECT_FALSE(ParseInjectionLine(c.line, spec, error)) << c.line;
    // The whole text is compared, so a reworded parser message has to be changed here too.
    EXPECT_EQ(error, c.error) << c.line;
  }
  EXPECT_EQ(HandleInjectionLine("{"), R"({"error":"not a JSON object"})");
  for (const auto& c : testsupport::HostileJsonCases()) {
    EsMessageSpec spec;
    std::string error;
    EXPECT_FALSE(ParseInjectionLine(c.text, spec, error)) << c.name;
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // offset that follows the prefix is left unchecked.
    EXPECT_EQ(error.rfind("JSON nested deeper than 512 levels at offset ", 0), 0u) << error;
    EXPECT_EQ(HandleInjectionLine(c.text).rfind(R"({"error":"JSON nested deeper than 512 levels)", 0), 0u) << c.name;
  }
}

TEST(Injection, AnswerLines) {
  EsAnswer auth;
  auth.kind = EsAnswer::Kind::kAuth;
  auth.result = ES_AUTH_RESULT_DENY;
  EXPECT_EQ(FormatInjectionAnswer(auth), R"({"answer":"auth","result":"deny","cache":false,"from_cache":false})");
  EsAnswer flags;
  flags.kind = EsAnswer::Kind::kFlags;
  flags.flags = 3;
  flags.cache = true;
  EXPECT_EQ(FormatInjectionAnswer(flags), R"({"answer":"flags","flags":3,"cache":true,"from_cache":false})");
  // The kind is left at its default, which prints as no answer, with the reason in place of the
  // cache fields.
  EsAnswer none;
  none.reason = "muted";
  EXPECT_EQ(FormatInjectionAnswer(none), R"({"answer":"no answer","reason":"muted"})");
}

using SocketClient = testsupport::LineClient;

// Follows a message all the way: a line sent over the socket becomes an event, the client
// registered here decides on it, and the decision comes back as the answer line on the same
// connection.
TEST(Injection, ServesLinesOverAPrivateSocket) {
  char tmpl[] = "/tmp/es-inj-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/sim.sock";
  EsInjectionServer server;
  std::string error;
  ASSERT_TRUE(server.Start(path, &error)) << error;
  struct stat st{};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  // On Linux, connecting to a Unix socket needs write permission on its file, so 0600 keeps out
  // other users except root.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());

  es_client_t* client = nullptr;
  ASSERT_EQ(es_new_client(&client,
                          [](es_client_t* c, const es_message_t* m) {
                            // Seven bytes is the length of /secret, so /secret/k matches and gets
                            // flags 0, while /tmp/ok gets back the 3 it asked for.
                            const bool secret = std::strncmp(m->event.open.file->path.data, "/secret", 7) == 0;
                            es_respond_flags_result(c, m, secret ? 0 : static_cast<uint32_t>(m->event.open.fflag), false);
                          }),
            ES_NEW_CLIENT_RESULT_SUCCESS);
  // This is the only type subscribed to, so the type 8 line further down is answered with "not
  // subscribed".
  const es_event_type_t open_type = ES_EVENT_TYPE_AUTH_OPEN;
  ASSERT_EQ(es_subscribe(client, &open_type, 1), ES_RETURN_SUCCESS);

  SocketClient conn(path);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(conn.Ask(R"({"type":1,"fflag":3,"process":{"pid":5,"pidversion":1,"exe":"/x"},"file":"/tmp/ok"})"),
            R"({"answer":"flags","flags":3,"cache":false,"from_cache":false})");
  EXPECT_EQ(conn.Ask(R"({"type":1,"fflag":3,"process":{"pid":5,"pidversion":1,"exe":"/x"},"file":"/secret/k"})"),
            R"({"answer":"flags","flags":0,"cache":false,"from_cache":false})");
  EXPECT_EQ(conn.Ask(R"({"type":8,"process":{"pid":5,"pidversion":1,"exe":"/x"},"file":"/tmp/ok"})"),
            R"({"answer":"no answer","reason":"not subscribed"})");
  // A bad line gets an error answer but does not end the connection: the next request goes over
  // the same one.
  EXPECT_EQ(conn.Ask("oops"), R"({"error":"not a JSON object"})");
  EXPECT_EQ(conn.Ask(R"({"control":"new_client_result","value":4})"), R"({"ok":true})");
  // The server runs in this process, so the effect of the control line can be read straight from
  // the simulator instance they share.
  EXPECT_EQ(EsSimulator::Instance().NewClientResult(), 4u);
  const std::string stats = conn.Ask(R"({"control":"stats"})");
  // The count of one holds only if no earlier test in this process left a client registered.
  EXPECT_NE(stats.find(R"("clients":1)"), std::string::npos) << stats;
  EXPECT_NE(stats.find(R"("subscriptions":[1])"), std::string::npos) << stats;
  {
    // The overlong line goes over a second connection, so conn is not involved in whatever the
    // server does with this one.
    SocketClient flood(path);
    ASSERT_TRUE(flood.ok());
    EXPECT_EQ(flood.Ask(std::string(70000, 'x')), R"({"error":"line too long"})");
  }
  es_delete_client(client);
  server.Stop();
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  // rmdir removes only an empty folder, so it depends on Stop having removed the socket file.
  rmdir(tmpl);
}

// Only root or the daemon's own user may inject, and at most eight at once;
// others are told why and closed.
TEST(Injection, RefusesOtherUsersAndAnyNinthConnection) {
  char tmpl[] = "/tmp/es-inj-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/sim.sock";
  EsInjectionServer server;
  std::string error;
  ASSERT_TRUE(server.Start(path, &error)) << error;
  const std::string stats = R"({"control":"stats"})";

  std::vector<std::unique_ptr<SocketClient>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<SocketClient>(path));
    ASSERT_TRUE(held.back()->ok());
  }
  // Connecting can succeed while the server has yet to accept, so an answer on the last connection
  // is what shows that it is really being served before the ninth one tries.
  EXPECT_NE(held[7]->Ask(stats).find("\"clients\""), std::string::npos);  // the eighth is served
  EXPECT_EQ(testsupport::ExchangeOverUnixSocket(path, stats + "\n"), "{\"error\":\"busy\"}\n");
  held.clear();
  // The workers end with their connections; then there is room again.
  EXPECT_TRUE(testsupport::PollUntil(
      [&] { return testsupport::ExchangeOverUnixSocket(path, stats + "\n").find("\"clients\"") != std::string::npos; },
      std::chrono::seconds(10)));

  if (geteuid() == 0) {  // another user needs root to become one
    // mkdtemp makes the folder with mode 0700, so without this the other user could not even reach
    // the socket.
    ASSERT_EQ(chmod(tmpl, 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // past the file mode: the peer check itself refuses
    int out[2];  // a socket pair: the reading helper receives from sockets
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
    // Only the calling thread is copied by fork, so the server goes on running in the parent and
    // the child acts purely as a client.
    const pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      // The group has to change first: once setuid has given up root, setgid to another group
      // would be refused.
      if (setgid(4343) != 0 || setuid(4343) != 0) _exit(1);
      const std::string reply = testsupport::ExchangeOverUnixSocket(path, stats + "\n");
      testsupport::WriteAllFd(out[1], reply);
      // _exit ends the child without running the exit handlers or flushing the output buffers it
      // copied from the test process.
      _exit(0);
    }
    // The parent gives up its copy of the child's end; while that stayed open, the read below
    // would not see the end of the stream when the child exits.
    close(out[1]);
    const std::string reply = testsupport::ReadToEnd(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(reply, "{\"error\":\"not permitted\"}\n") << "child status " << status;
  }
  server.Stop();
  rmdir(tmpl);
}

TEST(Injection, RefusesToReplaceANonSocket) {
  char tmpl[] = "/tmp/es-inj-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/file";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fclose(f);
  EsInjectionServer server;
  std::string error;
  EXPECT_FALSE(server.Start(path, &error));
  EXPECT_NE(error.find("refusing to replace a non-socket"), std::string::npos) << error;
  // The refused Start leaves the file in place, so the test removes it before rmdir, which needs
  // an empty folder.
  unlink(path.c_str());
  rmdir(tmpl);
}

}  // namespace
}  // namespace vantorell::mac
