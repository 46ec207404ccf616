// The rule library records, read tolerantly from the daemon's replies, and
// the client: how each reply shape is classified, the request members each
// verb sends, request ids, and job polling on a scripted clock.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <stdexcept>

#include "VantorellMenu/CtlClient/RuleLibraryClient.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {
namespace {

// Parses the text first and hands the reader a document, so these tests cover the reader's
// judgement of JSON values. An empty result means the whole reply was refused, not that single
// members were bad.
std::optional<RuleLibraryState> State(const char* text) { return RuleLibraryState::read(ParseJsonDocument(text)); }

TEST(RuleLibraryRecords, StateReadsToleratingEveryDefectButTheMode) {
  // The smallest reply that reads: nothing but a mode. It is compared below with a
  // default-constructed state whose mode alone is set, so a field that took some other value for
  // an absent member would fail here.
  auto bare = State(R"({"ok":true,"mode":"ignore"})");
  ASSERT_TRUE(bare);
  RuleLibraryState ignoring;
  ignoring.mode = RuleLibraryMode::ignore;
  EXPECT_EQ(*bare, ignoring);
  // The mode is the one member that sinks the reply: an unknown word, a null and a root that is
  // not an object all give no state at all, where other bad members only lose themselves.
  EXPECT_FALSE(State(R"({"ok":true,"mode":"sometimes"})"));
  EXPECT_FALSE(State(R"({"ok":true,"mode":null})"));
  EXPECT_FALSE(State(R"([1])"));
  // A state the daemon can't read has no mode, whatever else the reply holds.
  for (const char* text : {R"({"ok":true,"state_unreadable":true,"state_error":"cut short"})",
                           R"({"ok":true,"state_unreadable":true,"state_error":"cut short","mode":"ignore"})"}) {
    auto unreadable = State(text);
    ASSERT_TRUE(unreadable) << text;
    // This asserts that the optional is empty, not that the mode is some false value. A reader
    // that fell back to ignore for a missing mode would fail on the first text, one that trusted
    // the member on the second.
    EXPECT_FALSE(unreadable->mode) << text;
    EXPECT_EQ(unreadable->unreadable, "cut short") << text;
  }
  // A state that did read carries no error text, so the presence of this field is enough to tell
  // the two kinds apart.
  EXPECT_FALSE(bare->unreadable);

  // Five group entries with two fit to keep: the bare number, the entry without a key and the
  // entry with an unknown list are dropped, while cloud and net stay in their order. The defects
  // inside cloud cost it only the members concerned.
  auto state = State(R"({"mode":"add_off","fetched_at":"2025-03-05T14:07:00Z","groups":[
      {"key":"cloud","list":"file_rules","label":7,"rule_count":"3","added":1,
       "edited":[{"id":"r1"},"text",{"id":"r2","action":"deny","target":"/x"}]},
      5, {"list":"file_rules"}, {"key":"odd","list":"other_rules"},
      {"key":"net","label":"Net","list":"network_rules","rule_count":2,"added":true,"differs":true,"missing":1,
       "edited":null}],
      "unseen_added":["A",3,null,"B"],"busy":true,"job":{"request_id":"00000000000000aa","state":"later"}})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->mode, RuleLibraryMode::addOff);
  EXPECT_EQ(state->fetchedAt, "2025-03-05T14:07:00Z");
  // Fatal on purpose of the indexing below: groups[0] and groups[1] would read past the end if an
  // entry too many had been dropped.
  ASSERT_EQ(state->groups.size(), 2u);
  const RuleLibraryGroup& cloud = state->groups[0];
  EXPECT_EQ(cloud.label, "cloud");  // a label that is not text takes the key
  // The count arrives as the text "3" and is not converted, so the field keeps its 0. In the same
  // way the number 1 sent for added does not count as true.
  EXPECT_EQ(cloud.ruleCount, 0);
  EXPECT_FALSE(cloud.added);
  // Of the three entries the bare text is dropped. The one holding only an id is kept with an
  // empty action and target, so a missing detail does not hide that the rule was edited.
  EXPECT_EQ(cloud.edited, (std::vector<RuleLibraryEditedRule>{{"r1", "", ""}, {"r2", "deny", "/x"}}));
  EXPECT_EQ(state->groups[1].list, RuleLibraryList::networkRules);
  EXPECT_TRUE(state->groups[1].differs);
  EXPECT_EQ(state->groups[1].missing, 1);
  // A null list reads as no edited rules and leaves the rest of the group, such as differs and
  // missing, as sent.
  EXPECT_TRUE(state->groups[1].edited.empty());
  // The 3 and the null are skipped and the two texts close up in their order; one bad entry does
  // not empty the list.
  EXPECT_EQ(state->unseenAdded, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(state->busy);
  EXPECT_FALSE(state->job);  // an unreadable job leaves the rest intact

  auto running = State(R"({"mode":"add_on","job":{"request_id":"00000000000000aa","state":"running"}})");
  // The state is tested before its job, because reading job through an empty state would be
  // undefined. Both must hold before the dereference below.
  ASSERT_TRUE(running && running->job);
  // A running job has no outcome yet, so the last two fields must be empty rather than read as a
  // failure.
  EXPECT_EQ(*running->job, (RuleLibraryJob{"00000000000000aa", RuleLibraryJob::State::running, {}, {}}));
}

TEST(RuleLibraryRecords, ResetPreviewIsStrictAndDropsSlotMarkers) {
  // One complete rule, put into the reply twice with the same id. Both copies must come through,
  // since the expected size is 2: the preview does not merge duplicates.
  const char* rule = R"({"id":"ck","path":"/a/**","operation":"any","action":"deny","no_event":false,"enabled":true})";
  auto preview = RuleLibraryResetPreview::read(ParseJsonDocument(
      std::string(R"({"ok":true,"version":7,"list":"file_rules","rules":[{"_personal_slot":true},)") + rule + "," +
      rule + "]}"));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->version, 7);
  // The array holds three entries, one of them a marker. The marker yields no rule, so two rules
  // remain, and this flag is the only trace that something was left out.
  EXPECT_TRUE(preview->hadSlotMarkers);
  // The reply's list member picks which alternative the rules are held in. It is checked first
  // because std::get throws on the wrong alternative.
  ASSERT_TRUE(std::holds_alternative<std::vector<FileRule>>(preview->rules));
  EXPECT_EQ(std::get<std::vector<FileRule>>(preview->rules).size(), 2u);

  auto empty = RuleLibraryResetPreview::read(ParseJsonDocument(R"({"version":1,"list":"process_rules","rules":[]})"));
  ASSERT_TRUE(empty);
  // Variants compare by alternative as well as by content, so an empty vector of file rules would
  // not pass: an empty preview still has to know its list.
  EXPECT_EQ(empty->rules, RuleLibraryRules(std::vector<ProcessRule>{}));
  EXPECT_FALSE(empty->hadSlotMarkers);
  // Refused in turn: no version, an unknown list, no rules, and an entry whose marker is false.
  // That last one is not dropped as a marker and is no readable rule either, so it takes the whole
  // preview with it.
  for (const char* bad : {R"({"list":"file_rules","rules":[]})", R"({"version":1,"list":"x","rules":[]})",
                          R"({"version":1,"list":"file_rules"})",
                          R"({"version":1,"list":"file_rules","rules":[{"_personal_slot":false}]})"}) {
    EXPECT_FALSE(RuleLibraryResetPreview::read(ParseJsonDocument(bad))) << bad;
  }
}

// Answers each request with the next scripted reply (the last one repeats);
// "throw" stands for a transport failure.
class ScriptedSender : public CtlSending {
 public:
  // The script must hold at least one reply, because send reads the front without checking for an
  // empty queue.
  explicit ScriptedSender(std::deque<std::string> replies) : replies_(std::move(replies)) {}
  std::string send(const CtlRequest& request) override {
    // Recorded before the reply is looked at, so a request that ends in a throw is still counted.
    // The polling test relies on this when it expects 61 requests from a sender that throws on all
    // of them.
    sent.push_back(request.encode());
    std::string reply = replies_.front();
    // The last reply is never popped, which keeps front() valid however often the client asks.
    // Popping comes before the throw, so a scripted failure followed by other replies is used up
    // like them.
    if (replies_.size() > 1) replies_.pop_front();
    if (reply == "throw") throw std::runtime_error("connection refused");
    return reply;
  }
  std::vector<std::string> sent;

 private:
  std::deque<std::string> replies_;
};

using WriteResult = RuleLibraryResult<std::string>;

TEST(RuleLibraryClient, ClassifiesEveryReplyShape) {
  const std::string id = "00000000000000aa";
  // Only a reply with ok and accepted both true is a success; its id is the reply's own (…bb) or,
  // without one, the id sent (…aa). An authentication code gives authRefused, with the error text
  // or else the code itself. Other codes give noResult, even beside accepted: true. A plain
  // refusal needs ok to be false and an error to be there; an error without ok, or ok: false
  // without an error, says too little and stays noResult.
  const std::pair<const char*, WriteResult> cases[] = {
      {"throw", WriteResult::noResult()},
      {"", WriteResult::noResult()},
      {"[1]", WriteResult::noResult()},
      {R"({"ok":true,"accepted":true,"request_id":"00000000000000bb"})", WriteResult::ok("00000000000000bb")},
      {R"({"ok":true,"accepted":true})", WriteResult::ok(id)},
      {R"({"ok":true,"accepted":false})", WriteResult::noResult()},
      {R"({"ok":true})", WriteResult::noResult()},
      {R"({"ok":false,"code":"E_AUTH_FAILED","error":"auth_ref validation failed: x"})",
       WriteResult::authRefused("auth_ref validation failed: x")},
      {R"({"ok":false,"code":"E_AUTH_REQUIRED"})", WriteResult::authRefused("E_AUTH_REQUIRED")},
      {R"({"ok":false,"code":"E_BAD_REQUEST","error":"invalid JSON"})", WriteResult::noResult()},
      {R"({"ok":true,"accepted":true,"code":"E_BUSY"})", WriteResult::noResult()},
      {R"({"error":"not available"})", WriteResult::noResult()},
      {R"({"ok":false,"error":"busy"})", WriteResult::refused("busy", "")},
      {R"({"ok":false,"error":"no_catalog","detail":"Get the latest rules first."})",
       WriteResult::refused("no_catalog", "Get the latest rules first.")},
      {R"({"ok":false})", WriteResult::noResult()},
  };
  for (const auto& [reply, expected] : cases) {
    // A fresh sender and client for each row, with a single reply in the script, so no row can be
    // answered by its neighbour's reply.
    auto sender = std::make_shared<ScriptedSender>(std::deque<std::string>{reply});
    EXPECT_EQ(RuleLibraryClient(sender).add("cloud", id, "AUTH"), expected) << reply;
  }
}

TEST(RuleLibraryClient, SendsEachVerbWithItsMembers) {
  // One reply serves all the calls. It has a mode, which the state read needs, but no accepted
  // member, so the results of the write verbs are left unchecked and only the requests they sent
  // are compared.
  auto sender = std::make_shared<ScriptedSender>(std::deque<std::string>{R"({"ok":true,"mode":"add_on"})"});
  RuleLibraryClient client(sender);
  const std::string id = "0123456789abcdef";
  EXPECT_TRUE(client.get().value());
  client.get(id);
  client.fetch(id, "AUTH");
  client.add("cloud", id, "AUTH");
  // The two removals differ only in the flag. False sends no include_edited member at all, and
  // true adds it, as the expected texts below show.
  client.remove("cloud", false, id, "AUTH");
  client.remove("cloud", true, id, "AUTH");
  client.setMode(RuleLibraryMode::addOff, id, "AUTH");
  client.resetPreview("cloud");
  EXPECT_TRUE(client.ackNotice());
  // Builds the expected text of a write. The comparison is on exact text, so member order counts:
  // cmd first, then the rest alphabetically. The own part must therefore sort between auth_ref and
  // request_id and end with its own comma, or be empty as for the fetch.
  auto write = [](const std::string& verb, const std::string& own) {
    return R"({"cmd":")" + verb + R"(","auth_ref":"AUTH",)" + own + R"("request_id":"0123456789abcdef","user_authenticated":true})";
  };
  // The two reads, the reset preview and the notice acknowledgement go out without auth_ref and
  // user_authenticated; only the verbs built by write carry them.
  EXPECT_EQ(sender->sent, (std::vector<std::string>{
                              R"({"cmd":"rule_library_get"})",
                              R"({"cmd":"rule_library_get","request_id":"0123456789abcdef"})",
                              write("rule_library_fetch", ""),
                              write("rule_library_add", R"("group":"cloud",)"),
                              write("rule_library_remove", R"("group":"cloud",)"),
                              write("rule_library_remove", R"("group":"cloud","include_edited":true,)"),
                              write("rule_library_set_mode", R"("mode":"add_off",)"),
                              R"({"cmd":"rule_library_reset_preview","group":"cloud"})",
                              R"({"cmd":"rule_library_ack_notice"})",
                          }));
  // An error reply without an ok member must not pass for an acknowledgement.
  auto unavailable = std::make_shared<ScriptedSender>(std::deque<std::string>{R"({"error":"not available"})"});
  EXPECT_FALSE(RuleLibraryClient(unavailable).ackNotice());
}

TEST(RuleLibraryClient, RequestIdsAreSixteenLowerCaseHexDigits) {
  // 31 is 1f in hexadecimal, padded with fourteen zeros to sixteen digits. The largest 64-bit
  // value below fills all sixteen with no padding, so the width never changes.
  EXPECT_EQ(RuleLibraryClient::requestIdFor(31), "000000000000001f");
  EXPECT_EQ(RuleLibraryClient::requestIdFor(UINT64_MAX), "ffffffffffffffff");
  EXPECT_EQ(RuleLibraryClient::requestIdFor(0xABCDEF), "0000000000abcdef");
  for (int i = 0; i < 32; ++i) {
    const std::string id = RuleLibraryClient::newRequestId();
    // Finding no character outside the set also holds for an empty string, which is why the length
    // is checked next.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id.size(), 16u);
  }
  EXPECT_NE(RuleLibraryClient::newRequestId(), RuleLibraryClient::newRequestId());
}

// A clock that only the poll's waits move.
struct ScriptedClock {
  // Seconds, starting well away from zero, so a poll that took its deadline as an absolute time
  // instead of counting from its first reading would give the wrong number of waits.
  double now = 1000.0;
  int waits = 0;
  // Both functions capture this clock by address, so it has to outlive the client that is given
  // them; in the tests below it is declared before the client is made.
  RuleLibraryClient::Timing timing() {
    RuleLibraryClient::Timing t;
    t.now = [this] { return now; };
    t.sleep = [this](uint64_t nanos, const CancellationToken&) {
      ++waits;
      // The wait is given in nanoseconds and the clock runs in seconds: 500000000 moves it by 0.5.
      // No real time passes.
      now += static_cast<double>(nanos) / 1e9;
    };
    return t;
  }
};

// Wraps a job in a full state reply. The mode is needed: without one the state reader refuses the
// reply and the job would never be seen.
std::string JobReply(const std::string& job) { return R"({"ok":true,"mode":"add_on","busy":true,"job":)" + job + "}"; }

TEST(RuleLibraryClient, PollsAJobToItsEndOrItsDeadline) {
  const std::string id = "00000000000000aa";
  const std::string running = JobReply(R"({"request_id":"00000000000000aa","state":"running"})");
  {
    ScriptedClock clock;
    // Two running replies and then the end, which gives three requests with a wait between
    // neighbours, hence 2 waits below.
    auto sender = std::make_shared<ScriptedSender>(std::deque<std::string>{
        running, running, JobReply(R"({"request_id":"00000000000000aa","state":"done","ok":false,"reason":"busy"})")});
    RuleLibraryJob job = RuleLibraryClient(sender, clock.timing()).pollJob(id);
    // Done means finished, not successful: the false and its reason are passed on as the daemon
    // gave them, and the poll stops all the same.
    EXPECT_EQ(job, (RuleLibraryJob{id, RuleLibraryJob::State::done, false, "busy"}));
    EXPECT_EQ(clock.waits, 2);
    EXPECT_EQ(sender->sent.size(), 3u);
  }
  {
    // Never finishes, or never answers: the unknown job once the next wait
    // would pass the 30 s deadline.
    for (const char* reply : {"throw", running.c_str()}) {
      ScriptedClock clock;
      auto sender = std::make_shared<ScriptedSender>(std::deque<std::string>{reply});
      EXPECT_EQ(RuleLibraryClient(sender, clock.timing()).pollJob(id), RuleLibraryJob::unknown(id));
      // Sixty waits fill the 30 s, so one wait is 0.5 s. There is one request before the first
      // wait and one after each wait, 61 in all; a further wait would end at 30.5 s. The wait that
      // ends exactly on the deadline is still made.
      EXPECT_EQ(clock.waits, 60) << reply;
      EXPECT_EQ(sender->sent.size(), 61u);
    }
  }
  {
    // The state reads well but names no job. There is nothing to wait for, so the answer is the
    // unknown job at once, unlike a failed request, which is tried again until the deadline.
    ScriptedClock clock;
    auto sender = std::make_shared<ScriptedSender>(std::deque<std::string>{R"({"ok":true,"mode":"add_on"})"});
    EXPECT_EQ(RuleLibraryClient(sender, clock.timing()).pollJob(id), RuleLibraryJob::unknown(id));
    EXPECT_EQ(clock.waits, 0);
  }
  {
    CancellationToken cancel;
    ScriptedClock clock;
    auto timing = clock.timing();
    // Replaces the clock's wait with one that cancels and moves no time. The poll has to look at
    // the token after waiting: a single request shows it did not ask again.
    timing.sleep = [&](uint64_t, const CancellationToken&) { cancel.cancel(); };
    auto sender = std::make_shared<ScriptedSender>(std::deque<std::string>{running});
    EXPECT_EQ(RuleLibraryClient(sender, timing).pollJob(id, cancel), RuleLibraryJob::unknown(id));
    EXPECT_EQ(sender->sent.size(), 1u);
  }
}

// The poll's deadline must not move with the wall clock: its default clock is
// the steady one.
TEST(RuleLibraryClient, DefaultPollClockIsTheSteadyClock) {
  // The steady clock's epoch is its own, so both readings are taken as seconds since it and
  // compared. The 5 s leave room for a slow machine between the two readings.
  const double steady = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(RuleLibraryClient::Timing().now(), steady, 5.0);
}

}  // namespace
}  // namespace vantorell::menu
