// The shell's pure parts: sections and their tips, the protection notice, the
// setup auto-open decisions, the dev-build-tree rule, the singleton lock and
// the break-glass state carried through application-state rebuilds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <functional>

#include "VantorellMenu/Models/AppStateProvider.h"
#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/MainSection.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Shell/DevBuildTree.h"
#include "VantorellMenu/Shell/SetupAutoOpen.h"
#include "VantorellMenu/Shell/SingletonLock.h"
#include "support/FakeDaemon.h"

namespace vantorell::menu {
namespace {

TEST(MainSection, RawValuesRoundTripAndNothingElseNamesASection) {
  // Goes over all the sections, so one whose raw value is not read back, or is read back as a
  // different section, fails here.
  for (MainSection s : kAllMainSections) EXPECT_EQ(MainSectionFromRaw(RawValue(s)), s);
  // Matching is exact: an empty text, a capital letter, a trailing blank and an underscore
  // spelling all name no section.
  for (const char* raw : {"", "Events", "events ", "process_rules"}) EXPECT_FALSE(MainSectionFromRaw(raw)) << raw;
  EXPECT_EQ(Label(MainSection::networkRules), "Network Rules");
  EXPECT_EQ(IconSystemName(MainSection::aiTools), "sparkles");
  EXPECT_FALSE(IsRulesMode(MainSection::events));
  // The AI tools section counts as a rules mode although it has a tip of its own, not the one the
  // three rule lists share.
  EXPECT_TRUE(IsRulesMode(MainSection::aiTools));
  EXPECT_EQ(TipFor(MainSection::aiTools).title, "What's monitored");
  for (MainSection s : {MainSection::processRules, MainSection::fileRules, MainSection::networkRules}) {
    EXPECT_EQ(TipFor(s).title, "First-match wins");
  }
  EXPECT_EQ(TipFor(MainSection::events).title, "Live tail");
}

// Leaving out the second argument builds a state that gives no setup reason, which the notice has
// to cope with as well.
ProtectionState State(ProtectionState::Kind kind, std::optional<std::string> setupState = std::nullopt) {
  ProtectionState s;
  s.kind = kind;
  s.setupState = std::move(setupState);
  return s;
}

TEST(ProtectionNotice, DerivedFromProtectionRulesFileAndEdition) {
  using K = ProtectionState::Kind;
  const std::string fda = "Not protected \u2014 Orvane needs Full Disk Access to enforce your rules.";
  const std::string notRunning = "Not protected \u2014 Orvane's enforcement is not running.";
  // The rows fix an order of precedence. An undetermined state gives no notice, even over an
  // invalid rules file. Not protected comes next and hides the file's state; only the Full Disk
  // Access reason has words of its own, and any other or none reads as not running. The rules file
  // matters only once protection is on, and its value is compared exactly, so "Invalid" gives
  // nothing.
  struct Case {
    ProtectionState state;
    std::optional<std::string> rules;
    Edition edition;
    std::optional<std::string> message;  // none: no notice
    bool finishSetup;
  } cases[] = {
      {State(K::undetermined), "invalid", Edition::personal, std::nullopt, false},
      {State(K::notProtected, "needs_full_disk_access"), "invalid", Edition::personal, fda, true},
      {State(K::notProtected, std::nullopt), std::nullopt, Edition::team, notRunning, true},
      {State(K::notProtected, "other"), "ok", Edition::unknown, notRunning, true},
      {State(K::protectedNow), std::nullopt, Edition::personal, std::nullopt, false},
      {State(K::protectedNow), "ok", Edition::personal, std::nullopt, false},
      {State(K::protectedNow), "Invalid", Edition::personal, std::nullopt, false},
      {State(K::protectedNow), "missing", Edition::team, std::nullopt, false},
      {State(K::protectedNow), "invalid", Edition::unknown,
       "Local rules are not loaded \u2014 the local rules file can't be read.", false},
      {State(K::protectedNow), "too_large", Edition::team,
       "Your rules are applied, but the rules file is too large for Orvane to read back, so they can't be shown or "
       "changed here.",
       false},
  };
  for (const Case& c : cases) {
    auto notice = ProtectionNotice::derive(c.state, c.rules, c.edition);
    // Fatal, because both sides are dereferenced below: a notice where none is expected, or the
    // reverse, has to end the test here.
    ASSERT_EQ(notice.has_value(), c.message.has_value()) << c.rules.value_or("-");
    if (!notice) continue;
    EXPECT_EQ(notice->message, *c.message);
    // The notices about missing protection lead to the setup; those about the rules file have no
    // action, since setup would not help them.
    EXPECT_EQ(notice->action.has_value(), c.finishSetup);
  }
  // The same missing file gives no notice for the team edition in the table above. Only the
  // personal edition is told of it.
  auto missing = ProtectionNotice::derive(State(K::protectedNow), "missing", Edition::personal);
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->message.find("the rules file is missing"), std::string::npos);
  EXPECT_FALSE(missing->action);
}

// The band over saved rules the application can't read says what the daemon
// enforces in their place, from the refusal and the status; it never claims
// the saved rules apply while something else stands in, nor names a stand-in
// the daemon has not reported.
TEST(ProtectionNotice, UnreadableRulesSayWhatIsInForce) {
  using R = RulesInForce;
  // Fills only the file's state and what stands in for it. The result is wrapped in an optional so
  // that a row can also pass no status at all.
  auto status = [](std::optional<std::string> file, std::optional<std::string> inForce) {
    DaemonStatus s;
    s.localPolicyStatus = std::move(file);
    s.localPolicyInForce = std::move(inForce);
    return std::optional<DaemonStatus>(s);
  };
  struct Case {
    const char* name;
    std::optional<DaemonStatus> status;
    std::string code;
    R inForce;
    const char* says;  // in the band's message
  } cases[] = {
      {"too large, no status yet", std::nullopt, "E_POLICY_TOO_LARGE", R::savedRules, "Your rules are applied"},
      {"too large by the status", status("too_large", std::nullopt), "E_OTHER", R::savedRules,
       "Your rules are applied"},
      {"the last accepted rules", status("damaged", "last_admitted"), "E_POLICY_UNREADABLE", R::lastAccepted,
       "Orvane enforces the last rules it accepted in its place"},
      {"the starter's blocks", status("damaged", "starter_deny_rules"), "E_POLICY_UNREADABLE", R::starterBlocks,
       "Orvane enforces only the starter rules' blocks"},
      {"the lockdown", status("damaged", "lockdown"), "E_POLICY_UNREADABLE", R::lockdown,
       "Orvane blocks every program your AI tools run"},
      {"a stand-in it does not know", status("damaged", "Lockdown"), "E_POLICY_UNREADABLE", R::unknown,
       "Orvane can't read your saved rules back"},
      {"something stands in, the status not yet current", status("too_large", std::nullopt), "E_POLICY_UNREADABLE",
       R::unknown, "Orvane can't read your saved rules back"},
      {"something stands in, no status", std::nullopt, "E_POLICY_UNREADABLE", R::unknown,
       "Orvane can't read your saved rules back"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RulesInForceOf(c.status, c.code), c.inForce) << c.name;
    // Called without a status here, so the band's words have to hold for what is in force alone;
    // the network and missing-file details are tested separately below.
    const ProtectionNotice band = ProtectionNotice::unreadableRules(c.inForce);
    EXPECT_NE(band.message.find(c.says), std::string::npos) << c.name << ": " << band.message;
    EXPECT_EQ(band.action, ProtectionNotice::Action::replaceRules) << c.name;
    // Only the saved rules themselves are "your rules ... applied".
    EXPECT_EQ(band.message.find("applied") != std::string::npos, c.inForce == R::savedRules) << c.name;
  }

  // The lockdown claims connections only while network protection is on; a
  // file that is not there is said as missing, never as unreadable.
  auto with = [&](const char* file, const char* inForce, std::optional<std::string> network) {
    // Builds on the helper above, whose optional is always filled, so setting the network member
    // through it is sound.
    std::optional<DaemonStatus> s = status(file, inForce);
    s->networkProtection = std::move(network);
    return s;
  };
  // Each row has one phrase that must appear and one that must not. For the lockdown the forbidden
  // word is "connection" when network protection is off and also when the status does not mention
  // it: silence is not taken as on.
  struct Said {
    const char* name;
    std::optional<DaemonStatus> status;
    const char* says;
    const char* never;
  } said[] = {
      {"lockdown, network protection on", with("damaged", "lockdown", "on"), "every program, file and connection",
       "missing"},
      {"lockdown, network protection off", with("damaged", "lockdown", "off"), "every program your AI tools run",
       "connection"},
      {"lockdown, network protection not said", with("damaged", "lockdown", std::nullopt),
       "every file they open", "connection"},
      {"missing, lockdown", with("missing", "lockdown", "on"), "Your rules file is missing", "can't be read,"},
      {"missing, the starter's blocks", with("missing", "starter_deny_rules", "on"),
       "Your rules file is missing and no earlier copy of it can be read", "file can't be read"},
      {"missing, the last accepted rules", with("missing", "last_admitted", "on"),
       "Your rules file is missing, so Orvane enforces the last rules", "can't be read,"},
  };
  for (const Said& c : said) {
    // The status is passed twice because the value in force does not carry everything: whether the
    // file is missing or damaged, and whether the network is covered, come only from the status.
    const std::string message = ProtectionNotice::unreadableRules(RulesInForceOf(c.status, "E_POLICY_UNREADABLE"),
                                                                  c.status)
                                    .message;
    EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find(c.never), std::string::npos) << c.name << ": " << message;
  }
}

// What the status says the daemon could not carry or check, in the user's
// words, the most pressing first; values compared exactly.
TEST(StatusNotices, SayWhatWasNotCarriedMostPressingFirst) {
  using K = StatusNotice::Kind;
  // Kept apart because two rows use it as the bound the daemon reports, and the first of them
  // builds its expected text around it.
  const std::string sentence = "process_rule 'p' id is 300 bytes; the limit is 256";
  // Gives the rows a common starting point that raises no notice by itself, then lets the row
  // change it. The fill runs last, so it can also take a default away, as the older daemon's row
  // does with the network protection.
  auto status = [](std::function<void(DaemonStatus&)> fill) {
    DaemonStatus s;
    // 0 and 2 both raise notEnforcing in rows near the end, so without the 1 here that notice
    // could turn up in rows about something else.
    s.workingMode = 1;
    // With not_used, a filter that is not running raises nothing, because no network rule depends
    // on it. Leaving the member unset does raise a notice.
    s.networkProtection = "not_used";
    fill(s);
    return s;
  };
  // The whole list of kinds is compared, so an extra notice or a changed order fails. The text is
  // pinned only for the first notice, the one the band shows.
  struct Case {
    const char* name;
    DaemonStatus status;
    std::vector<K> kinds;
    std::string first;  // the first notice's band message, when there is one
  } cases[] = {
      {"an older daemon", status([](DaemonStatus& s) { s.networkProtection.reset(); }),
       {K::networkFilterNotEnforcing},
       "Network rules not confirmed \u2014 the Orvane service doesn't say whether the network filter enforces your "
       "network rules (it may be an older version), so Orvane can't tell that they apply."},
      {"no network rule in effect", status([](DaemonStatus& s) { s.networkFilter = "not_running"; }), {}, ""},
      {"network protection in a word this version does not know", status([](DaemonStatus& s) {
         // An unknown word is not taken for not_used: the stopped filter is reported here, while
         // the row above, with the same filter state, stays silent. Doubt goes towards telling the
         // user.
         s.networkProtection = "later";
         s.networkFilter = "not_running";
       }), {K::networkFilterNotRunning},
       "Network filter not running \u2014 the network filter isn't running, so nothing filters your AI tools' "
       "connections and your network rules don't apply until it runs again. Retry starts it."},
      {"network protection not available", status([](DaemonStatus& s) { s.networkProtection = "not_available"; }),
       {K::networkFilterNotRunning},
       "Network filter not available \u2014 the network filter isn't available on this Mac, so nothing filters "
       "your AI tools' connections and your network rules don't apply."},
      {"all well", status([](DaemonStatus& s) {
         s.localPolicyStatus = "ok";
         s.networkStateStatus = "ok";
         s.orgNetworkPolicyStatus = "ok";
         // A count of zero is the same as no count: no notice about addresses.
         s.networkAddressesCut = 0;
       }), {}, ""},
      {"values it does not know", status([](DaemonStatus& s) {
         // A capital letter makes this a different word from over_bound, and unknown words for the
         // local file and the network state are passed over in silence. The organisation's policy
         // is treated otherwise, as the next row shows.
         s.localPolicyStatus = "Over_bound";
         s.networkStateStatus = "partly";
         s.orgNetworkPolicyStatus = "ok";
       }), {}, ""},
      // Not knowing the organisation's policy state is not knowing that it applies.
      {"organisation states it does not know", status([](DaemonStatus& s) {
         s.orgPolicyStatus = "later\u202E";
         // Written with a blank, this is not too_large, so it counts as a state not known. The two
         // unknown states give two notices, the general policy before the network one.
         s.orgNetworkPolicyStatus = "too large";
       }), {K::orgPolicyStateNotKnown, K::orgNetworkPolicyStateNotKnown},
       "Organisation policy state not known \u2014 the Orvane service reports your organisation's policy as "
       "\u201Clater\\u{202E}\u201D, which this version doesn't know, so Orvane can't tell whether that policy is in "
       "force. Updating Orvane lets it say."},
      {"a stored rule over a bound", status([&](DaemonStatus& s) {
         s.localPolicyStatus = "over_bound";
         // The daemon's sentence goes into the message in place of the general wording, and the
         // message adds the full stop. The row below leaves it out and gets "your saved rules
         // break a limit of this version" instead.
         s.localPolicyBound = sentence;
       }), {K::storedRuleOverBound},
       "Saved rules past a limit \u2014 " + sentence +
           ". They still apply, but no change can be saved until they are within that limit."},
      {"a stored rule over a bound it does not name", status([](DaemonStatus& s) {
         s.localPolicyStatus = "over_bound";
       }), {K::storedRuleOverBound},
       "Saved rules past a limit \u2014 your saved rules break a limit of this version. They still apply, but no "
       "change can be saved until they are within that limit."},
      {"a saved network rule whose destination does not read", status([](DaemonStatus& s) {
         // The message has to name both effects: a block that does not read widens to all
         // addresses on its ports, while an allow that does not read shrinks to nothing. Both lean
         // towards blocking.
         s.localPolicyStatus = "unreadable_destination";
       }), {K::localNetworkRuleUnreadable},
       "Saved network rule Orvane can't read \u2014 your saved network rules name a destination this version can't "
       "read. A block of it blocks your AI tools' connections to every address on its ports, and an allow of it "
       "allows nothing; no change can be saved until that rule is changed or removed."},
      {"a rules file that can't be read, the last admitted rules in force", status([](DaemonStatus& s) {
         s.localPolicyStatus = "damaged";
         s.localPolicyInForce = "last_admitted";
         // Decides who is told to act: a standalone Mac's user is asked to replace the rules, a
         // managed one's is pointed to the administrator.
         s.standalone = true;
         // The parser's own words are set to show that they stay out of the band: the expected
         // message is complete and does not contain them.
         s.localPolicyError = "deserialize: JSON parse error or root is not an object.";
       }), {K::localPolicyDamaged},
       "Saved rules can't be read \u2014 your rules file can't be read. Orvane enforces the last rules it accepted in its place until you replace them; the "
       "unreadable file is kept."},
      {"the starter's blocks in force", status([](DaemonStatus& s) {
         s.localPolicyStatus = "damaged";
         s.localPolicyInForce = "starter_deny_rules";
         s.standalone = true;
       }), {K::localPolicyDamaged},
       "Saved rules can't be read \u2014 your rules file can't be read. Orvane enforces the starter rules' blocks "
       "in its place until you replace them; the unreadable file is kept."},
      {"a managed Mac's starter blocks in force", status([](DaemonStatus& s) {
         s.localPolicyStatus = "damaged";
         // The standalone member is left unset, and that reads as managed. The lockdown row sets
         // it to false and gets the administrator wording too.
         s.localPolicyInForce = "starter_deny_rules";
       }), {K::localPolicyDamaged},
       "Saved rules can't be read \u2014 your rules file can't be read. Orvane enforces the starter rules' blocks "
       "in its place until your administrator replaces them; the unreadable file is kept."},
      {"a managed Mac's AI tools locked down", status([](DaemonStatus& s) {
         s.localPolicyStatus = "damaged";
         s.localPolicyInForce = "lockdown";
         s.standalone = false;
         // Needed for the text to claim "every connection they make"; the lockdown speaks of
         // connections only when the status says that network protection is on.
         s.networkProtection = "on";
       }), {K::localPolicyDamaged},
       "Saved rules can't be read \u2014 your rules file can't be read and Orvane has no earlier rules to use "
       "instead, so it blocks what your AI tools do: every program they start, every file they touch and every "
       "connection they make, until your administrator replaces the rules. The unreadable file is kept."},
      {"something it does not know in force", status([](DaemonStatus& s) {
         s.localPolicyStatus = "damaged";
         s.localPolicyInForce = "later";
         s.standalone = true;
       }), {K::localPolicyDamaged},
       "Saved rules can't be read \u2014 your rules file can't be read. Orvane enforces other rules in its place "
       "until you replace them; the unreadable file is kept."},
      {"the network state not delivered", status([](DaemonStatus& s) {
         s.networkStateStatus = "too_large";
         // 641 bytes over the limit. Both numbers are set, so the message shows them in brackets;
         // the rows below set neither and the brackets are gone.
         s.networkStateBytes = 10670116;
         s.networkStateLimit = 10669475;
         // The filter's state chooses the second half of the message. Withheld means it blocks,
         // and the three rows that follow keep the same undelivered state and change only this.
         s.networkFilter = "withheld";
       }), {K::networkStateUndelivered},
       "Network rules not delivered \u2014 your network rules are too large to deliver to the network filter "
       "(10670116 bytes; the limit is 10669475), so it blocks every network connection of your AI tools, apart "
       "from those within this Mac unless your rules deny some of them, until the rules fit again."},
      {"the network state not delivered to a filter that is not running", status([](DaemonStatus& s) {
         s.networkStateStatus = "too_large";
         // The same undelivered rules have the opposite effect when the filter is not running:
         // nothing is filtered, so the message must not promise any blocking.
         s.networkFilter = "not_running";
       }), {K::networkStateUndelivered},
       "Network rules not delivered \u2014 your network rules are too large to deliver to the network filter, and "
       "the network filter is not running: nothing filters your AI tools' connections until it runs again."},
      {"the network state not delivered to a filter that does not report", status([](DaemonStatus& s) {
         s.networkStateStatus = "too_large";
         // A filter that does not report leaves both outcomes open, so the text says only that
         // connections may not be filtered.
         s.networkFilter = "unreported";
       }), {K::networkStateUndelivered},
       "Network rules not delivered \u2014 your network rules are too large to deliver to the network filter, and "
       "the network filter doesn't say what it applies (it may be an older version): your AI tools' connections "
       "may not be filtered until it is updated."},
      {"the network state not delivered while the filter keeps its rules", status([](DaemonStatus& s) {
         s.networkStateStatus = "too_large";
         // The filter still works with the earlier rules, so the message says neither that
         // everything is blocked nor that nothing is.
         s.networkFilter = "applied";
       }), {K::networkStateUndelivered},
       "Network rules not delivered \u2014 your network rules are too large to deliver to the network filter; the "
       "network filter still applies the rules it had before, until it takes the state that blocks every network "
       "connection of your AI tools."},
      {"addresses of many allowed hosts left out", status([](DaemonStatus& s) {
         s.networkStateStatus = "ok";
         s.networkAddressesCut = 14467;
         // Four hosts are affected and two are named, so the message ends the list with 4 - 2 = 2
         // other hosts.
         s.networkAddressesCutHosts = 4;
         s.networkAddressesCutNames = std::vector<std::string>{"a.example", "b.example"};
       }), {K::networkAddressesCut},
       "Some host addresses not covered \u2014 the host names in your network rules resolve to more addresses than "
       "the network filter can carry: 14467 addresses of a.example, b.example and 2 other hosts are left out, and "
       "rules that name these hosts don't apply to them. Use address ranges for hosts with many addresses, or name "
       "fewer hosts."},
      {"one address of a host the status does not name", status([](DaemonStatus& s) {
         // With neither names nor a number of hosts the message speaks of 1 host. The single
         // address also switches the sentence to the singular: "is left out", "this host", "apply
         // to it".
         s.networkAddressesCut = 1;
       }), {K::networkAddressesCut},
       "Some host addresses not covered \u2014 the host names in your network rules resolve to more addresses than "
       "the network filter can carry: 1 address of 1 host is left out, and rules that name this host don't apply to "
       "it. Use address ranges for hosts with many addresses, or name fewer hosts."},
      {"addresses of a denied host left out", status([](DaemonStatus& s) {
         // This status puts the cut addresses inside the undelivered notice, and no separate one
         // for them follows although the count is set. In the last row, where the state is
         // too_large, the same count does raise a second notice.
         s.networkStateStatus = "addresses_cut";
         s.networkFilter = "withheld";
         s.networkAddressesCut = 14467;
         // One host and one name leave nothing over, so no "other hosts" is added.
         s.networkAddressesCutHosts = 1;
         s.networkAddressesCutNames = std::vector<std::string>{"wide.example"};
       }), {K::networkStateUndelivered},
       "Network rules not delivered \u2014 the host names in your network rules resolve to more addresses than the "
       "network filter can carry: 14467 addresses of wide.example are left out, so it blocks every network "
       "connection of your AI tools, apart from those within this Mac unless your rules deny some of them, until they fit again. Use address ranges for "
       "hosts with many addresses, or name fewer hosts."},
      {"a denied host's kept addresses that did not read back", status([](DaemonStatus& s) {
         s.networkStateStatus = "addresses_cut";
         s.networkFilter = "withheld";
         s.networkAddressesCut = 2;
         s.networkAddressesCutHosts = 1;
         s.networkAddressesCutNames = std::vector<std::string>{"kept.example"};
         // Naming the host here changes the reason given. Although addresses are counted as cut,
         // the message blames stored addresses that did not read back, drops the count, and waits
         // for the name to resolve rather than for the addresses to fit.
         s.networkAddressesUnreadNames = std::vector<std::string>{"kept.example"};
       }), {K::networkStateUndelivered},
       "Network rules not delivered \u2014 the addresses Orvane kept for kept.example did not read back when it "
       "started, and its name has not resolved since, so it blocks every network connection of your AI tools, apart "
       "from those within this Mac unless your rules deny some of them, until its name resolves."},
      {"a denied host's addresses left out while the filter keeps its rules", status([](DaemonStatus& s) {
         // No count, hosts or names are set, so the sentence ends at "can carry" without an empty
         // list, and the advice on address ranges still follows.
         s.networkStateStatus = "addresses_cut";
         s.networkFilter = "applied";
       }), {K::networkStateUndelivered},
       "Network rules not delivered \u2014 the host names in your network rules resolve to more addresses than the "
       "network filter can carry; the network filter still applies the rules it had before, until it takes the "
       "state that blocks every network connection of your AI tools. Use address ranges for hosts with many "
       "addresses, or name fewer hosts."},
      {"host names of many hosts without an address", status([](DaemonStatus& s) {
         // Three hosts with one name given: the message counts the remaining 3 - 1 = 2.
         s.networkHostsUnresolved = 3;
         s.networkHostsUnresolvedNames = std::vector<std::string>{"a.example"};
       }), {K::networkHostsUnresolved},
       "Host names not resolved \u2014 Orvane doesn't know the address of a.example and 2 other hosts yet, so rules "
       "that name these hosts can't block connections to them until their names resolve. Check the names, or use "
       "addresses or ranges in these rules."},
      {"a network filter given no rules yet", status([](DaemonStatus& s) {
         s.networkStateStatus = "ok";
         // The daemon's side is in order and the filter's is not: it has received nothing yet. The
         // block described here includes connections within this Mac, which the withheld case
         // above leaves open.
         s.networkFilter = "none";
       }), {K::networkFilterWithoutRules},
       "Network filter without rules \u2014 the network filter hasn't received your network rules yet, so it "
       "blocks every network connection of your AI tools, those within this Mac too, until they arrive."},
      {"a network filter whose rules do not decode", status([](DaemonStatus& s) {
         s.networkStateStatus = "ok";
         // Shares its kind with the row above but not its headline: here rules are stored and
         // can't be read, so the cure is a new delivery, not the first one.
         s.networkFilter = "undecodable";
       }), {K::networkFilterWithoutRules},
       "Network filter can't read its rules \u2014 the network rules stored for the network filter can't be "
       "read, so it blocks every network connection of your AI tools, those within this Mac too, until Orvane "
       "delivers them again."},
      {"a network filter applying rules, or not running", status([](DaemonStatus& s) {
         s.networkStateStatus = "ok";
         // The pair of a delivered state and a filter that applies it is the normal case, and must
         // give nothing.
         s.networkFilter = "applied";
       }), {}, ""},
      {"the organisation's last policy refused", status([](DaemonStatus& s) {
         s.orgPolicyStatus = "refused_too_large";
         // The daemon's text brings its own full stop, and the message must not show two. Bounds
         // without one, as in the network rows below, get it added.
         s.orgPolicyBound = "the last organisation policy was refused: it would take 2 MB.";
       }), {K::orgPolicyNotTaken},
       "Organisation policy not taken \u2014 Orvane couldn't take your organisation's latest policy: the last "
       "organisation policy was refused: it would take 2 MB. The last one it took stays in force."},
      {"the organisation's lists in force past a bound", status([](DaemonStatus& s) {
         // Raises the same kind as the refusal above but says something else: nothing was turned
         // away, and the policy past the limit is the one in force.
         s.orgPolicyStatus = "too_large";
       }), {K::orgPolicyNotTaken},
       "Organisation policy past a limit \u2014 your organisation's policy in force breaks a limit of this "
       "version. It stays in force until your organisation sends one within the limit."},
      {"the organisation's network rules past a bound", status([](DaemonStatus& s) {
         s.orgNetworkPolicyStatus = "too_large";
         // Without a full stop of its own and set after a colon, in contrast to the local rules'
         // bound, which takes the place of the whole phrase.
         s.orgNetworkPolicyBound = "network rule 'r' has 300 destinations; the limit is 256";
       }), {K::orgNetworkPolicyOverBound},
       "Organisation network rules past a limit \u2014 your organisation's network rules break a limit of this "
       "version: network rule 'r' has 300 destinations; the limit is 256. They stay in force until your "
       "organisation sends new ones."},
      {"an organisation network rule whose destination does not read", status([](DaemonStatus& s) {
         s.orgNetworkPolicyStatus = "unreadable_destination";
         // The destination has a blank after the last digit, which is why it is no address. The
         // quotes in the daemon's text are kept, as they alone make that blank visible.
         s.orgNetworkPolicyBound = "network_rule 'block' destination ip \"10.9.0.1 \" is no IP address";
       }), {K::orgNetworkPolicyUnreadable},
       "Organisation network rule Orvane can't read \u2014 your organisation's network rules name a destination "
       "this version can't read: network_rule 'block' destination ip \"10.9.0.1 \" is no IP address. A block of it "
       "blocks your AI tools' connections to every address on its ports, and an allow of it allows nothing, until "
       "your organisation sends new rules."},
      {"the organisation's last network rules refused, none in force", status([](DaemonStatus& s) {
         s.orgNetworkPolicyStatus = "refused_too_large";
         // One byte over the limit, 983041 against 983040. The text itself says that no network
         // rules are in force, so the message must not end with the promise the other refusal
         // makes, that the last policy taken stays in force.
         s.orgNetworkPolicyBound = "the last organisation network policy was refused: org network_acl rules take "
                                   "983041 bytes; the limit is 983040; no organisation network rules are in force";
       }), {K::orgNetworkPolicyNotTaken},
       "Organisation network rules not taken \u2014 Orvane couldn't take your organisation's latest network rules: "
       "the last organisation network policy was refused: org network_acl rules take 983041 bytes; the limit is "
       "983040; no organisation network rules are in force."},
      {"the organisation's last network rules did not parse", status([](DaemonStatus& s) {
         // No reason is given, so the message stops after its first sentence, without a colon that
         // leads nowhere.
         s.orgNetworkPolicyStatus = "refused_invalid";
       }), {K::orgNetworkPolicyNotTaken},
       "Organisation network rules not taken \u2014 Orvane couldn't take your organisation's latest network rules."},
      {"a damaged event history set aside", status([](DaemonStatus& s) {
         s.eventStoreStatus = "replaced_damaged";
         // The name appears in the message word for word, so that the user can find the kept file.
         s.eventStoreSetAside = "orvane.db.damaged-20260101T000000Z";
       }), {K::eventHistoryDamaged},
       "Event history set aside \u2014 Orvane found its event history damaged and started a new one; protection "
       "went on. The damaged file is kept as orvane.db.damaged-20260101T000000Z in Orvane's data folder."},
      {"a damaged event history with no file to replace it", status([](DaemonStatus& s) {
         // The same status has two readings. With a file set aside the history was damaged, and
         // events are kept again only from the next start; without one, in the row that follows,
         // the disk could not be opened and storing resumes by itself.
         s.eventStoreStatus = "in_memory";
         s.eventStoreSetAside = "orvane.db.damaged-20260101T000000Z";
       }), {K::eventHistoryDamaged},
       "Event history kept in memory only \u2014 Orvane found its event history damaged and could not start a new "
       "one on disk (the damaged file is kept as orvane.db.damaged-20260101T000000Z). Protection goes on; events "
       "recorded until Orvane restarts will not be kept. Once there is room on the disk, Orvane keeps events again "
       "from its next start."},
      {"an event history that cannot be opened", status([](DaemonStatus& s) { s.eventStoreStatus = "in_memory"; }),
       {K::eventHistoryDamaged},
       "Event history kept in memory only \u2014 Orvane could not open its event history on disk (the disk may be "
       "full). Protection goes on; events recorded until there is room on the disk again will not be kept. Once "
       "there is room, Orvane stores events on the disk again by itself within seconds."},
      {"a damaged event history kept in use", status([](DaemonStatus& s) { s.eventStoreStatus = "damaged"; }),
       {K::eventHistoryDamaged},
       "Event history damaged \u2014 Orvane's event history is damaged: some events may be missing. Protection "
       "goes on."},
      {"events the store refused and the queue dropped", status([](DaemonStatus& s) {
         s.eventStoreStatus = "ok";
         // Refused and dropped events are added up: 50 + 2 gives the 52 in the message. The
         // store's own status is ok here and does not hold the notice back.
         s.eventStoreFailures = 50;
         s.eventQueueDrops = 2;
       }), {K::eventsNotRecorded},
       "Events not recorded \u2014 Orvane could not record 52 events since it started (the disk may be full). Its "
       "decisions were still enforced."},
      {"none lost", status([](DaemonStatus& s) {
         // Both counters are reported and both are zero, which must read as nothing lost and not
         // as "0 events".
         s.eventStoreFailures = 0;
         s.eventQueueDrops = 0;
       }), {}, ""},
      {"the watched processes could not be written down", status([](DaemonStatus& s) {
         // Only this word raises the notice; the next row sets "ok" and gets none.
         s.watchedProcessesStore = "write_failed";
       }), {K::watchedProcessesNotKept},
       "AI tool processes not saved \u2014 Orvane couldn't save the list of processes AI tools started (the disk "
       "may be full); it keeps watching them and keeps trying, but if Orvane restarts before it succeeds, processes "
       "whose tool has ended may no longer be watched."},
      {"a value the application does not know", status([](DaemonStatus& s) { s.watchedProcessesStore = "ok"; }), {},
       ""},
      {"learning mode on this Mac", status([](DaemonStatus& s) {
         s.workingMode = 0;
         // On a standalone Mac the user sets the mode, so the message ends there. The next row
         // leaves this unset and gets the added sentence that the organisation sets it.
         s.standalone = true;
       }), {K::notEnforcing},
       "Learning mode \u2014 denies are recorded, not enforced: what your rules deny shows in the events but isn't "
       "blocked, so your AI tools can still do it."},
      {"learning mode set by the organisation", status([](DaemonStatus& s) { s.workingMode = 0; }), {K::notEnforcing},
       "Learning mode \u2014 denies are recorded, not enforced: what your rules deny shows in the events but isn't "
       "blocked, so your AI tools can still do it. Your organisation sets this mode."},
      {"a working mode this version does not know", status([](DaemonStatus& s) { s.workingMode = 2; }),
       {K::notEnforcing},
       "Working mode not known \u2014 the Orvane service reports working mode 2, which this version doesn't know. "
       "It isn't the enforcing mode, so denies may be recorded, not enforced."},
      {"everything at once", status([&](DaemonStatus& s) {
         // Eight members raise seven notices: the two about the saved rules make one. The expected
         // order puts what affects connections first, then the saved rules, then the
         // organisation's policies and last the event history, so it does not follow the order of
         // these assignments.
         s.orgNetworkPolicyStatus = "too_large";
         s.orgPolicyStatus = "refused_too_large";
         s.localPolicyStatus = "over_bound";
         s.localPolicyBound = sentence;
         // The filter's state is not set in this row, and the message still uses the wording of a
         // filter that blocks, as for withheld.
         s.networkStateStatus = "too_large";
         s.networkAddressesCut = 3;
         s.eventStoreStatus = "replaced_damaged";
         s.eventStoreFailures = 1;
       }),
       {K::networkStateUndelivered, K::networkAddressesCut, K::storedRuleOverBound, K::orgPolicyNotTaken,
        K::orgNetworkPolicyOverBound, K::eventHistoryDamaged, K::eventsNotRecorded},
       "Network rules not delivered \u2014 your network rules are too large to deliver to the network filter, so "
       "it blocks every network connection of your AI tools, apart from those within this Mac unless your rules deny some of them, until the rules "
       "fit again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<StatusNotice> notices = StatusNoticesOf(c.status);
    // Collected in the order returned, without sorting, because the order is part of what is
    // tested.
    std::vector<K> kinds;
    for (const StatusNotice& n : notices) kinds.push_back(n.kind);
    EXPECT_EQ(kinds, c.kinds);
    // The kinds have been compared already; a row without notices has no front to read, and
    // front() on an empty vector is undefined.
    if (notices.empty()) continue;
    const ProtectionNotice band = notices.front().asProtectionNotice();
    EXPECT_EQ(band.message, c.first);
    // Turned into a band, a status notice has no action, unlike the band over unreadable rules
    // above, which offers to replace them.
    EXPECT_FALSE(band.action);
    // The popover's body is a sentence of its own.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(notices.front().sentence().front())));
  }
}

TEST(SetupAutoOpen, Decisions) {
  // Either input is enough to settle the question, and only both being false leaves it open.
  EXPECT_FALSE(SetupAutoOpen::isResolved(false, false));
  EXPECT_TRUE(SetupAutoOpen::isResolved(true, false));
  EXPECT_TRUE(SetupAutoOpen::isResolved(false, true));
  // Setup opens by itself for exactly one of the tried combinations: the first input true and the
  // other two false. The three lines after it turn one input around at a time, and each is enough
  // to prevent it.
  EXPECT_TRUE(SetupAutoOpen::shouldAutoOpen(true, false, false));
  EXPECT_FALSE(SetupAutoOpen::shouldAutoOpen(true, false, true));
  EXPECT_FALSE(SetupAutoOpen::shouldAutoOpen(true, true, false));
  EXPECT_FALSE(SetupAutoOpen::shouldAutoOpen(false, false, false));
  using T = SetupAutoOpen::ReopenTarget;
  // The first input is weighed before the second: when it is false the setup window comes back,
  // even though the second is true. Once it is true, the second chooses between the main window
  // and the popover.
  EXPECT_EQ(SetupAutoOpen::reopenTarget(false, true), T::setupWindow);
  EXPECT_EQ(SetupAutoOpen::reopenTarget(true, true), T::mainWindow);
  EXPECT_EQ(SetupAutoOpen::reopenTarget(true, false), T::popover);
}

TEST(DevBuildTree, CaseSensitiveFolderNames) {
  // Either folder name counts wherever it stands in the path, here derived-ui and on the next line
  // DerivedData.
  EXPECT_TRUE(IsDevBuildTree("/home/ana/src/derived-ui/VantorellMenu"));
  EXPECT_TRUE(IsDevBuildTree("/Users/ana/Library/Developer/Xcode/DerivedData/x/VantorellMenu"));
  // The capitals make this another folder, so an installed copy under such a name is not taken for
  // a build tree.
  EXPECT_FALSE(IsDevBuildTree("/opt/Derived-UI/VantorellMenu"));
  EXPECT_FALSE(IsDevBuildTree("/opt/derived-ui"));  // a folder of that name only, not a path through it
  EXPECT_FALSE(IsDevBuildTree("/usr/bin/VantorellMenu"));
}

TEST(SingletonLock, SecondHolderIsTurnedAwayAndAnUnopenableFileIsReported) {
  testing::TempDir home;
  // Kept in a named variable to the end of the test, so the first holder is still there when the
  // second one asks.
  SingletonLock first = SingletonLock::acquire(home.path());
  ASSERT_EQ(first.outcome, SingletonLock::Outcome::acquired);
  // The file's mode is read from disk rather than from the lock object, so the check covers what
  // other users of the machine would meet.
  struct stat st {};
  ASSERT_EQ(::stat(SingletonLock::lockPath(home.path()).c_str(), &st), 0);
  // The mask 0133 picks execute for the owner and write and execute for group and others; any of
  // these bits fails the test. 0644 passes, and so does a stricter 0600, which a tight umask may
  // leave.
  EXPECT_EQ(st.st_mode & 0133, 0u);  // 0644 at most
  // Both holders live in one process here. A POSIX record lock belongs to the process and would be
  // granted a second time, so a change to that kind of lock would fail on this line.
  EXPECT_EQ(SingletonLock::acquire(home.path()).outcome, SingletonLock::Outcome::heldElsewhere);

  // "Library" is a plain file: the folder and the lock file cannot be made.
  testing::TempDir blocked;
  // The stream is a temporary, so the file is written and closed by the end of the statement and
  // is in place before the lock is asked for.
  std::ofstream(blocked.path() + "/Library") << "x";
  SingletonLock failed = SingletonLock::acquire(blocked.path());
  // Must differ from heldElsewhere: a lock that could not be tried does not mean that another
  // instance is running. The error text that goes with it may not be empty.
  EXPECT_EQ(failed.outcome, SingletonLock::Outcome::openFailed);
  EXPECT_FALSE(failed.openError.empty());
}

TEST(AppStateProvider, RefreshedBreakGlassSurvivesStatusRebuilds) {
  AppStateProvider provider;
  DaemonStatus status;
  status.standalone = true;
  // The first update gives the provider a status to build on before the pause is set, as when a
  // poll has already answered.
  provider.update(status, std::nullopt, DaemonHealth::healthy);
  // Four filled fields, so that the comparison after the rebuild notices a single lost one and not
  // only the active flag.
  BreakGlassStatus running{true, 1000, 1300, "incident"};
  provider.setBreakGlass(running);
  // The next status poll knows nothing of the pause; the header still shows it.
  provider.update(status, std::nullopt, DaemonHealth::healthy);
  // The comparison covers the whole value, because the later update had the same status without
  // any pause in it and rebuilt the state from that.
  EXPECT_EQ(provider.current().breakGlass, running);
  ModeCapabilities caps = ModeCapabilities::derive(provider.current());
  EXPECT_TRUE(caps.isBreakGlassActive);
  // While the pause runs it can be ended but not started again; the two permissions are opposites
  // at this point.
  EXPECT_TRUE(caps.canEndBreakGlass);
  EXPECT_FALSE(caps.canStartBreakGlass);
  // A default value clears the pause. The update after it matters: a provider that had kept the
  // earlier value aside would bring the pause back with this rebuild.
  provider.setBreakGlass(BreakGlassStatus{});
  provider.update(status, std::nullopt, DaemonHealth::healthy);
  EXPECT_FALSE(ModeCapabilities::derive(provider.current()).isBreakGlassActive);
}

}  // namespace
}  // namespace vantorell::menu
