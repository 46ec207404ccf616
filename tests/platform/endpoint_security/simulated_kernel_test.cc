// The simulated kernel: delivery on the client's serial queue, the
// one-answer rule, deadlines, muting, sequence numbers, the verdict cache
// and the selectable es_new_client result.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/endpoint_security/simulated_kernel.h"
#include "tests/platform/endpoint_security/clean_simulator.h"

namespace vantorell::mac {
namespace {

// A client whose handler the test scripts; deleted at the end.
class ScriptedClient {
 public:
  // The handler captures `this`, so the object must stay at one address while the client exists.
  // It is registered in the constructor body, after the members are initialized, so even an early
  // message finds `mu_` and the vectors ready. EXPECT is used because gtest's fatal assertions
  // cannot stand in a constructor.
  explicit ScriptedClient(std::function<void(es_client_t*, const es_message_t*)> fn) : fn_(std::move(fn)) {
    EXPECT_EQ(es_new_client(&client_, [this](es_client_t* c, const es_message_t* m) {
                {
                  // The lock covers only the bookkeeping and is released before `fn_` runs, so a
                  // scripted handler that blocks does not hold up `seqs()` or `threads()`.
                  std::lock_guard<std::mutex> lock(mu_);
                  threads_.insert(std::this_thread::get_id());
                  // Recorded before `fn_` can answer, so once Deliver returns with this client's
                  // answer the entry is already in the list.
                  seqs_.push_back({m->event_type, m->seq_num});
                }
                fn_(c, m);
              }),
              ES_NEW_CLIENT_RESULT_SUCCESS);
  }
  // The destructor body runs before the members are destroyed, so the client is deleted while the
  // mutex and lists its handler uses still exist.
  ~ScriptedClient() { es_delete_client(client_); }
  // A failed ASSERT returns from this method only; the calling test is marked failed but goes on.
  void Subscribe(std::vector<es_event_type_t> types) {
    ASSERT_EQ(es_subscribe(client_, types.data(), static_cast<uint32_t>(types.size())), ES_RETURN_SUCCESS);
  }
  es_client_t* get() const { return client_; }
  // Hands out a copy made under the lock, since the handler adds to the set from another thread.
  std::set<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_;
  }
  std::vector<std::pair<es_event_type_t, uint64_t>> seqs() {
    std::lock_guard<std::mutex> lock(mu_);
    return seqs_;
  }

 private:
  std::function<void(es_client_t*, const es_message_t*)> fn_;
  es_client_t* client_ = nullptr;
  // Guards `threads_` and `seqs_`, which the client's queue writes and the test thread reads.
  std::mutex mu_;
  std::set<std::thread::id> threads_;
  std::vector<std::pair<es_event_type_t, uint64_t>> seqs_;
};

// Builds the base message of most tests here. A test that needs another event type overwrites
// `type` afterwards and leaves the file and flags as they are.
EsMessageSpec Open(int32_t pid, uint32_t version, const std::string& path, int32_t fflag = 1) {
  EsMessageSpec s;
  s.type = ES_EVENT_TYPE_AUTH_OPEN;
  s.process.pid = pid;
  s.process.pidversion = version;
  s.process.exe = "/usr/bin/tool";
  s.file = EsFileSpec{path};
  s.fflag = fflag;
  return s;
}

// A message its source lost shows as the number its type skips in the
// next one, and only in that type.
TEST(SimulatedKernel, DeliversOnOneSerialQueueWithPerTypeSequenceNumbers) {
  // Echoes the requested flags, so an open with 3 must come back as 3, and leaves the notify
  // message unanswered. Caching is off, because a cached verdict would answer the repeated opens
  // without the handler and their sequence numbers would not be recorded.
  ScriptedClient client([](es_client_t* c, const es_message_t* m) {
    if (m->action_type == ES_ACTION_TYPE_AUTH)
      es_respond_flags_result(c, m, static_cast<uint32_t>(m->event.open.fflag), false);
  });
  client.Subscribe({ES_EVENT_TYPE_AUTH_OPEN, ES_EVENT_TYPE_NOTIFY_EXIT});
  EsSimulator& sim = EsSimulator::Instance();
  for (int i = 0; i < 3; ++i) {
    EsAnswer a = sim.Deliver(Open(100, 7, "/tmp/a", 3));
    EXPECT_EQ(a.kind, EsAnswer::Kind::kFlags);
    EXPECT_EQ(a.flags, 3u);
  }
  // Uses up number 0 of the exit type, so the exit delivered next carries 1. The opens are
  // untouched and run 0, 1, 2 and then 3.
  sim.Lose(ES_EVENT_TYPE_NOTIFY_EXIT);
  EsMessageSpec exit_msg;
  exit_msg.type = ES_EVENT_TYPE_NOTIFY_EXIT;
  exit_msg.action = ES_ACTION_TYPE_NOTIFY;
  exit_msg.process.pid = 100;
  EXPECT_EQ(sim.Deliver(exit_msg).reason, "notify");
  // Not subscribed: nobody sees it.
  EXPECT_EQ(sim.Deliver(Open(100, 7, "/tmp/a")).kind, EsAnswer::Kind::kFlags);
  EsMessageSpec unlink = Open(100, 7, "/tmp/a");
  unlink.type = ES_EVENT_TYPE_AUTH_UNLINK;
  EXPECT_EQ(sim.Deliver(unlink).reason, "not subscribed");

  // Three opens, one exit and one more open make five; the unlink never reached the client. No
  // wait for the exit is needed: the last open was answered after it on the same serial queue, so
  // the exit has been recorded by now.
  const auto seqs = client.seqs();
  ASSERT_EQ(seqs.size(), 5u);
  EXPECT_EQ(seqs[0], std::make_pair(ES_EVENT_TYPE_AUTH_OPEN, uint64_t{0}));
  EXPECT_EQ(seqs[2], std::make_pair(ES_EVENT_TYPE_AUTH_OPEN, uint64_t{2}));
  EXPECT_EQ(seqs[3], std::make_pair(ES_EVENT_TYPE_NOTIFY_EXIT, uint64_t{1}));
  EXPECT_EQ(seqs[4], std::make_pair(ES_EVENT_TYPE_AUTH_OPEN, uint64_t{3}));
  ASSERT_EQ(client.threads().size(), 1u);
  EXPECT_NE(*client.threads().begin(), std::this_thread::get_id());
}

TEST(SimulatedKernel, CountsDuplicateAnswersAndMissedDeadlines) {
  std::vector<std::string> diagnostics;
  std::mutex diag_mu;
  EsSimulator& sim = EsSimulator::Instance();
  // The sink holds references to two locals, so it has to be taken out again before the test ends.
  // It locks because the duplicate answer is given on the client's queue, not on the test thread.
  sim.SetDiagnosticSink([&](const std::string& s) {
    std::lock_guard<std::mutex> lock(diag_mu);
    diagnostics.push_back(s);
  });
  std::atomic<int> mode{0};  // 0 answer twice, 1 never answer
  // The second answer is given on the client's queue after Deliver has
  // returned with the first: the test waits for it.
  std::promise<es_respond_result_t> second_promise;
  // The promise and `mode` are declared before the client and so outlive it, as its handler refers
  // to both. `set_value` throws on a second call, so only one message may be delivered in mode 0.
  std::future<es_respond_result_t> second = second_promise.get_future();
  ScriptedClient client([&](es_client_t* c, const es_message_t* m) {
    if (mode.load() == 0) {
      es_respond_auth_result(c, m, ES_AUTH_RESULT_DENY, false);
      second_promise.set_value(es_respond_auth_result(c, m, ES_AUTH_RESULT_ALLOW, false));
    }
  });
  client.Subscribe({ES_EVENT_TYPE_AUTH_UNLINK});
  EsMessageSpec unlink = Open(200, 1, "/tmp/x");
  unlink.type = ES_EVENT_TYPE_AUTH_UNLINK;
  // The simulator is one shared instance, so its counters are compared as differences and earlier
  // counts do not matter.
  const EsSimulatorStats before = sim.Stats();

  EsAnswer a = sim.Deliver(unlink);
  EXPECT_EQ(a.kind, EsAnswer::Kind::kAuth);
  EXPECT_EQ(a.result, ES_AUTH_RESULT_DENY);  // the first answer holds
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(second.get(), ES_RESPOND_RESULT_ERR_DUPLICATE_RESPONSE);

  mode = 1;
  // 20 ms, so that the missed deadline costs the test almost no time.
  unlink.deadline_ns = 20'000'000;
  a = sim.Deliver(unlink);
  EXPECT_EQ(a.kind, EsAnswer::Kind::kNone);
  EXPECT_EQ(a.reason, "deadline missed");

  const EsSimulatorStats after = sim.Stats();
  EXPECT_EQ(after.duplicate_answers - before.duplicate_answers, 1u);
  EXPECT_EQ(after.missed_deadlines - before.missed_deadlines, 1u);
  sim.SetDiagnosticSink(nullptr);
  std::lock_guard<std::mutex> lock(diag_mu);
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_NE(diagnostics[0].find("duplicate answer"), std::string::npos);
  EXPECT_NE(diagnostics[1].find("deadline missed"), std::string::npos);
}

// The deadline a client sees is its message's mach_time plus the deadline:
// 15 s unless the message names its own. Shown from the message itself, so
// no test waits out 15 real seconds.
TEST(SimulatedKernel, AuthDeadlineIsFifteenSecondsUnlessTheMessageNamesOne) {
  std::atomic<uint64_t> seen_ns{0};
  ScriptedClient client([&](es_client_t* c, const es_message_t* m) {
    // Stored before answering, because the answer lets Deliver return and the test then reads the
    // value.
    seen_ns = m->deadline - m->mach_time;
    es_respond_auth_result(c, m, ES_AUTH_RESULT_ALLOW, false);
  });
  client.Subscribe({ES_EVENT_TYPE_AUTH_UNLINK});
  // A named deadline of 0 means none was named and gives 15,000,000,000 ns; 2,500,000,000 ns comes
  // back unchanged.
  for (const auto& [named_ns, expected_ns] :
       {std::pair<uint64_t, uint64_t>{0, 15'000'000'000ull}, {2'500'000'000ull, 2'500'000'000ull}}) {
    EsMessageSpec unlink = Open(205, 1, "/tmp/deadline");
    unlink.type = ES_EVENT_TYPE_AUTH_UNLINK;
    unlink.deadline_ns = named_ns;
    // Cleared for each round, so a message that never reached the handler cannot pass on the value
    // of the round before.
    seen_ns = 0;
    EXPECT_EQ(EsSimulator::Instance().Deliver(unlink).kind, EsAnswer::Kind::kAuth);
    EXPECT_EQ(seen_ns.load(), expected_ns) << "deadline_ns " << named_ns;
  }
}

// Three threads meet here: the sender waits in Deliver, the client's queue is held inside the
// handler, and the deleter removes the client meanwhile. Only then is the handler let go to
// answer.
TEST(SimulatedKernel, MessageInTheHandlerWhenTheClientIsDeletedKeepsItsAnswer) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  es_client_t* client = nullptr;
  // Made by hand instead of with ScriptedClient, whose destructor would delete the client a second
  // time.
  ASSERT_EQ(es_new_client(&client,
                          [&](es_client_t* c, const es_message_t* m) {
                            std::unique_lock<std::mutex> lock(mu);
                            entered = true;
                            cv.notify_all();
                            // Waiting gives up `mu`, so the test thread can take it to see
                            // `entered` and later to set `release`.
                            cv.wait(lock, [&] { return release; });
                            es_respond_auth_result(c, m, ES_AUTH_RESULT_DENY, false);
                          }),
            ES_NEW_CLIENT_RESULT_SUCCESS);
  es_event_type_t unlink_type = ES_EVENT_TYPE_AUTH_UNLINK;
  ASSERT_EQ(es_subscribe(client, &unlink_type, 1), ES_RETURN_SUCCESS);
  EsMessageSpec unlink = Open(210, 1, "/tmp/y");
  unlink.type = ES_EVENT_TYPE_AUTH_UNLINK;
  // The handler has to be released within these 3 s; after that the sender would get a missed
  // deadline instead of the DENY.
  unlink.deadline_ns = 3'000'000'000ull;
  EsAnswer answer;
  std::thread sender([&] { answer = EsSimulator::Instance().Deliver(unlink); });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return entered; }));
  }
  std::thread deleter([&] { EXPECT_EQ(es_delete_client(client), ES_RETURN_SUCCESS); });
  // The delete has begun once the client takes no new message (those
  // probes queued before are dropped by the delete, unhandled).
  EsMessageSpec probe = Open(211, 1, "/tmp/probe");
  probe.type = ES_EVENT_TYPE_AUTH_UNLINK;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Post returning 0 is the sign that no client takes the message any more. The time limit keeps
  // the test from hanging if that never comes.
  while (EsSimulator::Instance().Post(probe) != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    // Set under the mutex, so the change cannot fall between the handler's check of `release` and
    // its going to sleep, which would lose the wakeup.
    release = true;
  }
  cv.notify_all();
  deleter.join();
  // `answer` is written by the sender thread and may be read only after this join.
  sender.join();
  // The answer given while the client was being deleted reached the sender,
  // instead of it waiting out the deadline.
  EXPECT_EQ(answer.kind, EsAnswer::Kind::kAuth);
  EXPECT_EQ(answer.result, ES_AUTH_RESULT_DENY);
  EXPECT_TRUE(EsSimulator::Instance().Clients().empty());
}

TEST(SimulatedKernel, MutesByTokenAndPerEventType) {
  std::atomic<int> handled{0};
  ScriptedClient client([&](es_client_t* c, const es_message_t* m) {
    ++handled;
    es_respond_auth_result(c, m, ES_AUTH_RESULT_ALLOW, false);
  });
  client.Subscribe({ES_EVENT_TYPE_AUTH_OPEN, ES_EVENT_TYPE_AUTH_UNLINK});
  EsSimulator& sim = EsSimulator::Instance();
  // A token names a process by pid and pid version together. Process 300 is muted for every event
  // type, process 301 only for opens.
  const audit_token_t whole = MakeEsAuditToken(300, 3);
  const audit_token_t partial = MakeEsAuditToken(301, 3);
  ASSERT_EQ(es_mute_process(client.get(), &whole), ES_RETURN_SUCCESS);
  const es_event_type_t open_only[] = {ES_EVENT_TYPE_AUTH_OPEN};
  ASSERT_EQ(es_mute_process_events(client.get(), &partial, open_only, 1), ES_RETURN_SUCCESS);

  EXPECT_EQ(sim.Deliver(Open(300, 3, "/a")).reason, "muted");
  EXPECT_EQ(sim.Deliver(Open(301, 3, "/a")).reason, "muted");
  EsMessageSpec unlink = Open(301, 3, "/a");
  unlink.type = ES_EVENT_TYPE_AUTH_UNLINK;
  EXPECT_EQ(sim.Deliver(unlink).kind, EsAnswer::Kind::kAuth);
  // The same pid with another version (pid reuse) is a different process.
  EXPECT_EQ(sim.Deliver(Open(300, 4, "/a")).kind, EsAnswer::Kind::kAuth);
  // The two handled messages are the unlink of 301 and the open of 300 with version 4; the muted
  // opens never reached the handler.
  EXPECT_EQ(handled.load(), 2);
  EXPECT_TRUE(sim.IsMuted(client.get(), 301, 3, ES_EVENT_TYPE_AUTH_OPEN));
  EXPECT_FALSE(sim.IsMuted(client.get(), 301, 3, ES_EVENT_TYPE_AUTH_UNLINK));
}

TEST(SimulatedKernel, CachedVerdictsAnswerUntilTheCacheIsCleared) {
  std::atomic<int> handled{0};
  ScriptedClient client([&](es_client_t* c, const es_message_t* m) {
    ++handled;
    es_respond_flags_result(c, m, 1, /*cache=*/true);
  });
  client.Subscribe({ES_EVENT_TYPE_AUTH_OPEN});
  EsSimulator& sim = EsSimulator::Instance();
  EXPECT_FALSE(sim.Deliver(Open(400, 1, "/c")).from_cache);
  // The same process, version and path as before, so the stored verdict answers with its flags and
  // the handler count stays at 1.
  EsAnswer again = sim.Deliver(Open(400, 1, "/c"));
  EXPECT_TRUE(again.from_cache);
  EXPECT_EQ(again.flags, 1u);
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(es_clear_cache(client.get()), ES_CLEAR_CACHE_RESULT_SUCCESS);
  // With the cache cleared the same open goes to the handler again, which raises the count to 2.
  EXPECT_FALSE(sim.Deliver(Open(400, 1, "/c")).from_cache);
  EXPECT_EQ(handled.load(), 2);
  EXPECT_EQ(sim.CacheClears(client.get()), 1u);
}

TEST(SimulatedKernel, NewClientResultIsSelectable) {
  EsSimulator& sim = EsSimulator::Instance();
  for (uint32_t forced : {4u, 5u}) {
    sim.SetNewClientResult(forced);
    // Starts as a non-null dummy that is never dereferenced, so the null check below proves that a
    // failed call overwrites the pointer.
    es_client_t* c = reinterpret_cast<es_client_t*>(0x1);
    EXPECT_EQ(es_new_client(&c, [](es_client_t*, const es_message_t*) {}), forced);
    EXPECT_EQ(c, nullptr);
  }
  // 0 brings back the ordinary outcome. Without it the forced failure would stay in the shared
  // simulator and every later es_new_client would fail.
  sim.SetNewClientResult(0);
  es_client_t* c = nullptr;
  ASSERT_EQ(es_new_client(&c, [](es_client_t*, const es_message_t*) {}), ES_NEW_CLIENT_RESULT_SUCCESS);
  EXPECT_EQ(es_delete_client(c), ES_RETURN_SUCCESS);
  EXPECT_EQ(es_delete_client(c), ES_RETURN_ERROR);  // already gone
}

TEST(SimulatedKernel, ExecArgumentsAndAuditTokens) {
  EsMessageSpec s;
  s.type = ES_EVENT_TYPE_AUTH_EXEC;
  s.process.pid = 10;
  // The target is optional and must be given a value before its fields are set. It keeps pid 10,
  // as an exec does not change the pid, and gets its own version, 99.
  s.target = EsProcessSpec{};
  s.target->pid = 10;
  s.target->pidversion = 99;
  s.target->euid = 501;
  s.target->exe = "/bin/echo";
  s.args = {"echo", "", "x"};
  s.env = {"A=1"};
  OwnedEsMessage m(s);
  // `ev` refers into the message held by `m`, so `m` has to stay in scope as long as it is used.
  const es_event_exec_t& ev = m.get()->event.exec;
  ASSERT_EQ(es_exec_arg_count(&ev), 3u);
  // An empty argument still counts: it keeps its place at index 1 with length 0, and "x" stays at
  // index 2.
  EXPECT_EQ(es_exec_arg(&ev, 1).length, 0u);
  // Built with an explicit length, so the check does not rely on a terminating zero after the
  // argument.
  EXPECT_EQ(std::string(es_exec_arg(&ev, 2).data, 1), "x");
  // With three arguments index 3 is one past the end, which yields null data.
  EXPECT_EQ(es_exec_arg(&ev, 3).data, nullptr);
  EXPECT_EQ(es_exec_env_count(&ev), 1u);
  EXPECT_EQ(audit_token_to_pid(ev.target->audit_token), 10);
  EXPECT_EQ(audit_token_to_pidversion(ev.target->audit_token), 99);
  EXPECT_EQ(audit_token_to_euid(ev.target->audit_token), 501u);
  audit_token_t self{};
  ASSERT_EQ(task_self_audit_token(&self), 0);
  EXPECT_EQ(audit_token_to_pid(self), getpid());
  EXPECT_NE(audit_token_to_pidversion(self), 0);
}

}  // namespace
}  // namespace vantorell::mac
