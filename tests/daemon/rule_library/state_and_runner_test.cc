/*
 * Checks how the rule library's state is written to JSON and read back, and how a job runner
 * accepts, runs and ends background jobs. The state tests fill a State through helpers such as
 * PushResult and NoteUnseenAdded, serialize it, parse the text again and compare texts, so equal
 * text stands for equal state. The runner tests submit lambdas that run on a worker thread. A
 * promise or a Gate carries signals between that thread and the test, and since the lambdas hold
 * these locals by reference, the locals must outlive the job.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/rule_library/job_runner.h"
#include "daemon/rule_library/rule_library_state.h"
#include "shared/json/capped_text.h"
#include "shared/protocol/ctl_listing.h"

namespace {

using namespace vantorell::rule_library;
using namespace std::chrono_literals;

TEST(RuleLibraryState, RoundTripsAndRefusesWhatIsNotOurs) {
  State empty;
  // The exact text pins the key order and shows that empty fields are still written. unseen_cut is
  // different: it appears only once it is set.
  EXPECT_EQ(SerializeState(empty),
            R"({"mode":"add_on","fetched_at":"","catalog_raw":"","processed":[],"recent_results":[],"unseen_added":[]})");
  State state;
  state.mode = Mode::kIgnore;
  // A quote, a backslash, a newline and the byte 0xff, which is not valid UTF-8, must all come
  // back unchanged.
  state.catalog_raw = "{\"a\":\"q\\\"\"}\n\\ \xff";
  state.processed = {"b", "a"};
  state.unseen_added = {"L"};
  // Twenty go in and 16 stay, oldest dropped first: id0 to id3 are gone and id4 is at the front.
  for (int i = 0; i < 20; ++i) PushResult(state, {"id" + std::to_string(i), "fetch", i % 2 == 0, "r", "t"});
  ASSERT_EQ(state.recent_results.size(), 16u);
  EXPECT_EQ(state.recent_results.front().request_id, "id4");
  State read;
  std::string error;
  ASSERT_TRUE(ParseState(SerializeState(state), read, error)) << error;
  EXPECT_EQ(read.catalog_raw, state.catalog_raw);
  EXPECT_EQ(read.mode, Mode::kIgnore);
  EXPECT_EQ(SerializeState(read), SerializeState(state));
  // 19 is odd, so this result was pushed with ok false.
  EXPECT_EQ(FindResult(read, "id19")->ok, false);
  EXPECT_FALSE(FindResult(read, ""));

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"nope", "rule library state is not valid JSON"},
      {"[]", "rule library state must be an object"},
      {R"({"mode":"Add_on"})", "'mode' must be add_on, add_off or ignore"},
      {R"({"fetched_at":1})", "'fetched_at' must be a string"},
      {R"({"processed":[1]})", "'processed' must hold strings"},
      {R"({"recent_results":[1]})", "'recent_results' must hold objects"},
      {R"({"recent_results":[{"ok":1}]})", "'ok' must be a boolean"},
      {R"({"unseen_added":{}})", "'unseen_added' must be an array"},
      {R"({"unseen_cut":1})", "'unseen_cut' must be a boolean"},
  };
  for (const Case& c : cases) {
    // Starts from a filled state, so a parse that stored some keys before it failed would show in
    // the comparison below.
    State untouched = state;
    EXPECT_FALSE(ParseState(c.text, untouched, error)) << c.text;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(SerializeState(untouched), SerializeState(state));
  }
  // A reason an older build stored whole is read cut to the listed-text
  // limit, as a job's reason is kept now.
  const std::string whole(120000, 'r');
  ASSERT_TRUE(ParseState(R"({"recent_results":[{"reason":")" + whole + R"("}]})", read, error)) << error;
  EXPECT_EQ(read.recent_results.at(0).reason,
            vantorell::json::CutText(whole, orvane::protocol::kMaxListedTextBytes, orvane::protocol::kCutMarker));
  // Repeated entries collapse to one, an unknown key is ignored and an empty result object gets
  // empty strings and false. The long reason from the parse before is gone, so a parse replaces
  // the old content and does not add to it.
  ASSERT_TRUE(ParseState(R"({"processed":["x","x"],"other":1,"recent_results":[{}]})", read, error));
  EXPECT_EQ(SerializeState(read),
            R"({"mode":"add_on","fetched_at":"","catalog_raw":"","processed":["x"],"recent_results":[{"request_id":"","action":"","ok":false,"reason":"","at":""}],"unseen_added":[]})");
}

// The unseen labels keep the newest kMaxUnseenAdded, however they arrive: one
// by one from the jobs or from a file written before the list was bounded.
TEST(RuleLibraryState, KeepsTheNewestUnseenLabelsAndSaysOlderWereDropped) {
  // Five over the bound, so L0 to L4 fall out and L5 is the oldest label kept.
  const size_t over = kMaxUnseenAdded + 5;
  State noted;
  std::string file = R"({"unseen_added":[)";
  for (size_t i = 0; i < over; ++i) {
    NoteUnseenAdded(noted, "L" + std::to_string(i));
    NoteUnseenAdded(noted, "L" + std::to_string(i));  // once only
    file += (i ? ",\"L" : "\"L") + std::to_string(i) + "\"";
  }
  file += "]}";
  State loaded;
  std::string error;
  ASSERT_TRUE(ParseState(file, loaded, error)) << error;
  for (const State* state : {&noted, &loaded}) {
    ASSERT_EQ(state->unseen_added.size(), kMaxUnseenAdded);
    EXPECT_EQ(state->unseen_added.front(), "L5");
    EXPECT_EQ(state->unseen_added.back(), "L" + std::to_string(over - 1));
    EXPECT_TRUE(state->unseen_cut);
  }
  // The flag survives a restart and goes once the user has seen the notice.
  const std::string saved = SerializeState(noted);
  EXPECT_TRUE(saved.ends_with(R"(],"unseen_cut":true})")) << saved;
  State reread;
  ASSERT_TRUE(ParseState(saved, reread, error)) << error;
  EXPECT_EQ(SerializeState(reread), saved);
  // Clearing drops the flag with the labels, so the text ends at the empty array again.
  ClearUnseenAdded(reread);
  EXPECT_TRUE(SerializeState(reread).ends_with(R"("unseen_added":[]})"));
}

// A gate a job waits at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu. It remembers an Open that comes before Wait, which a notify alone would lose.
  bool open = false;
  void Open() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return open; });
  }
};

TEST(JobRunner, OneJobAtATimeAndDuplicatesRefused) {
  bool asked = false;
  // Submit asks this callback whether an id has already finished; true makes it answer kDuplicate.
  JobRunner runner([&asked](const std::string& id) {
    asked = true;
    return id == "finished";
  });
  Gate gate;
  std::promise<ResultEntry> done;
  ASSERT_EQ(runner.Submit("one", "fetch",
                          [&gate](const std::atomic<bool>&) {
                            gate.Wait();
                            ResultEntry entry;
                            entry.ok = true;
                            // The runner puts the id given to Submit over this one, and fills in
                            // the action the job leaves empty.
                            entry.request_id = "overwritten";
                            return entry;
                          },
                          [&done](const ResultEntry& entry) { done.set_value(entry); }),
            SubmitResult::kAccepted);
  EXPECT_TRUE(runner.Busy());
  EXPECT_TRUE(runner.IsRunning("one"));
  // Cleared because the accepted Submit may have asked. While a job runs, both refusals must come
  // from the runner's own slot, without the callback. The null functions do no harm, as a refused
  // job is not run.
  asked = false;
  EXPECT_EQ(runner.Submit("one", "fetch", nullptr, nullptr), SubmitResult::kDuplicate);
  EXPECT_EQ(runner.Submit("two", "fetch", nullptr, nullptr), SubmitResult::kBusy);
  EXPECT_FALSE(asked);
  gate.Open();
  ResultEntry entry = done.get_future().get();
  EXPECT_EQ(entry.request_id, "one");
  EXPECT_EQ(entry.action, "fetch");
  EXPECT_TRUE(entry.ok);
  // The result is handed over before the worker frees the slot.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runner.Busy() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The slot must be free before the next Submit: a busy runner answered kBusy to "two" without
  // asking the callback.
  ASSERT_FALSE(runner.Busy());
  EXPECT_EQ(runner.Submit("finished", "add", nullptr, nullptr), SubmitResult::kDuplicate);
  runner.Shutdown();
  EXPECT_EQ(runner.Submit("three", "add", nullptr, nullptr), SubmitResult::kShuttingDown);
}

TEST(JobRunner, ShutdownCancelsTheRunningJob) {
  auto runner = std::make_unique<JobRunner>(nullptr);
  std::promise<void> started;
  std::promise<ResultEntry> done;
  runner->Submit("one", "fetch",
                 [&started](const std::atomic<bool>& cancel) {
                   // Makes sure that Shutdown meets a job that is already running, not one still
                   // waiting to start.
                   started.set_value();
                   while (!cancel.load()) std::this_thread::sleep_for(1ms);
                   ResultEntry entry;
                   entry.reason = "cancelled";
                   return entry;
                 },
                 [&done](const ResultEntry& entry) { done.set_value(entry); });
  started.get_future().wait();
  runner->Shutdown();
  auto result = done.get_future();
  // A wait of zero: the completion must already have run when Shutdown returns, so Shutdown has to
  // wait for the job.
  ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(result.get().reason, "cancelled");
}

// Ending the runner from a job's completion on its own worker must neither
// deadlock (joining itself) nor end the process (destroying a joinable
// thread).
TEST(JobRunner, CanBeDestroyedFromItsOwnWorker) {
  auto* runner = new JobRunner(nullptr);
  std::promise<void> destroyed;
  ASSERT_EQ(runner->Submit("one", "fetch", [](const std::atomic<bool>&) { return ResultEntry{}; },
                           [runner, &destroyed](const ResultEntry&) {
                             // Runs on the worker thread. The promise is set after the delete, so
                             // it is ready only if the destructor returned.
                             delete runner;
                             destroyed.set_value();
                           }),
            SubmitResult::kAccepted);
  auto future = destroyed.get_future();
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
}

}  // namespace
