// What the daemon could not keep across its restart, in the user's words:
// each state of its status says what still protects the user and what they
// can do, ranked among the other notices, and the band over a missing rules
// file never says no rules apply while something stands in for them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Models/StatusNotices.h"

namespace vantorell::menu {
namespace {

using K = StatusNotice::Kind;

// The baseline gives no notice of its own, so what a test finds comes from what fill set. fill
// runs last and can therefore override the baseline, as the organisation cases do with standalone
// and some lockdown cases with networkProtection. A default that caused a notice would add a
// second one to each case that expects exactly one.
DaemonStatus With(const std::function<void(DaemonStatus&)>& fill) {
  DaemonStatus s;
  s.workingMode = 1;
  s.standalone = true;
  s.networkProtection = "not_used";
  fill(s);
  return s;
}

// A fixed zone and locale keep the expected "Jan 3, 2026, 14:05" the same on every machine that
// runs the tests.
const NoticeTimeFormat kUtc{"UTC", "en_US"};

// Each state alone: its one notice, as the main window's band gives it.
TEST(StatusNotices, SayWhatTheDaemonCouldNotKeep) {
  // This ending is shared by the three states in which earlier programs may go unwatched. The lost
  // state does without it, because there the earlier programs are held to an AI tool's limits
  // instead. The leading space is needed, as the ending is appended directly to a full stop.
  const std::string watchedStill =
      " Your AI tools, and everything they start from now on, are still watched; to be sure, quit programs an AI "
      "tool left running before the restart.";
  // This ending goes with the organisation states that wait for the server to send the policy
  // again. The write_failed case leaves it out: there the latest policy is already enforced and
  // only saving it failed.
  const std::string arrives = " Keep this Mac connected so it arrives.";
  // band is the complete text, title, dash and detail, and is compared as a whole, so a change of
  // wording has to be made here too. Adjacent literals are joined without a space, so each piece
  // must carry its own.
  struct Case {
    const char* name;
    DaemonStatus status;
    K kind;
    std::string band;
  } cases[] = {
      {"watched processes from the previous copy", With([](DaemonStatus& s) {
         // The single field is enough to give the notice; the list of states is left unset here.
         s.watchedProcessesStore = "previous_copy";
       }),
       K::watchedProcessesNotRead,
       "AI tool processes may not all be watched \u2014 Orvane couldn't read its list of the processes AI tools "
       "started when it restarted, so it used the copy kept before it: a program an AI tool started just before the "
       "restart that outlived its tool may not be watched." + watchedStill},
      {"watched processes read in part", With([](DaemonStatus& s) { s.watchedProcessesStore = "partly_read"; }),
       K::watchedProcessesNotRead,
       "AI tool processes may not all be watched \u2014 Orvane's list of the processes AI tools started was cut "
       "short when it restarted, and only the whole entries in it were read: programs AI tools started before the "
       "restart that outlived their tool may not be watched." + watchedStill},
      {"watched processes not read at all", With([](DaemonStatus& s) { s.watchedProcessesStore = "unreadable"; }),
       K::watchedProcessesNotRead,
       "AI tool processes may not be watched \u2014 Orvane couldn't read its list of the processes AI tools "
       "started, nor the copy kept before it, when it restarted: programs AI tools started before the restart that "
       "outlived their tool may not be watched." + watchedStill},
      {"watched processes lost: what ran before is held", With([](DaemonStatus& s) {
         // The same state stands in both the list and the single field and must still give one
         // notice, not two.
         s.watchedProcessesStoreStates = std::vector<std::string>{"lost"};
         s.watchedProcessesStore = "lost";
       }),
       K::watchedProcessesNotRead,
       "Earlier programs treated as AI tools \u2014 Orvane lost its list of the processes AI tools started when it "
       "restarted, so programs of yours that were running before the restart, and what they start, get an AI "
       "tool's limits until they quit. Programs you open now are not limited; quit and reopen one that needs to run "
       "without the limits."},
      {"one kept file set aside", With([](DaemonStatus& s) {
         // The name appears exactly as the status gives it, with its suffix, so the user can find
         // that very file in the data folder.
         s.keptFilesSetAside = std::vector<std::string>{"watched_processes.json.unreadable-20260103T140509Z"};
       }),
       K::keptFilesSetAside,
       "Files set aside \u2014 Orvane couldn't read a file it keeps across restarts and set it aside, unchanged, in "
       "its data folder: watched_processes.json.unreadable-20260103T140509Z. It never uses or writes over it; keep "
       "it if you report this problem."},
      {"more kept files than are named", With([](DaemonStatus& s) {
         // At most four names are written out, and the rest become a number: 6 - 4 = 2, hence "and
         // 2 more". With several files the wording also turns to the plural, "files", "them".
         s.keptFilesSetAside = std::vector<std::string>{"a", "b", "c", "d", "e", "f"};
       }),
       K::keptFilesSetAside,
       "Files set aside \u2014 Orvane couldn't read files it keeps across restarts and set them aside, unchanged, "
       "in its data folder: a, b, c, d and 2 more. It never uses or writes over them; keep them if you report this "
       "problem."},
      {"a rules file changed outside Orvane kept aside beside one that did not read", With([](DaemonStatus& s) {
         // Files are grouped by the marking in their names, not by their place in the list. The
         // .changed- file is listed first but told second, because a file that could not be read
         // leads the text and sets the title.
         s.keptFilesSetAside = std::vector<std::string>{"applist_local_policy.json.changed-20260103T140509Z",
                                                        "resolved_addresses.json.unreadable-20260103T140509Z"};
       }),
       K::keptFilesSetAside,
       "Files set aside \u2014 Orvane couldn't read a file it keeps across restarts and set it aside, unchanged, in "
       "its data folder: resolved_addresses.json.unreadable-20260103T140509Z. It never uses or writes over it; keep "
       "it if you report this problem. Your rules file had been changed outside Orvane when your rules were saved; "
       "Orvane kept the changed version aside, unchanged, in its data folder: "
       "applist_local_policy.json.changed-20260103T140509Z. If someone else manages this Mac, compare it with your "
       "rules."},
      {"only a rules file changed outside Orvane kept aside", With([](DaemonStatus& s) {
         // With no unreadable file in the list the title changes as well, and nothing in the text
         // claims that a file could not be read.
         s.keptFilesSetAside = std::vector<std::string>{"applist_local_policy.json.changed-20260103T140509Z"};
       }),
       K::keptFilesSetAside,
       "Rules file kept aside \u2014 Your rules file had been changed outside Orvane when your rules were saved; "
       "Orvane kept the changed version aside, unchanged, in its data folder: "
       "applist_local_policy.json.changed-20260103T140509Z. If someone else manages this Mac, compare it with your "
       "rules."},
      {"rules too large to read back kept aside at the user's replacement, beside a changed version",
       With([](DaemonStatus& s) {
         s.keptFilesSetAside = std::vector<std::string>{"applist_local_policy.json.too-large-20260103T140509Z",
                                                        "applist_local_policy.json.changed-20260102T100000Z"};
         // The count is one higher than the two names, and the surplus goes to the changed
         // versions: one name "and 1 more", with the plural that calls for. The .too-large- file
         // has its own sentence after them, although it is listed first.
         s.keptFilesSetAsideCount = 3;
       }),
       K::keptFilesSetAside,
       "Rules file kept aside \u2014 Your rules file had been changed outside Orvane when your rules were saved; "
       "Orvane kept the changed versions aside, unchanged, in its data folder: "
       "applist_local_policy.json.changed-20260102T100000Z and 1 more. If someone else manages this Mac, compare "
       "them with your rules. When you replaced saved rules too large for Orvane to read back, Orvane kept the old "
       "rules file aside, unchanged, in its data folder: applist_local_policy.json.too-large-20260103T140509Z. "
       "Nothing needs doing; keep it if you want those rules again."},
      {"no organisation list known", With([](DaemonStatus& s) {
         s.standalone = false;
         s.orgPolicyStatus = "not_in_force";
       }),
       K::orgPolicyNotRead,
       "Organisation policy not in force \u2014 Orvane has no copy of your organisation's policy it can read, so "
       "only the rules on this Mac are in force, enforced rather than only recorded, until your organisation's "
       "server sends the policy again, which Orvane has asked for." + arrives},
      {"some organisation parts known from no copy", With([](DaemonStatus& s) {
         s.standalone = false;
         s.orgPolicyStatus = "partly_in_force";
         // Part names are turned into the user's words, and a part listed twice is told once, so
         // the second file_acl adds nothing to "program rules and file rules".
         s.orgPolicyPartsNotInForce = std::vector<std::string>{"process_acl", "file_acl", "file_acl"};
       }),
       K::orgPolicyNotRead,
       "Organisation policy partly in force \u2014 Orvane couldn't read your organisation's program rules and file "
       "rules from any copy it kept, so they are not in force until your organisation's server sends the policy "
       "again, which Orvane has asked for; the rest of your organisation's policy and the rules on this Mac still "
       "apply." + arrives},
      {"organisation parts of which one is not known here", With([](DaemonStatus& s) {
         s.standalone = false;
         s.orgPolicyStatus = "partly_in_force";
         // A part name that is not recognised is neither shown raw nor dropped. It becomes "other
         // parts", so the user still learns that more is missing than the settings.
         s.orgPolicyPartsNotInForce = std::vector<std::string>{"agent_settings", "later_part"};
       }),
       K::orgPolicyNotRead,
       "Organisation policy partly in force \u2014 Orvane couldn't read your organisation's settings and other parts "
       "from any copy it kept, so they are not in force until your organisation's server sends the policy again, "
       "which Orvane has asked for; the rest of your organisation's policy and the rules on this Mac still apply." +
           arrives},
      {"no organisation copy reads on a Mac that kept one, no network filter used", With([](DaemonStatus& s) {
         s.standalone = false;
         s.orgPolicyStatus = "lockdown";
         // This repeats the baseline because the text depends on it: with no network filter in
         // use, the band names programs and files as blocked and makes no claim about connections.
         s.networkProtection = "not_used";
       }),
       K::orgPolicyNotRead,
       "Organisation policy lost \u2014 AI tools blocked \u2014 Orvane kept your organisation's policy before, but no "
       "copy of it can be read now, so it blocks what your AI tools do: every program they start and every file "
       "they touch, until your organisation's server sends the policy again, which Orvane has asked for." +
           arrives},
      {"the organisation's admitted copy in force", With([](DaemonStatus& s) {
         s.standalone = false;
         s.orgPolicyStatus = "last_admitted";
       }),
       K::orgPolicyNotRead,
       "Organisation policy from its last copy \u2014 Orvane couldn't read the organisation policy it kept, so it "
       "enforces the copy it last accepted and has asked your organisation's server for the whole policy again. "
       "Until it arrives, what that copy denies is denied, even if your organisation set this Mac only to record." +
           arrives},
      {"the organisation's latest policy not saved", With([](DaemonStatus& s) {
         s.standalone = false;
         // This state has a kind of its own, because the policy is in force now and only a restart
         // before it is saved would bring an older copy back.
         s.orgPolicyStatus = "write_failed";
       }),
       K::orgPolicyNotSaved,
       "Organisation policy not saved \u2014 Orvane enforces your organisation's latest policy now but couldn't "
       "save it (the disk may be full); it keeps trying. If Orvane restarts before it can save it, an older copy "
       "will be enforced until your organisation's server answers."},
      {"events lost across restarts, since a time", With([](DaemonStatus& s) {
         s.eventStoreFailures = 51;
         // The time is shown to the minute, so 14:05:09 reads as 14:05.
         s.eventStoreFailuresSince = "2026-01-03T14:05:09Z";
       }),
       K::eventsNotRecorded,
       "Events not recorded \u2014 Orvane could not record 51 events since Jan 3, 2026, 14:05 (the disk may be "
       "full). Its decisions were still enforced. Once there is room again, Orvane notes in its event history how "
       "many were lost."},
      {"events lost since a time, and dropped in this run", With([](DaemonStatus& s) {
         s.eventStoreFailures = 1;
         s.eventStoreFailuresSince = "2026-01-03T14:05:09Z";
         // The two counts cover different spans: failures are counted from the given time, across
         // restarts, and queue drops only since the last start. They therefore stand side by side
         // as 1 and "2 more" and are not added up to 3. A count of one also takes the singular, "1
         // event".
         s.eventQueueDrops = 2;
       }),
       K::eventsNotRecorded,
       "Events not recorded \u2014 Orvane could not record 1 event since Jan 3, 2026, 14:05 and 2 more since it last "
       "started (the disk may be full). Its decisions were still enforced. Once there is room again, Orvane notes in "
       "its event history how many were lost."},
      {"a time that does not read is left out", With([](DaemonStatus& s) {
         s.eventStoreFailures = 3;
         // A time that does not parse takes only its own clause with it. The number of lost events
         // is still told.
         s.eventStoreFailuresSince = "yesterday";
       }),
       K::eventsNotRecorded,
       "Events not recorded \u2014 Orvane could not record 3 events (the disk may be full). Its decisions were still "
       "enforced. Once there is room again, Orvane notes in its event history how many were lost."},
      {"a retention that does not read", With([](DaemonStatus& s) {
         s.eventRetentionStatus = "unreadable";
         // Zero days must not come across as keeping nothing. While the status is unreadable, the
         // band says the opposite: no event is removed by age until the user chooses again.
         s.eventRetentionDays = 0;
       }),
       K::eventRetentionNotRead,
       "Event retention not read \u2014 Orvane couldn't read the event retention you chose, so it keeps every event, "
       "removing none by age, until you choose one again in Settings (Privacy)."},
      {"a retention that does not read under the organisation's", With([](DaemonStatus& s) {
         s.eventRetentionStatus = "unreadable";
         // When the organisation sets the retention, the pointer to Settings and the promise to
         // keep every event both go, since neither would be true for this user.
         s.eventRetentionManaged = true;
       }),
       K::eventRetentionNotRead,
       "Event retention not read \u2014 Orvane couldn't read the event retention stored on this Mac; your "
       "organisation's retention applies."},
      {"rules file missing, its copy unreadable: the starter's blocks", With([](DaemonStatus& s) {
         s.localPolicyStatus = "missing";
         s.localPolicyInForce = "starter_deny_rules";
         // The daemon's technical error is filled in to show that it stays out of the band, which
         // says in plain words only that the copy can't be read.
         s.localPolicyError = "the admitted copy does not read: deserialize: unexpected end.";
       }),
       K::localPolicyMissing,
       "Saved rules missing \u2014 your rules file is missing and the copy Orvane kept of it can't be read. Orvane "
       "enforces the starter rules' blocks in its place until you replace them; the unreadable copy is kept."},
      {"rules file missing, its copy unreadable, no starter: the lockdown", With([](DaemonStatus& s) {
         s.localPolicyStatus = "missing";
         s.localPolicyInForce = "lockdown";
         // Because network protection is on, the lockdown text may add "every connection they
         // make". The last case of the table has the same lockdown without this line and must
         // leave connections out.
         s.networkProtection = "on";
       }),
       K::localPolicyMissing,
       "Saved rules missing \u2014 your rules file is missing and the copy Orvane kept of it can't be read, and "
       "Orvane has no other rules to use instead, so it blocks what your AI tools do: every program they start, "
       "every file they touch and every connection they make, until you replace the rules with Use Starter "
       "Rules\u2026 or Import File\u2026 in Orvane's window. The unreadable copy is kept."},
      {"the lockdown, the AI tools the user added not known", With([](DaemonStatus& s) {
         s.localPolicyStatus = "missing";
         s.localPolicyInForce = "lockdown";
         s.networkProtection = "on";
         // The daemon's sentence is not quoted. It leads to a closing warning in the user's words,
         // that only the built-in AI tools are blocked until the rules are replaced.
         s.localPolicyAddedTools = "AI tools the user added may not be known: the daemon's note of them is not "
                                   "there, so only the built-in tools are watched";
       }),
       K::localPolicyMissing,
       "Saved rules missing \u2014 your rules file is missing and the copy Orvane kept of it can't be read, and "
       "Orvane has no other rules to use instead, so it blocks what your AI tools do: every program they start, "
       "every file they touch and every connection they make, until you replace the rules with Use Starter "
       "Rules\u2026 or Import File\u2026 in Orvane's window. The unreadable copy is kept. AI tools you added may "
       "not be known to Orvane now: only the built-in AI tools are blocked until the rules are replaced."},
      {"the starter's blocks, the AI tools the user added known from the note", With([](DaemonStatus& s) {
         s.localPolicyStatus = "missing";
         s.localPolicyInForce = "starter_deny_rules";
         // The same field is filled, but its text says the added tools are known, so the band
         // equals that of the earlier starter case where the field is unset. What the text says
         // counts, not that it is there.
         s.localPolicyAddedTools = "the AI tools the user added are known from the daemon's note of them and "
                                   "watched: sttool";
       }),
       K::localPolicyMissing,
       "Saved rules missing \u2014 your rules file is missing and the copy Orvane kept of it can't be read. Orvane "
       "enforces the starter rules' blocks in its place until you replace them; the unreadable copy is kept."},
      {"the lockdown, network protection not said to be on", With([](DaemonStatus& s) {
         // Apart from the network setting this is the first lockdown case again. Promising blocked
         // connections here would tell the user of a protection the status does not report.
         s.localPolicyStatus = "missing";
         s.localPolicyInForce = "lockdown";
       }),
       K::localPolicyMissing,
       "Saved rules missing \u2014 your rules file is missing and the copy Orvane kept of it can't be read, and "
       "Orvane has no other rules to use instead, so it blocks what your AI tools do: every program they start and "
       "every file they touch, until you replace the rules with Use Starter Rules\u2026 or Import File\u2026 in "
       "Orvane's window. The unreadable copy is kept."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<StatusNotice> notices = StatusNoticesOf(c.status, kUtc);
    // Exactly one notice is required, so a state that sets off a second one fails too. ASSERT is
    // needed because the lines below index the first element, which an empty result does not have.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, c.kind);
    EXPECT_EQ(notices[0].asProtectionNotice().message, c.band);
    // These notices carry no action of their own; what the user can do is told in the text alone.
    EXPECT_FALSE(notices[0].asProtectionNotice().action);
  }

  // Values this version does not know, and a missing file with nothing in
  // force instead (the band says so), give no notice here.
  for (const DaemonStatus& quiet : {With([](DaemonStatus& s) {
                                      // A value that is not recognised is passed over rather than
                                      // treated as trouble, so a daemon that reports more states
                                      // than this code knows raises no false alarm. "ok" is
                                      // likewise silent, and so is a list of set-aside files that
                                      // is present but empty.
                                      s.watchedProcessesStore = "later";
                                      s.orgPolicyStatus = "ok";
                                      s.eventRetentionStatus = "ok";
                                      s.keptFilesSetAside = std::vector<std::string>{};
                                    }),
                                    With([](DaemonStatus& s) { s.localPolicyStatus = "missing"; })}) {
    EXPECT_TRUE(StatusNoticesOf(quiet, kUtc).empty());
  }
}

// Together: what reduces protection ranks before the history's troubles,
// and the files set aside come last.
TEST(StatusNotices, WhatWasNotKeptIsRankedByWhatItCosts) {
  // Seven states are set and seven notices must come back, one for each. standalone keeps its
  // baseline value of true and the organisation notice still appears, so it follows from
  // orgPolicyStatus alone. The in_memory store is what brings eventHistoryDamaged.
  const DaemonStatus all = With([](DaemonStatus& s) {
    s.keptFilesSetAside = std::vector<std::string>{"a"};
    s.eventRetentionStatus = "unreadable";
    s.eventStoreFailures = 4;
    s.eventStoreFailuresSince = "2026-01-03T14:05:09Z";
    s.eventStoreStatus = "in_memory";
    s.watchedProcessesStore = "unreadable";
    s.orgPolicyStatus = "not_in_force";
    s.localPolicyStatus = "missing";
    s.localPolicyInForce = "lockdown";
  });
  std::vector<K> kinds;
  for (const StatusNotice& n : StatusNoticesOf(all, kUtc)) kinds.push_back(n.kind);
  // The whole sequence is compared, so moving a kind to another rank fails here even if all
  // notices are still given. Missing rules come first, then the organisation's policy, then the
  // watched processes.
  EXPECT_EQ(kinds, (std::vector<K>{K::localPolicyMissing, K::orgPolicyNotRead, K::watchedProcessesNotRead,
                                   K::eventHistoryDamaged, K::eventsNotRecorded, K::eventRetentionNotRead,
                                   K::keptFilesSetAside}));
}

// Two states of the watched processes' store at once each give their
// notice; the files set aside count as many as the daemon counts, not as
// the names it could fit in its reply.
TEST(StatusNotices, EveryStateListedAndEveryFileCountedIsSaid) {
  const DaemonStatus both = With([](DaemonStatus& s) {
    s.watchedProcessesStore = "unreadable";
    // "unreadable" stands in the single field and in the list and counts once. "write_failed"
    // stands only in the list and brings watchedProcessesNotKept, a notice that reading the single
    // field alone would lose.
    s.watchedProcessesStoreStates = std::vector<std::string>{"unreadable", "write_failed"};
    s.keptFilesSetAside = std::vector<std::string>{"a.json.unreadable-1", "b.json.unreadable-2"};
    // Two names were given but nine files counted, so the text must end in 9 - 2 = 7 more.
    s.keptFilesSetAsideCount = 9;
  });
  std::vector<K> kinds;
  std::string kept;
  for (const StatusNotice& n : StatusNoticesOf(both, kUtc)) {
    kinds.push_back(n.kind);
    if (n.kind == K::keptFilesSetAside) kept = n.detail;
  }
  EXPECT_EQ(kinds, (std::vector<K>{K::watchedProcessesNotRead, K::watchedProcessesNotKept, K::keptFilesSetAside}));
  EXPECT_NE(kept.find("a.json.unreadable-1, b.json.unreadable-2 and 7 more"), std::string::npos) << kept;
  // Without a count, the names are all there is.
  DaemonStatus older = both;
  // Without the list the single field is used instead, so write_failed disappears and one notice
  // about the store remains. Both names are still in the status, so the notice about the files
  // stays as well.
  older.keptFilesSetAsideCount.reset();
  older.watchedProcessesStoreStates.reset();
  // The vector is used again, so it has to be emptied first; otherwise the kinds from the first
  // status would stand in front and the comparison below would fail.
  kinds.clear();
  for (const StatusNotice& n : StatusNoticesOf(older, kUtc)) {
    kinds.push_back(n.kind);
    if (n.kind == K::keptFilesSetAside) {
      EXPECT_EQ(n.detail.find("more"), std::string::npos) << n.detail;
    }
  }
  EXPECT_EQ(kinds, (std::vector<K>{K::watchedProcessesNotRead, K::keptFilesSetAside}));
}

// The band over a missing rules file says no rules apply only when nothing
// stands in; with something in force it leaves the word to the status
// notice, and a refusal to hand the rules out names what is in force.
TEST(ProtectionNotice, AMissingRulesFileWithSomethingInForceIsNotNoRules) {
  const ProtectionState on{ProtectionState::Kind::protectedNow, std::nullopt};
  // Protection is on in all three calls, so the difference comes from the last argument, which
  // says what is in force instead of the file. Left out, it means nothing stands in, and the
  // notice is given.
  EXPECT_TRUE(ProtectionNotice::derive(on, "missing", Edition::personal));
  EXPECT_FALSE(ProtectionNotice::derive(on, "missing", Edition::personal, "starter_deny_rules"));
  EXPECT_FALSE(ProtectionNotice::derive(on, "missing", Edition::personal, "lockdown"));
  DaemonStatus status;
  status.localPolicyStatus = "missing";
  status.localPolicyInForce = "lockdown";
  // The error code is the same in all three calls; the answer follows localPolicyInForce.
  EXPECT_EQ(RulesInForceOf(status, "E_POLICY_UNREADABLE"), RulesInForce::lockdown);
  status.localPolicyInForce = "starter_deny_rules";
  EXPECT_EQ(RulesInForceOf(status, "E_POLICY_UNREADABLE"), RulesInForce::starterBlocks);
  status.localPolicyInForce.reset();
  EXPECT_EQ(RulesInForceOf(status, "E_POLICY_UNREADABLE"), RulesInForce::unknown);
}

}  // namespace
}  // namespace vantorell::menu
