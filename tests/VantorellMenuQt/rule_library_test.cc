// The rule library views: the texts as tables, the view model's jobs and
// the notice model against a FakeDaemon that answers by verb (with the
// poll's clock scripted), and the sheet's widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"
#include "VantorellMenu/ViewModels/RuleLibraryNoticeModel.h"
#include "VantorellMenu/ViewModels/RuleLibrarySheetLayout.h"
#include "VantorellMenu/ViewModels/RuleLibraryViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Modals/RuleLibrarySheet.h"
#include "VantorellMenu/Views/Popover/RuleLibraryNoticeBanner.h"
#include "support/DaemonScene.h"
#include "support/PolicyScene.h"
#include "support/ScriptedLAContext.h"

namespace vantorell::menu {
namespace {

using testing::FakeDaemon;
using testing::FakeDaemonScript;
using testing::PolicyScene;
using testing::WaitFor;

// Makes the label the same text as the key, so an expected message or title can be written from
// the key alone. The fields not set here keep the struct's defaults, and a test that needs a date
// or a rule count sets it afterwards.
RuleLibraryGroup Group(const std::string& key, RuleLibraryList list, bool added = false, bool differs = false) {
  RuleLibraryGroup g;
  g.key = key;
  g.label = key;
  g.list = list;
  g.added = added;
  g.differs = differs;
  return g;
}

TEST(RuleLibraryCopy, ReasonsAndJobNotes) {
  using V = RuleLibraryVerb;
  // The fallback for a reason the user could do nothing with: a missing reason, an empty one and
  // "duplicate_request" all end in this text.
  const std::string noResult = RuleLibraryCopy::kNoResult;
  const struct {
    std::optional<std::string> reason;
    std::optional<V> verb;
    std::string expected;
  } cases[] = {
      {std::nullopt, V::fetch, noResult},
      {"", std::nullopt, noResult},
      {"busy", V::add, "Another rule library action is still running."},
      {"duplicate_request", V::add, noResult},
      {"over_capacity", V::add, "Couldn't add Cloud: rule limit reached"},
      {"no_catalog", V::add, "No rules downloaded yet. Click Get latest rules first."},
      {"already_added", V::add, "Cloud is already added."},
      {"not_added", V::remove, "Cloud is not added."},
      {"edited_needs_confirm", V::remove, "Some rules in Cloud were changed. Try again and confirm the removal."},
      {"unknown_group", V::add, "Cloud is no longer in the library."},
      {"managed_by_org", V::fetch, "Your organization manages these rules."},
      {"shutting_down", V::fetch, "Orvane is shutting down. Try again later."},
      {"internal", V::add, "internal"},
      {"internal", std::nullopt, "internal"},
      {"network error", V::fetch, "Could not get the latest rules: network error"},
      {"Could not save the rules.", V::fetch, "Could not get the latest rules: Could not save the rules."},
      {"Rules changed, try again.", V::fetch, "Rules changed, try again."},
      {"Couldn't add A: rule limit reached", V::fetch, "Couldn't add A: rule limit reached"},
      {"BUSY", V::add, "BUSY"},
      {"busy ", V::add, "busy "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuleLibraryCopy::reasonMessage(c.reason, c.verb, "Cloud"), c.expected) << c.reason.value_or("<none>");
  }
  using Note = RuleLibraryCopy::Note;
  // Builds a finished job in which the success flag and the reason vary independently, since the
  // daemon may leave out either one.
  auto done = [](std::optional<bool> ok, std::optional<std::string> reason) {
    return RuleLibraryJob{"id", RuleLibraryJob::State::done, ok, std::move(reason)};
  };
  EXPECT_EQ(RuleLibraryCopy::jobMessage(done(true, ""), V::fetch, ""), (Note{"Done.", false}));
  // A finished job without a success flag and without a reason counts as a success.
  EXPECT_EQ(RuleLibraryCopy::jobMessage(done(std::nullopt, std::nullopt), V::add, ""), (Note{"Done.", false}));
  EXPECT_EQ(RuleLibraryCopy::jobMessage(done(false, std::nullopt), V::add, ""), (Note{noResult, true}));
  // A reason outweighs the success flag: the job reports ok, yet the text about the rule limit is
  // shown and marked as an error. Changing jobMessage to look at ok alone would hide a group that
  // was skipped during a fetch.
  EXPECT_EQ(RuleLibraryCopy::jobMessage(done(true, "Couldn't add A: rule limit reached"), V::fetch, ""),
            (Note{"Couldn't add A: rule limit reached", true}));
  EXPECT_EQ(RuleLibraryCopy::jobMessage(RuleLibraryJob::unknown("id"), V::fetch, ""), (Note{noResult, true}));
}

TEST(RuleLibraryCopy, LinesAndDates) {
  const QTimeZone utc("UTC");
  // QTimeZone takes its offset in seconds east of UTC, so this is one hour ahead, and the -36000
  // further down is ten hours behind.
  const QTimeZone east(3600);
  EXPECT_EQ(RuleLibraryCopy::lastUpdatedLine("", utc), "Never \u2014 click Get latest rules");
  // Text that does not parse as a time is shown unchanged after the prefix, so the user still sees
  // what the daemon sent.
  EXPECT_EQ(RuleLibraryCopy::lastUpdatedLine("yesterday", utc), "Last updated: yesterday");
  EXPECT_EQ(RuleLibraryCopy::lastUpdatedLine("2025-03-05T14:07:00Z", utc), "Last updated: 5 Mar 2025, 14:07");
  EXPECT_EQ(RuleLibraryCopy::formatDateTime("2025-03-05T14:07:00.5Z", utc), "5 Mar 2025, 14:07");
  // The offset in the text is honoured before the target zone is applied: 15:07 at +01:00 is 14:07
  // in UTC.
  EXPECT_EQ(RuleLibraryCopy::formatDateTime("2025-03-05T15:07:00+01:00", utc), "5 Mar 2025, 14:07");
  // A bare date has no time of day to show, so formatDateTime hands it back as it stands and does
  // not make up midnight.
  EXPECT_EQ(RuleLibraryCopy::formatDateTime("2025-03-05", utc), "2025-03-05");
  EXPECT_EQ(RuleLibraryCopy::formatDate("2025-03-05", east), "5 Mar 2025");
  // A bare date is a calendar day and is not moved between zones. Read as midnight UTC and shifted
  // ten hours back, it would show 4 Mar.
  EXPECT_EQ(RuleLibraryCopy::formatDate("2025-03-05", QTimeZone(-36000)), "5 Mar 2025");
  EXPECT_EQ(RuleLibraryCopy::formatDate("2025-03-05T23:30:00Z", utc), "5 Mar 2025");
  // A full timestamp is an instant and does move: 23:30 UTC is 00:30 one hour further east, which
  // is already the next day.
  EXPECT_EQ(RuleLibraryCopy::formatDate("2025-03-05T23:30:00Z", east), "6 Mar 2025");
  EXPECT_EQ(RuleLibraryCopy::formatDate("2025-13-45", utc), "2025-13-45");

  RuleLibraryGroup g = Group("cloud", RuleLibraryList::fileRules);
  g.updatedAt = "2025-03-05";
  for (auto [count, expected] : {std::pair<int64_t, const char*>{3, "3 rules \u00b7 updated 5 Mar 2025"},
                                 {1, "1 rule \u00b7 updated 5 Mar 2025"},
                                 {0, "0 rules \u00b7 updated 5 Mar 2025"}}) {
    // Only a count of exactly 1 takes the singular; 0 takes the plural like 3.
    g.ruleCount = count;
    EXPECT_EQ(RuleLibraryCopy::groupMeta(g, utc), expected);
  }
  g.updatedAt = "";
  // An empty date leaves the line ending in "updated " with its trailing space, which the exact
  // comparison pins down.
  EXPECT_EQ(RuleLibraryCopy::groupMeta(g, utc), "0 rules \u00b7 updated ");
  // Action and target are joined by one space and the result carries no outer blanks. An empty
  // target gives "deny", and an empty action with the target "  /y " gives "/y".
  EXPECT_EQ(RuleLibraryCopy::editedLines({{"1", "deny", "/x"}, {"2", "deny", ""}, {"3", "", "  /y "}}),
            (std::vector<std::string>{"deny /x", "deny", "/y"}));
  // Labels are neither sorted nor merged: the second "A" gets its own line, in the order received.
  EXPECT_EQ(RuleLibraryNoticeModel::lines({"A", "B", "A"}),
            (std::vector<std::string>{"Orvane added: A", "Orvane added: B", "Orvane added: A"}));
}

TEST(RuleLibrarySheetLayout, SectionsAndRowControls) {
  using L = RuleLibraryList;
  const std::vector<RuleLibraryGroup> groups = {Group("n1", L::networkRules), Group("f1", L::fileRules),
                                                Group("p1", L::processRules), Group("f2", L::fileRules)};
  // The input starts with a network group to show that sections come in a fixed order whatever the
  // daemon's order is. Within a section the daemon's order is kept, so f1 stays ahead of f2. A
  // list without groups gives no section, and so an empty input gives none.
  auto sections = RuleLibrarySheetLayout::sections(groups);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].title, "Files");
  EXPECT_EQ(sections[0].groups, (std::vector<RuleLibraryGroup>{groups[1], groups[3]}));
  EXPECT_EQ(sections[1].title, "Processes");
  EXPECT_EQ(sections[2].title, "Network");
  EXPECT_TRUE(RuleLibrarySheetLayout::sections({}).empty());

  using C = RuleLibraryRowControl;
  // A difference matters only for a group that has been added. This one differs but is not added,
  // so it offers add alone and no reset.
  EXPECT_EQ(RuleLibrarySheetLayout::controls(Group("a", L::fileRules, false, true)), std::vector<C>{C::add});
  EXPECT_EQ(RuleLibrarySheetLayout::controls(Group("a", L::fileRules, true, true)), (std::vector<C>{C::remove, C::reset}));
  EXPECT_EQ(RuleLibrarySheetLayout::controls(Group("a", L::fileRules, true, false)), std::vector<C>{C::remove});
  // Space for a reset button is reserved once at least one group in the whole list would show one.
  // None of the four groups above is added, so none is needed; a single group that is added and
  // differs turns it on for its neighbours too.
  EXPECT_FALSE(RuleLibrarySheetLayout::reserveReset(groups));
  EXPECT_TRUE(RuleLibrarySheetLayout::reserveReset({groups[0], Group("d", L::fileRules, true, true)}));
}

// A daemon that answers the rule library verbs from per-verb queues (the
// last reply of each repeats) and "get_local_policy" with a fixed policy.
class LibraryScene {
 public:
  LibraryScene() {
    daemon_.setDefault(FakeDaemonScript().respond([this](const std::string& request) { return answer(request); }));
  }
  // Runs before the members are destroyed. A reply still held would wait on heldChanged_ for good,
  // and daemon_, which joins its connections as it goes, would then never finish.
  ~LibraryScene() { release(); }
  // The replies for `key` wait until release(); waiting(key) counts the
  // requests held so far.
  void hold(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    held_.insert(key);
  }
  // Lets go of every held key at once, not just one. All waiters are woken because several
  // connections may be blocked, on the same key or on different ones.
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    held_.clear();
    heldChanged_.notify_all();
  }
  // The count only grows: it is not lowered when a reply is released, so it tells how many
  // requests have been held so far, not how many are blocked now. A key that was never held reads
  // as 0.
  size_t waiting(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_[key];
  }
  // `key` is a verb, or "job" for "rule_library_get" with a request id.
  void script(const std::string& key, std::deque<std::string> replies) {
    // Replaces what is left of the key's queue. The lock lets a test change the script while
    // connections are answering.
    std::lock_guard<std::mutex> lock(mu_);
    replies_[key] = std::move(replies);
  }
  const std::string& socketPath() const { return daemon_.socketPath(); }
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (std::string r : daemon_.requests()) {
      // Requests come as lines; without the newline they can be compared with plain JSON text.
      if (!r.empty() && r.back() == '\n') r.pop_back();
      out.push_back(r);
    }
    return out;
  }

 private:
  // Runs on behalf of the fake daemon's connections, while the test calls the other methods. The
  // order counts: the key is settled first, then a hold is waited out, and only then is the reply
  // chosen. A script set during the hold is therefore the one that gets used, and the fixed policy
  // reply can be held like any other.
  std::string answer(const std::string& request) {
    std::unique_lock<std::mutex> lock(mu_);
    std::string key = PolicyScene::VerbOf(request);
    // The daemon uses one verb both for reading the library's state and for polling a job. The
    // request id tells them apart, which lets a test script the two separately.
    if (key == "rule_library_get" && request.find("request_id") != std::string::npos) key = "job";
    if (held_.count(key)) {
      // Counted before the wait begins, so a test that sees the count rise knows that the request
      // has arrived and its reply is not yet sent.
      ++waiting_[key];
      // The wait gives up mu_ while it sleeps, so release(), script() and waiting() can still take
      // it. The condition is checked again for this key, so a wake-up without a release changes
      // nothing.
      heldChanged_.wait(lock, [&] { return held_.count(key) == 0; });
    }
    if (key == "get_local_policy") {
      return std::string(R"({"ok":true,"version":4,"standalone":true,"policy":)") + PolicyScene::kEmptyPolicy + "}\n";
    }
    auto it = replies_.find(key);
    // A verb that a test did not script is answered as an error and not left hanging, so the
    // operation behind it still comes to an end.
    if (it == replies_.end() || it->second.empty()) return "{\"error\":\"unknown command\"}\n";
    std::string reply = it->second.front();
    // The last reply stays in the queue. With running, running, done, the third poll gets "done"
    // and so does each later one; a lone "running" describes a job that never finishes.
    if (it->second.size() > 1) it->second.pop_front();
    return reply + "\n";
  }
  // Guards held_, waiting_ and replies_, which the test and the daemon's connections both use.
  std::mutex mu_;
  std::condition_variable heldChanged_;
  std::set<std::string> held_;
  std::map<std::string, size_t> waiting_;
  std::map<std::string, std::deque<std::string>> replies_;
  // Last, so it goes first: its connections still answer from the members
  // above until it has joined them.
  FakeDaemon daemon_;
};

// One group that is added, differs and has a changed rule. Its row therefore offers both remove
// and reset, and removing it has to ask first.
const char kState[] =
    R"({"ok":true,"mode":"add_on","fetched_at":"2025-03-05T14:07:00Z","groups":[)"
    R"({"key":"cloud","label":"Cloud keys","list":"file_rules","updated_at":"2025-03-05","rule_count":2,)"
    R"("added":true,"differs":true,"edited":[{"id":"ck","action":"deny","target":"/x"}]}],"unseen_added":[],"busy":false})";

// The tail is pasted as raw JSON inside the job object, right after the state, so it has to begin
// with a comma: the tail ,"ok":true,"reason":"" turns a bare "done" into a successful result.
std::string Job(const std::string& state, const std::string& tail = "") {
  return R"({"ok":true,"mode":"add_on","busy":true,"job":{"request_id":"0000000000000001","state":")" + state + "\"" +
         tail + "}}";
}

// The view model over the scene, with an instant poll clock and a scripted
// authorisation.
struct LibraryFixture {
  // The order of these members matters. policy takes its socket path from scene, so scene must be
  // built first. On the way out vm goes before the policy model it works on, and both go before
  // the daemon they talk to.
  LibraryScene scene;
  PolicyViewModel policy{PolicyViewModel::Options{}};
  // Seconds on the scripted clock. Only the client's sleeps move it, so its final value tells how
  // long the client believes it has waited.
  double clock = 0;
  std::unique_ptr<RuleLibraryViewModel> vm;
  // Read when model() builds the view model, so a test that wants another authorisation must
  // assign it before its first call to model().
  RuleLibraryViewModel::Authorize authorize = [] { return RuleLibraryAuthToken{"QVVUSA==", nullptr}; };

  explicit LibraryFixture(PolicyViewModel::Options options = {}) : policy(WithSocket(options, scene.socketPath())) {}
  // Overrides any socket path in the options, so that the policy model cannot end up talking to a
  // daemon other than the scene's.
  static PolicyViewModel::Options WithSocket(PolicyViewModel::Options o, const std::string& path) {
    o.socketPath = path;
    return o;
  }
  // Builds the view model on first use, which leaves the test time to replace authorize. Later
  // calls return the same object, so its note and state carry over from one run to the next.
  RuleLibraryViewModel& model() {
    if (!vm) {
      RuleLibraryClient::Timing timing;
      timing.now = [this] { return clock; };
      // Moves the clock on without waiting: a sleep of 500,000,000 ns adds 0.5. A time-out of half
      // a minute thus passes in moments, and the client's own deadline logic still runs unchanged.
      timing.sleep = [this](uint64_t nanos, const CancellationToken&) { clock += static_cast<double>(nanos) / 1e9; };
      auto client = std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(scene.socketPath()), timing);
      vm = std::make_unique<RuleLibraryViewModel>(client, policy, authorize);
    }
    return *vm;
  }
  // Runs one operation to its end.
  void run(const std::function<void(std::function<void()>)>& operation) {
    // The operation reports its end through the callback it is handed, so one that forgets to call
    // it on some path fails here after 20 seconds.
    bool finished = false;
    operation([&finished] { finished = true; });
    ASSERT_TRUE(WaitFor([&] { return finished; }, std::chrono::seconds(20)));
  }
  std::string noteText() { return model().note() ? model().note()->text : "<none>"; }
};

TEST(RuleLibraryViewModel, AddRunsOneJobAndRereadsLibraryAndPolicy) {
  LibraryFixture f;
  f.scene.script("rule_library_add", {R"({"ok":true,"accepted":true,"request_id":"0000000000000001"})"});
  // Two polls find the job running and the third finds it done, which fixes the number of polls
  // expected below at exactly three.
  f.scene.script("job", {Job("running"), Job("running"), Job("done", R"(,"ok":true,"reason":"")")});
  f.scene.script("rule_library_get", {kState});
  const RuleLibraryGroup cloud = Group("cloud", RuleLibraryList::fileRules);
  f.run([&](auto done) { f.model().add(cloud, done); });
  EXPECT_EQ(f.model().note(), (RuleLibraryCopy::Note{"Done.", false}));
  EXPECT_FALSE(f.model().busy());
  ASSERT_TRUE(f.model().state());
  EXPECT_EQ(f.model().state()->groups.at(0).label, "Cloud keys");

  const std::vector<std::string> sent = f.scene.requests();
  // One add, three polls, then one read of the library and one of the policy. The exact total also
  // shows that polling stops at the first "done".
  ASSERT_EQ(sent.size(), 6u);
  rapidjson::Document add;
  add.Parse(sent[0].c_str());
  EXPECT_STREQ(add["cmd"].GetString(), "rule_library_add");
  EXPECT_STREQ(add["group"].GetString(), "cloud");
  EXPECT_STREQ(add["auth_ref"].GetString(), "QVVUSA==");
  EXPECT_TRUE(add["user_authenticated"].GetBool());
  // The client chooses the id itself and sends it with the request. The polls must carry that same
  // id, or the daemon could not tell which job is meant.
  const std::string id = add["request_id"].GetString();
  EXPECT_EQ(id.size(), 16u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(sent[i], R"({"cmd":"rule_library_get","request_id":")" + id + "\"}");
  }
  // Without a request id this asks for the library's state. It comes after the job is done, so
  // that the groups shown include what the job changed.
  EXPECT_EQ(sent[4], R"({"cmd":"rule_library_get"})");
  EXPECT_EQ(PolicyScene::VerbOf(sent[5]), "get_local_policy");
}

TEST(RuleLibraryViewModel, RefusalsAndTimeOutsBecomeOneNote) {
  const RuleLibraryGroup cloud = Group("cloud", RuleLibraryList::fileRules);
  {
    LibraryFixture f;
    f.scene.script("rule_library_add",
                   {R"({"ok":false,"error":"busy","detail":"Another rule library action is still running."})"});
    f.scene.script("rule_library_get", {kState});
    f.run([&](auto done) { f.model().add(cloud, done); });
    EXPECT_EQ(f.noteText(), "Another rule library action is still running.");
    // A refusal shows the daemon's "detail" text and is marked as an error.
    EXPECT_TRUE(f.model().note()->isError);
    // The state is read again, the policy is not.
    EXPECT_EQ(f.scene.requests().size(), 2u);
    EXPECT_EQ(f.scene.requests().back(), R"({"cmd":"rule_library_get"})");
  }
  {
    LibraryFixture f;
    f.scene.script("rule_library_add",
                   {R"({"ok":false,"code":"E_AUTH_FAILED","error":"auth_ref validation failed: x"})"});
    f.run([&](auto done) { f.model().add(cloud, done); });
    // A failed authorisation is worded from the "error" field behind a fixed prefix. Unlike the
    // busy refusal it is not followed by a read of the state, so the add is the only request.
    EXPECT_EQ(f.noteText(), "Authorization failed: auth_ref validation failed: x");
    EXPECT_EQ(f.scene.requests().size(), 1u);
  }
  {
    LibraryFixture f;
    f.scene.script("rule_library_fetch", {R"({"ok":true,"accepted":true})"});
    // The only reply is "running" and it repeats for ever, so the client has to give up by its own
    // clock.
    f.scene.script("job", {Job("running")});
    f.scene.script("rule_library_get", {kState});
    f.run([&](auto done) { f.model().fetch(done); });
    EXPECT_EQ(f.noteText(), "Couldn't get the result of this action. Check the library and try again if needed.");
    // The limit is measured on the scripted clock, and the bound sits a little under 30 seconds to
    // leave room for the last polling step.
    EXPECT_GE(f.clock, 29.5);
    // The job was accepted and may have changed the rules even though its result was never seen,
    // so the policy is read again here too.
    EXPECT_EQ(PolicyScene::VerbOf(f.scene.requests().back()), "get_local_policy");
  }
  {
    // The user cancels the system prompt: nothing sent, nothing shown.
    LibraryFixture f;
    // Assigned before the first call to model(), which hands it to the view model. Cancelling is
    // the user's own choice and not a failure, hence no note.
    f.authorize = []() -> RuleLibraryAuthToken {
      throw AuthorizationError(AuthorizationError::Case::copyRightsFailed, errAuthorizationCanceled);
    };
    f.run([&](auto done) { f.model().fetch(done); });
    EXPECT_FALSE(f.model().note());
    EXPECT_FALSE(f.model().busy());
    EXPECT_TRUE(f.scene.requests().empty());
  }
}

TEST(RuleLibraryViewModel, EditedGroupAsksBeforeRemovingWithEditedRules) {
  LibraryFixture f;
  f.scene.script("rule_library_get", {kState});
  f.run([&](auto done) { f.model().load(done); });
  ASSERT_TRUE(f.model().state());
  // A copy, because the state it comes from is replaced when the library is read again.
  const RuleLibraryGroup cloud = f.model().state()->groups.at(0);
  // For an edited group this only opens the question. The operation still calls done, so run()
  // returns with the removal not yet sent.
  f.run([&](auto done) { f.model().requestRemove(cloud, done); });
  ASSERT_TRUE(f.model().confirmRemove());
  EXPECT_EQ(f.scene.requests().size(), 1u);  // nothing sent yet

  // The sheet lists the edited rules in its confirm panel.
  RuleLibraryView view({});
  view.render({f.model().state(), false, false, std::nullopt, f.model().confirmRemove(), QTimeZone("UTC")});
  auto lines = view.findChildren<QLabel*>("RuleLibraryConfirm.line");
  ASSERT_EQ(lines.size(), 1);
  // The edited rule reads as action and target, as in editedLines, with a bullet in front.
  EXPECT_EQ(lines[0]->text(), QString::fromUtf8("\u2022 deny /x"));

  f.scene.script("rule_library_remove", {R"({"ok":true,"accepted":true})"});
  f.scene.script("job", {Job("done", R"(,"ok":true,"reason":"")")});
  f.run([&](auto done) { f.model().confirmRemoveTapped(done); });
  EXPECT_FALSE(f.model().confirmRemove());
  // Request 0 was the load, so the removal is request 1. It must say include_edited, as the user
  // has just agreed to lose the changed rules.
  const std::string removal = f.scene.requests().at(1);
  EXPECT_NE(removal.find(R"("cmd":"rule_library_remove")"), std::string::npos) << removal;
  EXPECT_NE(removal.find(R"("include_edited":true)"), std::string::npos) << removal;
  EXPECT_EQ(f.noteText(), "Done.");
}

// The sheet owns its model and is deleted when it closes, while the job it
// started still waits on the daemon: closing neither waits for the daemon's
// reply nor lets a later answer reach the freed model.
TEST(RuleLibrarySheet, ClosingWhileAJobWaitsOnTheDaemon) {
  const RuleLibraryGroup cloud = Group("cloud", RuleLibraryList::fileRules);
  // Two moments at which the sheet can close: during the poll for the job's result, and during the
  // policy read that follows a finished job.
  for (const char* held : {"job", "get_local_policy"}) {
    SCOPED_TRACE(held);
    LibraryFixture f;
    f.scene.script("rule_library_add", {R"({"ok":true,"accepted":true,"request_id":"0000000000000001"})"});
    f.scene.script("job", {Job("done", R"(,"ok":true,"reason":"")")});
    f.scene.script("rule_library_get", {kState});
    f.scene.hold(held);
    // A daemon that holds a reply is never waited for: the client would
    // give up only after this long.
    CtlClient::Timeouts patient;
    // With so long a limit, a close that waited for the reply could not slip through on a
    // time-out; the wait for the sheet to vanish below would fail instead.
    patient.receive = std::chrono::hours(1);
    auto client = std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(f.scene.socketPath(), patient));
    // The sheet deletes itself on close, so nothing here owns it. The QPointer turns null at that
    // moment, which is how the test sees that it has gone.
    QPointer<RuleLibrarySheet> sheet = new RuleLibrarySheet(
        std::make_unique<RuleLibraryViewModel>(client, f.policy, f.authorize), f.policy, tokens::Scheme::light);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    sheet->model().add(cloud);
    // Closing before the daemon holds the request would test an idle sheet, not one with a reply
    // outstanding.
    ASSERT_TRUE(WaitFor([&] { return f.scene.waiting(held) > 0; }));
    sheet->close();
    ASSERT_TRUE(WaitFor([&] { return sheet.isNull(); }));
    f.scene.release();
    // The policy model (which outlives the sheet) still takes its answer.
    if (std::string(held) == "get_local_policy") {
      // 4 is the version in the scene's fixed policy reply, so seeing it proves that the answer
      // held back until now was taken in.
      ASSERT_TRUE(WaitFor([&] { return f.policy.localPolicyVersion() == 4; }));
    }
  }
}

// Closing the sheet while the authority is still deciding (it cannot be
// interrupted) returns at once; the late right is given back unused.
TEST(RuleLibrarySheet, ClosingWhileTheRightIsAsked) {
  LibraryFixture f;
  HeldCheck authority;
  auto freed = std::make_shared<std::atomic<int>>(0);
  f.authorize = [authority, freed] {
    authority.hold();
    // A shared_ptr calls its deleter even when the pointer is null, so the counter goes up once,
    // when the last copy of the token's handle is dropped.
    return RuleLibraryAuthToken{"QVVUSA==", std::shared_ptr<void>(nullptr, [freed](void*) { ++*freed; })};
  };
  auto client = std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(f.scene.socketPath()));
  QPointer<RuleLibrarySheet> sheet = new RuleLibrarySheet(
      std::make_unique<RuleLibraryViewModel>(client, f.policy, f.authorize), f.policy, tokens::Scheme::light);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->show();
  sheet->model().add(Group("cloud", RuleLibraryList::fileRules));
  ASSERT_TRUE(WaitFor([&] { return authority.entered(); }));
  sheet->close();
  ASSERT_TRUE(WaitFor([&] { return sheet.isNull(); }));
  // The sheet is already gone while the question is still open, so closing did not wait for the
  // answer.
  EXPECT_FALSE(authority.answered());
  authority.release();
  // First the worker has to finish, then whatever it posted to this thread has to be delivered.
  // Checking the counter earlier could miss the hand-back.
  UncancellablePool().waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(freed->load(), 1);
  // The right was granted after the sheet had closed, so no add may reach the daemon on the
  // strength of it.
  for (const std::string& sent : f.scene.requests()) EXPECT_EQ(sent.find("rule_library_add"), std::string::npos);
}

// Each of the sheet's buttons calls the model, which says `changed` before
// the click returns; the sheet draws itself again right there. Pressed with a
// real mouse click, so the button is still inside its own release event.
TEST(RuleLibrarySheet, EveryButtonSurvivesTheRedrawItsClickCauses) {
  const char twoGroups[] =
      R"({"ok":true,"mode":"add_on","fetched_at":"2025-03-05T14:07:00Z","groups":[)"
      R"({"key":"cloud","label":"Cloud keys","list":"file_rules","updated_at":"2025-03-05","rule_count":2,)"
      R"("added":true,"differs":true,"edited":[{"id":"ck","action":"deny","target":"/x"}]},)"
      R"({"key":"net","label":"Net","list":"network_rules","updated_at":"2025-03-05","rule_count":1,)"
      R"("added":false,"differs":false,"edited":[]}],"unseen_added":[],"busy":false})";
  struct Case {
    const char* row;  // null: the sheet's own header
    const char* button;
  };
  // The two groups are chosen so that each button exists: net is not added and offers add, cloud
  // is added and differs and so offers remove and reset, and fetch belongs to the sheet itself.
  for (const Case& c : {Case{"net", "RuleLibrary.add"}, Case{"cloud", "RuleLibrary.remove"},
                        Case{"cloud", "RuleLibrary.reset"}, Case{nullptr, "RuleLibrary.fetch"}}) {
    SCOPED_TRACE(c.button);
    LibraryFixture f;
    f.scene.script("rule_library_get", {twoGroups});
    auto sheet = std::make_unique<RuleLibrarySheet>(
        std::make_unique<RuleLibraryViewModel>(
            std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(f.scene.socketPath())), f.policy,
            f.authorize),
        f.policy, tokens::Scheme::light);
    sheet->show();
    // Looks the button up afresh on each call, because a redraw may replace it and leave an
    // earlier pointer dangling. Each row is found by its group's key.
    const auto button = [&]() -> QAbstractButton* {
      QWidget* scope = c.row ? sheet->findChild<QWidget*>(QString("RuleLibrary.row.") + c.row) : sheet.get();
      return scope ? scope->findChild<QAbstractButton*>(c.button) : nullptr;
    };
    ASSERT_TRUE(WaitFor([&] { return button() && button()->isEnabled() && button()->isVisible(); }));
    int redraws = 0;
    // Connected only once the first load has been drawn, so that the count covers the redraws from
    // the click onwards.
    QObject::connect(&sheet->model(), &RuleLibraryViewModel::changed, sheet.get(), [&redraws] { ++redraws; });
    // The sanitizer cannot see Qt's own reads of a freed button, so the test
    // asks directly: the pressed button must outlive its release event.
    QAbstractButton* pressed = button();
    // Shared with the handler, so the flag does not depend on how long the button lives after the
    // click.
    auto freedInItsEvent = std::make_shared<bool>(false);
    const QMetaObject::Connection watch =
        QObject::connect(pressed, &QObject::destroyed, [freedInItsEvent] { *freedInItsEvent = true; });
    QTest::mouseClick(pressed, Qt::LeftButton);
    // The button may well be deleted later, which is allowed. Disconnecting right after the click
    // limits the check to the release event.
    QObject::disconnect(watch);
    EXPECT_FALSE(*freedInItsEvent);
    EXPECT_GT(redraws, 0);
    // The verbs behind these buttons are not scripted and get an error reply, so each operation
    // ends soon; waiting for that keeps the next case from starting while one is running.
    ASSERT_TRUE(WaitFor([&] { return !sheet->model().busy(); }));
  }
}

// The daemon keeps only the newest labels: a notice it cut ends with a line
// that says older additions are not listed.
TEST(RuleLibraryNoticeModel, ACutNoticeSaysOlderAdditionsAreNotListed) {
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut);
    LibraryScene scene;
    scene.script("rule_library_get", {std::string(R"({"ok":true,"mode":"add_on","unseen_added":["A","B"],)") +
                                      (cut ? R"("truncated":true})" : R"("truncated":false})")});
    RuleLibraryNoticeModel model(
        std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(scene.socketPath())));
    RuleLibraryNoticeHost host(model);
    bool read = false;
    model.load(true, [&] { read = true; });
    ASSERT_TRUE(WaitFor([&] { return read; }));
    QStringList shown;
    for (QLabel* line : host.findChildren<QLabel*>("RuleLibraryNoticeBanner.line")) shown << line->text();
    QStringList want = {"Orvane added: A", "Orvane added: B"};
    // The extra line comes last and only when the daemon set "truncated"; the labels themselves
    // are the same in both cases.
    if (cut) want << QString::fromUtf8(RuleLibraryNoticeModel::kMoreNotShownLine);
    EXPECT_EQ(shown, want);
  }
}

TEST(RuleLibraryNoticeModel, ListsUnseenGroupsAndDismissAcknowledges) {
  LibraryScene scene;
  scene.script("rule_library_get", {R"({"ok":true,"mode":"add_on","unseen_added":["A","B"]})"});
  scene.script("rule_library_ack_notice", {R"({"ok":true})"});
  RuleLibraryNoticeModel model(std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(scene.socketPath())));
  RuleLibraryNoticeHost host(model);
  bool read = false;
  model.load(true, [&] { read = true; });
  ASSERT_TRUE(WaitFor([&] { return read; }));
  auto lines = host.findChildren<QLabel*>("RuleLibraryNoticeBanner.line");
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0]->text(), "Orvane added: A");
  EXPECT_EQ(lines[1]->text(), "Orvane added: B");
  EXPECT_EQ(lines[0]->textFormat(), Qt::PlainText);

  // A read still in flight when Dismiss is pressed is dropped.
  bool stale = false;
  bool acknowledged = false;
  // The callback still runs when the result is dropped, which is what lets the test wait for the
  // stale read.
  model.load(true, [&] { stale = true; });
  // The click sends one acknowledgement and the direct call below sends another, which is where
  // the count of two comes from.
  host.findChild<QAbstractButton*>("RuleLibraryNoticeBanner.dismissButton")->click();
  model.dismiss([&] { acknowledged = true; });
  ASSERT_TRUE(WaitFor([&] { return stale && acknowledged; }));
  EXPECT_TRUE(model.labels().empty());
  EXPECT_TRUE(host.findChildren<QLabel*>("RuleLibraryNoticeBanner.line").isEmpty());
  // The button's acknowledgement has no callback to wait for: it is done
  // when the daemon has read it, which may come after the second one.
  const auto acks = [&] {
    const auto sent = scene.requests();
    return std::count(sent.begin(), sent.end(), R"({"cmd":"rule_library_ack_notice"})");
  };
  EXPECT_TRUE(WaitFor([&] { return acks() >= 2; }));
  // The wait above ends at two or more; this rules out a third.
  EXPECT_EQ(acks(), 2);

  // Unavailable: nothing is asked and the labels go.
  const size_t before = scene.requests().size();
  model.load(false);
  EXPECT_EQ(scene.requests().size(), before);
}

// What a render retired is gone once control is back in the event loop.
void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(RuleLibrarySheetView, OutsideTextIsPlainAndControlsFollowTheState) {
  RuleLibraryState state;
  // Added and differing, so this row has a reset button and the other row has to keep a place for
  // one.
  RuleLibraryGroup odd = Group("odd", RuleLibraryList::processRules, true, true);
  odd.label = "<b>bold</b>";
  state.groups = {odd, Group("net", RuleLibraryList::networkRules)};
  RuleLibraryView view({});
  view.render({state, false, false, RuleLibraryCopy::Note{"<i>daemon</i>", true}, std::nullopt, QTimeZone("UTC")});
  Settle();
  // The row's object name comes from the key and not from the label, so markup in a label does not
  // affect the lookup.
  auto* label = view.findChild<QWidget*>("RuleLibrary.row.odd")->findChild<QLabel*>("RuleLibrary.groupLabel");
  EXPECT_EQ(label->text(), "<b>bold</b>");
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(view.findChild<QLabel*>("RuleLibrary.note")->textFormat(), Qt::PlainText);
  EXPECT_EQ(view.findChild<QWidget*>("RuleLibrary.row.odd")->findChild<QToolButton*>("RuleLibrary.remove")
                ->accessibleName(),
            "Remove <b>bold</b>");
  EXPECT_TRUE(view.findChild<QWidget*>("RuleLibrary.row.net")->findChild<QWidget*>("RuleLibrary.resetPlaceholder"));
  EXPECT_TRUE(view.findChild<QAbstractButton*>("RuleLibrary.fetch")->isEnabled());

  // Unsaved policy edits: every action off, the warning shown.
  view.render({state, true, false, std::nullopt, std::nullopt, QTimeZone("UTC")});
  Settle();
  EXPECT_TRUE(view.findChild<QLabel*>("RuleLibrary.dirtyWarning"));
  EXPECT_FALSE(view.findChild<QAbstractButton*>("RuleLibrary.fetch")->isEnabled());
  EXPECT_FALSE(view.findChild<QAbstractButton*>("RuleLibrary.reset")->isEnabled());
  EXPECT_FALSE(view.findChild<QRadioButton*>("RuleLibrary.mode.ignore")->isEnabled());

  // The daemon can't read the library's state: said, nothing shown as
  // chosen, nothing that builds on it offered, and the choice open.
  RuleLibraryState unreadable = state;
  // An unreadable library has no mode at all, unlike the default state used above.
  unreadable.mode.reset();
  unreadable.unreadable = "cut short";
  view.render({unreadable, false, false, std::nullopt, std::nullopt, QTimeZone("UTC")});
  Settle();
  ASSERT_TRUE(view.findChild<QLabel*>("RuleLibrary.unreadable"));
  EXPECT_TRUE(view.findChild<QLabel*>("RuleLibrary.unreadable")->text().contains("(cut short)"));
  EXPECT_FALSE(view.findChild<QAbstractButton*>("RuleLibrary.fetch")->isEnabled());
  // Choosing a mode is the way out of this state, so the three radios stay enabled although none
  // is checked.
  for (const char* mode : {"add_on", "add_off", "ignore"}) {
    auto* radio = view.findChild<QRadioButton*>(QString("RuleLibrary.mode.") + mode);
    EXPECT_FALSE(radio->isChecked()) << mode;
    EXPECT_TRUE(radio->isEnabled()) << mode;
  }

  // No state yet: add_on shown, picker off, no sections.
  view.render({});
  Settle();
  EXPECT_TRUE(view.findChild<QRadioButton*>("RuleLibrary.mode.add_on")->isChecked());
  EXPECT_FALSE(view.findChild<QRadioButton*>("RuleLibrary.mode.add_on")->isEnabled());
  EXPECT_FALSE(view.findChild<QLabel*>("RuleLibrary.section.file_rules"));
}

// Luminance distance of two colours, 0..255.
int Contrast(QColor a, QColor b) { return std::abs(qGray(a.rgb()) - qGray(b.rgb())); }

TEST(RuleLibrarySheetView, FollowsASchemeSwitchAndItsRadiosShowOnEitherGround) {
  RuleLibraryState state;
  // With add_off chosen, add_on is drawn as an empty ring and add_off as a filled one, so the loop
  // below sees both looks.
  state.mode = RuleLibraryMode::addOff;
  state.groups = {Group("cloud", RuleLibraryList::fileRules, true)};
  for (auto [from, to] : {std::pair{tokens::Scheme::light, tokens::Scheme::dark},
                          std::pair{tokens::Scheme::dark, tokens::Scheme::light}}) {
    SCOPED_TRACE(to == tokens::Scheme::dark ? "to dark" : "to light");
    QWidget host;
    ThemePalette::apply(&host, from);
    // Paints the palette's own background behind the view, so that the grabbed picture has the
    // scheme's ground to compare with.
    host.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&host);
    auto* view = new RuleLibraryView({}, &host);
    column->addWidget(view);
    view->render({state, false, false, std::nullopt, std::nullopt, QTimeZone("UTC")});
    host.resize(560, 300);
    host.show();
    ThemePalette::apply(&host, to);
    const ThemePalette theme(to);
    // Found anew each time, since following the switch may rebuild the row and its label.
    const auto label = [&] { return view->findChild<QLabel*>("RuleLibrary.groupLabel"); };
    ASSERT_TRUE(WaitFor([&] { return label()->palette().color(QPalette::WindowText) == ToQColor(theme.text().text); }));
    QApplication::processEvents();

    // Each radio's ring (or, checked, its fill) stands out from the sheet.
    const QImage shot = host.grab().toImage();
    const QColor ground = ToQColor(theme.surface().bg);
    for (const char* mode : {"add_on", "add_off"}) {
      SCOPED_TRACE(mode);
      auto* radio = view->findChild<QRadioButton*>(QString("RuleLibrary.mode.") + mode);
      const QPoint at = radio->mapTo(&host, QPoint(0, radio->height() / 2));
      int strongest = 0;
      // Scans 20 pixels inwards from the radio's left edge at mid-height and keeps the largest
      // difference. Most of the row may be plain ground, so an average would hide a thin ring,
      // while the maximum finds it.
      for (int x = 0; x < 20; ++x) strongest = std::max(strongest, Contrast(shot.pixelColor(at.x() + x, at.y()), ground));
      EXPECT_GE(strongest, 60);
    }
  }
}

}  // namespace
}  // namespace vantorell::menu
