#include "VantorellMenu/Models/StatusNotices.h"

#include <algorithm>
#include <limits>

#include "VantorellMenu/Utilities/EventTimeFormat.h"
#include "VantorellMenu/Utilities/VisibleText.h"

namespace vantorell::menu {
namespace {

// The daemon's words (a host, a file's name) as a notice shows them: each
// notice says them made visible once, here, so every place that shows a
// notice shows them alike.
std::string Shown(const std::string& outside) { return VisibleText(outside).toStdString(); }

// The daemon's sentence as a clause of ours: no trailing full stop doubled,
// its own escapes as it wrote them.
std::string Clause(const std::optional<std::string>& sentence) {
  if (!sentence || sentence->empty()) return {};
  std::string out = *sentence;
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return VisibleSentence(out).toStdString();
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// "a.example", "a.example and b.example", "a.example, b.example and 3 other
// hosts"; "3 hosts" when the status names none of them.
std::string HostsNamed(const std::vector<std::string>& names, uint64_t hosts) {
  const uint64_t others = hosts > names.size() ? hosts - names.size() : 0;
  std::vector<std::string> parts;
  for (const std::string& name : names) parts.push_back(Shown(name));
  if (others > 0) {
    const std::string noun = others == 1 ? " host" : " hosts";
    parts.push_back(std::to_string(others) + (names.empty() ? noun : " other" + noun));
  }
  return Listed(parts);
}

// What the filter does while the daemon withholds the rules from it, ending
// in "until <until>". It is what the filter's own report says, not what the
// daemon sent it: a filter that is not running, or an older one that does
// not report, blocks nothing.
std::string WhileWithheld(const DaemonStatus& status, const std::string& until) {
  if (status.networkFilter == "not_running") {
    return ", and the network filter is not running: nothing filters your AI tools' connections until it runs "
           "again.";
  }
  if (status.networkFilter == "unreported") {
    return ", and the network filter doesn't say what it applies (it may be an older version): your AI tools' "
           "connections may not be filtered until it is updated.";
  }
  if (status.networkFilter == "applied" || status.networkFilter == "stale") {
    return "; the network filter still applies the rules it had before, until it takes the state that blocks "
           "every network connection of your AI tools.";
  }
  // Within this Mac too when a rule withheld denies any of those: the
  // filter cannot tell which without the rules.
  return ", so it blocks every network connection of your AI tools, apart from those within this Mac unless your "
         "rules deny some of them, until " +
         until + ".";
}

StatusNotice AddressesCutNotice(const DaemonStatus& status) {
  const std::vector<std::string> names = status.networkAddressesCutNames.value_or(std::vector<std::string>{});
  const uint64_t hosts = std::max<uint64_t>({status.networkAddressesCutHosts.value_or(0), names.size(), 1});
  const uint64_t cut = status.networkAddressesCut.value_or(0);
  std::string left = "the host names in your network rules resolve to more addresses than the network filter can carry";
  if (cut > 0) {
    left += ": " + std::to_string(cut) + (cut == 1 ? " address of " : " addresses of ") + HostsNamed(names, hosts) +
            (cut == 1 ? " is" : " are") + " left out";
  }
  std::string advice = " Use address ranges for hosts with many addresses, or name fewer hosts.";
  // Addresses kept from before that did not read back are no sign of too
  // many hosts: they are missing until the names answer again.
  const std::vector<std::string> unread = status.networkAddressesUnreadNames.value_or(std::vector<std::string>{});
  if (!unread.empty()) {
    const bool one = unread.size() == 1;
    left = "the addresses Orvane kept for " + HostsNamed(unread, unread.size()) +
           " did not read back when it started, and " + (one ? "its name has" : "their names have") +
           " not resolved since";
    advice.clear();
  }
  const std::string until = unread.empty()                ? "they fit again"
                            : unread.size() == 1 ? "its name resolves"
                                                 : "their names resolve";
  // A deny rule that misses addresses would let a tool reach them: the
  // daemon withholds the rules instead, which ranks as any state withheld.
  if (status.networkStateStatus == "addresses_cut") {
    return {StatusNotice::Kind::networkStateUndelivered, "Network rules not delivered",
            left + WhileWithheld(status, until) + advice};
  }
  return {StatusNotice::Kind::networkAddressesCut, "Some host addresses not covered",
          left + ", and rules that name " + (hosts == 1 ? "this host" : "these hosts") + " don't apply to " +
              (cut == 1 ? "it" : "them") + "." + advice};
}

StatusNotice HostsUnresolvedNotice(const DaemonStatus& status) {
  const std::vector<std::string> names = status.networkHostsUnresolvedNames.value_or(std::vector<std::string>{});
  const uint64_t hosts = std::max<uint64_t>({*status.networkHostsUnresolved, names.size(), 1});
  return {StatusNotice::Kind::networkHostsUnresolved, "Host names not resolved",
          "Orvane doesn't know the address of " + HostsNamed(names, hosts) +
              " yet, so rules that name " + (hosts == 1 ? "this host" : "these hosts") +
              " can't block connections to " + (hosts == 1 ? "it" : "them") +
              " until " + (hosts == 1 ? "its name resolves" : "their names resolve") +
              ". Check the names, or use addresses or ranges in these rules."};
}

// The parts of the organisation's policy the daemon names, in the user's
// words, each once; a part this version does not know is one of "other parts".
std::string OrgPartsNamed(const std::vector<std::string>& parts) {
  std::vector<std::string> words;
  bool other = false;
  for (const std::string& part : parts) {
    const std::string word = part == "process_acl"      ? "program rules"
                             : part == "file_acl"       ? "file rules"
                             : part == "network_acl"    ? "network rules"
                             : part == "agent_settings" ? "settings"
                                                        : "";
    if (word.empty()) {
      other = true;
    } else if (std::find(words.begin(), words.end(), word) == words.end()) {
      words.push_back(word);
    }
  }
  if (words.empty()) return "policy parts";
  if (other) words.push_back("other parts");
  return Listed(words);
}

// The notice for the one of `states` that `value` names; none for a value
// this version does not know.
struct StateWords {
  const char* value;
  const char* headline;
  std::string detail;
};
std::optional<StatusNotice> NoticeOfState(const std::optional<std::string>& value, StatusNotice::Kind kind,
                                          const std::vector<StateWords>& states) {
  for (const StateWords& state : states) {
    if (value == state.value) return StatusNotice{kind, state.headline, state.detail};
  }
  return std::nullopt;
}

// A word from the daemon quoted in a notice: shown as it is, invisible
// characters escaped, and cut when long. The cut falls between characters as
// they are shown: never inside a character's UTF-8 or UTF-16 form (an emoji
// is whole or gone) nor inside an escape ("\u{20" would name no character).
std::string QuotedWord(const std::string& word) {
  constexpr qsizetype kMost = 40;
  const QString text = QString::fromStdString(word);
  QString shown;
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype width =
        text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
    const QString next = VisibleText(text.mid(i, width));
    if (shown.size() + next.size() > kMost) {
      shown += QChar(0x2026);
      break;
    }
    shown += next;
    i += width;
  }
  return "\u201C" + shown.toStdString() + "\u201D";
}

bool OneOf(const std::string& word, std::initializer_list<const char*> known) {
  return std::any_of(known.begin(), known.end(), [&](const char* k) { return word == k; });
}

// The organisation's policy as the daemon could read it back at its start.
// In each of these states the server is asked for the whole policy again.
std::optional<StatusNotice> OrgPolicyNotReadNotice(const DaemonStatus& status) {
  const std::string arrives = " Keep this Mac connected so it arrives.";
  const std::string parts = OrgPartsNamed(status.orgPolicyPartsNotInForce.value_or(std::vector<std::string>{}));
  // Connections are blocked only while the network filter enforces.
  const std::string blocked = status.networkProtection == "on"
                                  ? "every program they start, every file they touch and every connection they make"
                                  : "every program they start and every file they touch";
  return NoticeOfState(
      status.orgPolicyStatus, StatusNotice::Kind::orgPolicyNotRead,
      {{"not_in_force", "Organisation policy not in force",
        "Orvane has no copy of your organisation's policy it can read, so only the rules on this Mac are in force, "
        "enforced rather than only recorded, until your organisation's server sends the policy again, which Orvane "
        "has asked for." +
            arrives},
       {"partly_in_force", "Organisation policy partly in force",
        "Orvane couldn't read your organisation's " + parts +
            " from any copy it kept, so they are not in force until your organisation's server sends the policy "
            "again, which Orvane has asked for; the rest of your organisation's policy and the rules on this Mac "
            "still apply." +
            arrives},
       {"lockdown", "Organisation policy lost \u2014 AI tools blocked",
        "Orvane kept your organisation's policy before, but no copy of it can be read now, so it blocks what your AI "
        "tools do: " + blocked + ", until your organisation's server sends the policy again, which Orvane has asked "
        "for." + arrives},
       {"last_admitted", "Organisation policy from its last copy",
        "Orvane couldn't read the organisation policy it kept, so it enforces the copy it last accepted and has "
        "asked your organisation's server for the whole policy again. Until it arrives, what that copy denies is "
        "denied, even if your organisation set this Mac only to record." +
            arrives}});
}

// The watched processes as the daemon could read them back at its start.
// Only processes that outlived the AI tool that started them are known from
// that list alone: a running tool's own are found again.
std::optional<StatusNotice> WatchedProcessesNotReadNotice(const DaemonStatus& status) {
  const std::string still =
      " Your AI tools, and everything they start from now on, are still watched; to be sure, quit programs an AI "
      "tool left running before the restart.";
  const std::string outlived =
      "programs AI tools started before the restart that outlived their tool may not be watched.";
  // The most severe of the states a daemon lists; the single word of an older one.
  std::optional<std::string> readState;
  for (const char* state : {"lost", "unreadable", "partly_read", "previous_copy"}) {
    if (!readState && status.watchedProcessesStoreIs(state)) readState = state;
  }
  return NoticeOfState(
      readState, StatusNotice::Kind::watchedProcessesNotRead,
      {{"lost", "Earlier programs treated as AI tools",
        "Orvane lost its list of the processes AI tools started when it restarted, so programs of yours that were "
        "running before the restart, and what they start, get an AI tool's limits until they quit. Programs you "
        "open now are not limited; quit and reopen one that needs to run without the limits."},
       {"previous_copy", "AI tool processes may not all be watched",
        "Orvane couldn't read its list of the processes AI tools started when it restarted, so it used the copy "
        "kept before it: a program an AI tool started just before the restart that outlived its tool may not be "
        "watched." +
            still},
       {"partly_read", "AI tool processes may not all be watched",
        "Orvane's list of the processes AI tools started was cut short when it restarted, and only the whole "
        "entries in it were read: " +
            outlived + still},
       {"unreadable", "AI tool processes may not be watched",
        "Orvane couldn't read its list of the processes AI tools started, nor the copy kept before it, when it "
        "restarted: " +
            outlived + still}});
}

// Events the store refused (counted across restarts, since a time, by a
// daemon that gives one) and events the queue dropped (since this start).
std::optional<StatusNotice> EventsNotRecordedNotice(const DaemonStatus& status, const NoticeTimeFormat& time) {
  const uint64_t dropped = status.eventQueueDrops.value_or(0);
  const uint64_t failed = status.eventStoreFailures.value_or(0);
  auto events = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " event" : " events"); };
  if (failed == 0 || !status.eventStoreFailuresSince) {
    // Both counted since the daemon started (an older daemon, or nothing
    // refused by the store). Saturating: two counts near their ends must not
    // wrap to a small one.
    const uint64_t lost = dropped > std::numeric_limits<uint64_t>::max() - failed
                              ? std::numeric_limits<uint64_t>::max()
                              : dropped + failed;
    if (lost == 0) return std::nullopt;
    return StatusNotice{StatusNotice::Kind::eventsNotRecorded, "Events not recorded",
                        "Orvane could not record " + events(lost) +
                            " since it started (the disk may be full). Its decisions were still enforced."};
  }
  const std::string& since = *status.eventStoreFailuresSince;
  const std::string when =
      ParseEventTimestamp(since) ? " since " + EventTimeFormat::dayAndTime(since, time.timeZone, time.locale) : "";
  return StatusNotice{StatusNotice::Kind::eventsNotRecorded, "Events not recorded",
                      "Orvane could not record " + events(failed) + when +
                          (dropped > 0 ? " and " + std::to_string(dropped) + " more since it last started" : "") +
                          " (the disk may be full). Its decisions were still enforced. Once there is room again, "
                          "Orvane notes in its event history how many were lost."};
}

// The daemon bounds its list; a long one still reads as a sentence.
// `unnamed`: files the daemon counts but left out of its list.
std::string NamedFiles(const std::vector<std::string>& names, uint64_t unnamed = 0) {
  constexpr size_t kNamed = 4;
  std::vector<std::string> shown;
  for (size_t i = 0; i < std::min(names.size(), kNamed); ++i) shown.push_back(Shown(names[i]));
  const uint64_t more = (names.size() > kNamed ? names.size() - kNamed : 0) + unnamed;
  if (more > 0) shown.push_back(std::to_string(more) + (names.empty() ? " not named here" : " more"));
  return Listed(shown);
}

// Files the daemon set aside: those it couldn't read; rules files changed
// outside Orvane that it kept before saving over them (read fine, or never
// read: not damage); and rules too large to read back that it kept when the
// user chose to replace them (not damage either).
// `count`: the daemon's count of them all, when it gives one; the files it
// left out of its list are told with the unread ones (with the kept rules
// files when it named none it couldn't read).
StatusNotice KeptFilesNotice(const std::vector<std::string>& names, std::optional<uint64_t> count) {
  std::vector<std::string> unread, changed, replaced;
  for (const std::string& name : names) {
    if (name.find(".changed-") != std::string::npos) {
      changed.push_back(name);
    } else if (name.find(".too-large-") != std::string::npos) {
      replaced.push_back(name);
    } else {
      unread.push_back(name);
    }
  }
  const uint64_t unnamed = count && *count > names.size() ? *count - names.size() : 0;
  const bool unreadTakesUnnamed = !unread.empty() || (changed.empty() && replaced.empty());
  const uint64_t unreadMore = unreadTakesUnnamed ? unnamed : 0;
  const uint64_t changedMore = !unreadTakesUnnamed && !changed.empty() ? unnamed : 0;
  const uint64_t replacedMore = !unreadTakesUnnamed && changed.empty() ? unnamed : 0;
  std::string text;
  const auto add = [&text](const std::string& sentence) { text += (text.empty() ? "" : " ") + sentence; };
  if (!unread.empty() || unreadMore > 0) {
    const bool one = unread.size() + unreadMore == 1;
    const std::string them = one ? "it" : "them";
    add(std::string("Orvane couldn't read ") + (one ? "a file" : "files") + " it keeps across restarts and set " +
        them + " aside, unchanged, in its data folder: " + NamedFiles(unread, unreadMore) +
        ". It never uses or writes over " + them + "; keep " + them + " if you report this problem.");
  }
  if (!changed.empty()) {
    const bool one = changed.size() + changedMore == 1;
    add(std::string("Your rules file had been changed outside Orvane when your rules were saved; Orvane kept ") +
        (one ? "the changed version" : "the changed versions") +
        " aside, unchanged, in its data folder: " + NamedFiles(changed, changedMore) +
        ". If someone else manages this Mac, compare " + (one ? "it" : "them") + " with your rules.");
  }
  if (!replaced.empty()) {
    const bool one = replaced.size() + replacedMore == 1;
    add(std::string("When you replaced saved rules too large for Orvane to read back, Orvane kept ") +
        (one ? "the old rules file" : "the old rules files") + " aside, unchanged, in its data folder: " +
        NamedFiles(replaced, replacedMore) + ". Nothing needs doing; keep " + (one ? "it" : "them") +
        " if you want those rules again.");
  }
  return {StatusNotice::Kind::keptFilesSetAside,
          unread.empty() && unreadMore == 0 ? "Rules file kept aside" : "Files set aside", text};
}

}  // namespace

NoticeTimeFormat NoticeTimeFormat::system() {
  return {EventTimeFormat::systemTimeZone(), EventTimeFormat::systemLocale()};
}

std::string StatusNotice::sentence() const {
  std::string out = detail;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

ProtectionNotice StatusNotice::asProtectionNotice() const {
  return ProtectionNotice{headline + " \u2014 " + detail, std::nullopt};
}

std::vector<StatusNotice> StatusNoticesOf(const DaemonStatus& status, const NoticeTimeFormat& time) {
  using Kind = StatusNotice::Kind;
  std::vector<StatusNotice> notices;
  if (status.networkStateStatus == "too_large") {
    std::string size;
    if (status.networkStateBytes && status.networkStateLimit) {
      size = " (" + std::to_string(*status.networkStateBytes) + " bytes; the limit is " +
             std::to_string(*status.networkStateLimit) + ")";
    }
    notices.push_back({Kind::networkStateUndelivered, "Network rules not delivered",
                       "your network rules are too large to deliver to the network filter" + size +
                           WhileWithheld(status, "the rules fit again")});
  }
  const bool withheldSaid = !notices.empty() || status.networkStateStatus == "addresses_cut";
  const bool protectionOff = NetworkProtectionLacking(status);
  if (status.networkFilter == "none") {
    notices.push_back({Kind::networkFilterWithoutRules, "Network filter without rules",
                       "the network filter hasn't received your network rules yet, so it blocks every network "
                       "connection of your AI tools, those within this Mac too, until they arrive."});
  } else if (status.networkFilter == "undecodable" && status.networkProtection == "on") {
    // What it kept is what is in force, but not past its next start.
    notices.push_back({Kind::networkFilterWithoutRules, "Network filter can't read its rules",
                       "the network rules stored for the network filter can't be read. It enforces your network "
                       "rules now, but if it restarts before Orvane delivers them again, it blocks every network "
                       "connection of your AI tools, those within this Mac too. Retry delivers them."});
  } else if (status.networkFilter == "undecodable" && status.networkFilterVersion) {
    // It keeps the last rules it could read: those apply, the ones in force
    // don't.
    notices.push_back({Kind::networkFilterWithoutRules, "Network filter can't read its rules",
                       "the network rules stored for the network filter can't be read, so it keeps enforcing the "
                       "rules it had before, and your current network rules don't all apply until Orvane delivers "
                       "them again. Retry delivers them."});
  } else if (status.networkFilter == "undecodable") {
    notices.push_back({Kind::networkFilterWithoutRules, "Network filter can't read its rules",
                       "the network rules stored for the network filter can't be read, so it blocks every network "
                       "connection of your AI tools, those within this Mac too, until Orvane delivers them again."});
  } else if (status.networkProtection == "not_available" && !withheldSaid) {
    notices.push_back({Kind::networkFilterNotRunning, "Network filter not available",
                       "the network filter isn't available on this Mac, so nothing filters your AI tools' "
                       "connections and your network rules don't apply."});
  } else if (protectionOff && !withheldSaid && status.networkFilter == "not_running") {
    notices.push_back({Kind::networkFilterNotRunning, "Network filter not running",
                       "the network filter isn't running, so nothing filters your AI tools' connections and your "
                       "network rules don't apply until it runs again. Retry starts it."});
  } else if (protectionOff && status.networkFilter == "stale") {
    notices.push_back({Kind::networkFilterBehind, "Network filter behind",
                       "the network filter enforces other network rules than the ones in force, so your current "
                       "network rules don't all apply until Orvane delivers them. Retry delivers them."});
  } else if (protectionOff && !withheldSaid && !status.networkProtection) {
    notices.push_back({Kind::networkFilterNotEnforcing, "Network rules not confirmed",
                       "the Orvane service doesn't say whether the network filter enforces your network rules (it "
                       "may be an older version), so Orvane can't tell that they apply."});
  } else if (protectionOff && !withheldSaid) {
    notices.push_back({Kind::networkFilterNotEnforcing, "Network rules not confirmed",
                       "the network filter doesn't say which network rules it enforces (it may be an older "
                       "version), so Orvane can't tell that your network rules apply. Retry sets it up again."});
  }
  if (status.networkAddressesCut.value_or(0) > 0 || status.networkStateStatus == "addresses_cut") {
    notices.push_back(AddressesCutNotice(status));
  }
  if (status.networkHostsUnresolved.value_or(0) > 0) notices.push_back(HostsUnresolvedNotice(status));
  // Only 1 enforces; the daemon takes any other mode as learning.
  if (status.workingMode == 0) {
    notices.push_back({Kind::notEnforcing, "Learning mode",
                       "denies are recorded, not enforced: what your rules deny shows in the events but isn't "
                       "blocked, so your AI tools can still do it." +
                           std::string(status.standalone ? "" : " Your organisation sets this mode.")});
  } else if (status.workingMode != 1) {
    notices.push_back({Kind::notEnforcing, "Working mode not known",
                       "the Orvane service reports working mode " + std::to_string(status.workingMode) +
                           ", which this version doesn't know. It isn't the enforcing mode, so denies may be "
                           "recorded, not enforced."});
  }
  // A file that did not load, or one missing whose kept copy does not read:
  // either way something stands in, and the notice says what.
  const bool missing = status.localPolicyStatus == "missing" && status.localPolicyInForce.has_value();
  if (status.localPolicyStatus == "damaged" || missing) {
    // The daemon's reason names its own parts (a parser's words, a copy's
    // file name): it stays in its log, the notice says what it means.
    const std::string unreadable = missing
                                       ? std::string("your rules file is missing and the copy Orvane kept of it can't be read")
                                       : std::string("your rules file can't be read");
    const Kind kind = missing ? Kind::localPolicyMissing : Kind::localPolicyDamaged;
    const std::string headline = missing ? "Saved rules missing" : "Saved rules can't be read";
    const std::string kept = missing ? "copy" : "file";
    const std::string noneInstead = missing ? ", and Orvane has no other rules to use instead"
                                            : " and Orvane has no earlier rules to use instead";
    // The AI tools the user added were named only in the rules that do not
    // read; where the daemon's note of them did not read either, only the
    // built-in tools are blocked, and the notice must not say otherwise.
    const bool addedToolsNotKnown = status.localPolicyAddedTools &&
                                    status.localPolicyAddedTools->find("may not be known") != std::string::npos;
    const std::string addedTools = addedToolsNotKnown
                                       ? " AI tools you added may not be known to Orvane now: only the built-in AI "
                                         "tools are blocked until the rules are replaced."
                                       : "";
    if (status.localPolicyInForce == "lockdown") {
      // The window's remedies replace the rules in the personal edition; a
      // managed Mac's are replaced by whoever manages it.
      const std::string until = status.standalone
                                    ? "until you replace the rules with Use Starter Rules\u2026 or Import File\u2026 "
                                      "in Orvane's window"
                                    : "until your administrator replaces the rules";
      // Connections are blocked only while the network filter enforces.
      const std::string blocked = status.networkProtection == "on"
                                      ? "every program they start, every file they touch and every connection they make"
                                      : "every program they start and every file they touch";
      notices.push_back({kind, headline,
                         unreadable + noneInstead + ", so it blocks what your AI tools do: " + blocked + ", " + until +
                             ". The unreadable " + kept + " is kept." + addedTools});
    } else {
      const std::string inForce = status.localPolicyInForce == "last_admitted"        ? "the last rules it accepted"
                                  : status.localPolicyInForce == "starter_deny_rules" ? "the starter rules' blocks"
                                                                                      : "other rules";
      notices.push_back({kind, headline,
                         unreadable + ". Orvane enforces " + inForce + " in its place " +
                             (status.standalone ? "until you replace them" : "until your administrator replaces them") +
                             "; the unreadable " + kept + " is kept." + addedTools});
    }
  }
  if (status.localPolicyStatus == "over_bound") {
    const std::string why = Clause(status.localPolicyBound);
    notices.push_back({Kind::storedRuleOverBound, "Saved rules past a limit",
                       (why.empty() ? std::string("your saved rules break a limit of this version") : why) +
                           ". They still apply, but no change can be saved until they are within that limit."});
  }
  if (status.localPolicyStatus == "unreadable_destination") {
    const std::string why = Clause(status.localPolicyBound);
    notices.push_back({Kind::localNetworkRuleUnreadable, "Saved network rule Orvane can't read",
                       "your saved network rules name a destination this version can't read" +
                           (why.empty() ? "" : ": " + why) +
                           ". A block of it blocks your AI tools' connections to every address on its ports, and an "
                           "allow of it allows nothing; no change can be saved until that rule is changed or "
                           "removed."});
  }
  if (status.localPolicyStatus == "too_large") {
    // The main window's band says it with its own remedies; the popover
    // says it from here.
    notices.push_back({Kind::localPolicyTooLarge, "Saved rules too large to read back",
                       std::string("Your rules are applied, but the rules file is too large for Orvane to read back, "
                                   "so they can't be shown or changed") +
                           (status.standalone ? " until you replace them with Use Starter Rules\u2026 or Import "
                                                "File\u2026 in Orvane's window."
                                              : "; whoever manages this Mac can replace them.")});
  }
  if (std::optional<StatusNotice> org = OrgPolicyNotReadNotice(status)) {
    notices.push_back(std::move(*org));
  } else if (status.orgPolicyStatus == "refused_too_large") {
    const std::string why = Clause(status.orgPolicyBound);
    notices.push_back({Kind::orgPolicyNotTaken, "Organisation policy not taken",
                       "Orvane couldn't take your organisation's latest policy" + (why.empty() ? "" : ": " + why) +
                           ". The last one it took stays in force."});
  } else if (status.orgPolicyStatus == "too_large") {
    const std::string why = Clause(status.orgPolicyBound);
    notices.push_back({Kind::orgPolicyNotTaken, "Organisation policy past a limit",
                       "your organisation's policy in force breaks a limit of this version" +
                           (why.empty() ? "" : ": " + why) +
                           ". It stays in force until your organisation sends one within the limit."});
  } else if (status.orgPolicyStatus == "write_failed") {
    notices.push_back({Kind::orgPolicyNotSaved, "Organisation policy not saved",
                       "Orvane enforces your organisation's latest policy now but couldn't save it (the disk may be "
                       "full); it keeps trying. If Orvane restarts before it can save it, an older copy will be "
                       "enforced until your organisation's server answers."});
  } else if (status.orgPolicyStatus && !OneOf(*status.orgPolicyStatus, {"ok", "not_in_force", "partly_in_force",
                                                                          "lockdown", "last_admitted"})) {
    // A state this version does not know may be any of them, the worst included.
    notices.push_back({Kind::orgPolicyStateNotKnown, "Organisation policy state not known",
                       "the Orvane service reports your organisation's policy as " +
                           QuotedWord(*status.orgPolicyStatus) +
                           ", which this version doesn't know, so Orvane can't tell whether that policy is in force. "
                           "Updating Orvane lets it say."});
  }
  if (status.orgNetworkPolicyStatus == "too_large") {
    const std::string why = Clause(status.orgNetworkPolicyBound);
    notices.push_back({Kind::orgNetworkPolicyOverBound, "Organisation network rules past a limit",
                       "your organisation's network rules break a limit of this version" +
                           (why.empty() ? "" : ": " + why) +
                           ". They stay in force until your organisation sends new ones."});
  } else if (status.orgNetworkPolicyStatus == "refused_too_large" ||
             status.orgNetworkPolicyStatus == "refused_invalid") {
    // The daemon's sentence says whether earlier rules stay in force or none are.
    const std::string why = Clause(status.orgNetworkPolicyBound);
    notices.push_back({Kind::orgNetworkPolicyNotTaken, "Organisation network rules not taken",
                       "Orvane couldn't take your organisation's latest network rules" +
                           (why.empty() ? std::string(".") : ": " + why + ".")});
  } else if (status.orgNetworkPolicyStatus == "unreadable_destination") {
    const std::string why = Clause(status.orgNetworkPolicyBound);
    notices.push_back({Kind::orgNetworkPolicyUnreadable, "Organisation network rule Orvane can't read",
                       "your organisation's network rules name a destination this version can't read" +
                           (why.empty() ? "" : ": " + why) +
                           ". A block of it blocks your AI tools' connections to every address on its ports, and "
                           "an allow of it allows nothing, until your organisation sends new rules."});
  } else if (status.orgNetworkPolicyStatus && *status.orgNetworkPolicyStatus != "ok") {
    notices.push_back({Kind::orgNetworkPolicyStateNotKnown, "Organisation network rules state not known",
                       "the Orvane service reports your organisation's network rules as " +
                           QuotedWord(*status.orgNetworkPolicyStatus) +
                           ", which this version doesn't know, so Orvane can't tell whether they are in force. "
                           "Updating Orvane lets it say."});
  }
  if (std::optional<StatusNotice> watched = WatchedProcessesNotReadNotice(status)) {
    notices.push_back(std::move(*watched));
  }
  if (status.eventStoreStatus == "in_memory") {
    // Without damage the daemon tries the disk again every few seconds and
    // stores events there as soon as it can; a damaged history it set aside
    // is tried again only at its next start.
    const std::string kept = Shown(status.eventStoreSetAside.value_or(""));
    notices.push_back({Kind::eventHistoryDamaged, "Event history kept in memory only",
                       kept.empty() ? std::string("Orvane could not open its event history on disk (the disk may be "
                                                  "full). Protection goes on; events recorded until there is room "
                                                  "on the disk again will not be kept. Once there is room, Orvane "
                                                  "stores events on the disk again by itself within seconds.")
                                    : "Orvane found its event history damaged and could not start a new one on disk "
                                      "(the damaged file is kept as " + kept + "). Protection goes on; events "
                                      "recorded until Orvane restarts will not be kept. Once there is room on the "
                                      "disk, Orvane keeps events again from its next start."});
  } else if (status.eventStoreStatus == "replaced_damaged") {
    const std::string kept = Shown(status.eventStoreSetAside.value_or(""));
    notices.push_back({Kind::eventHistoryDamaged, "Event history set aside",
                       "Orvane found its event history damaged and started a new one; protection went on. The "
                       "damaged file is kept" +
                           (kept.empty() ? std::string() : " as " + kept) + " in Orvane's data folder."});
  } else if (status.eventStoreStatus == "damaged") {
    notices.push_back({Kind::eventHistoryDamaged, "Event history damaged",
                       "Orvane's event history is damaged: some events may be missing. Protection goes on."});
  }
  if (std::optional<StatusNotice> lost = EventsNotRecordedNotice(status, time)) notices.push_back(std::move(*lost));
  if (status.eventRetentionStatus == "unreadable") {
    notices.push_back({Kind::eventRetentionNotRead, "Event retention not read",
                       status.eventRetentionManaged == true
                           ? std::string("Orvane couldn't read the event retention stored on this Mac; your "
                                         "organisation's retention applies.")
                           : std::string("Orvane couldn't read the event retention you chose, so it keeps every "
                                         "event, removing none by age, until you choose one again in Settings "
                                         "(Privacy).")});
  }
  if (status.watchedProcessesStoreIs("write_failed")) {
    notices.push_back({Kind::watchedProcessesNotKept, "AI tool processes not saved",
                       "Orvane couldn't save the list of processes AI tools started (the disk may be full); it "
                       "keeps watching them and keeps trying, but if Orvane restarts before it succeeds, processes "
                       "whose tool has ended may no longer be watched."});
  }
  const std::vector<std::string> keptNames = status.keptFilesSetAside.value_or(std::vector<std::string>{});
  if (!keptNames.empty() || status.keptFilesSetAsideCount.value_or(0) > 0) {
    notices.push_back(KeptFilesNotice(keptNames, status.keptFilesSetAsideCount));
  }
  return notices;
}

bool IsNetworkFilterNotice(const StatusNotice& notice) {
  using Kind = StatusNotice::Kind;
  return notice.kind == Kind::networkStateUndelivered || notice.kind == Kind::networkFilterWithoutRules ||
         notice.kind == Kind::networkFilterNotRunning || notice.kind == Kind::networkFilterBehind ||
         notice.kind == Kind::networkFilterNotEnforcing;
}

std::optional<std::string> NotEnforcingSentence(const DaemonStatus& status) {
  if (status.workingMode == 1) return std::nullopt;
  if (status.workingMode == 0) return std::string("Learning mode: what your rules deny is recorded, not blocked.");
  return std::string("The working mode isn\u2019t known, so what your rules deny may not be blocked.");
}

bool NetworkProtectionLacking(const DaemonStatus& status) {
  return status.networkProtection != "on" && status.networkProtection != "not_used";
}

std::optional<std::string> NetworkFilterTrouble(const DaemonStatus& status) {
  // One that cannot read its stored rules but keeps those in force enforces
  // them: the notice says what a restart of it would do.
  if (status.networkFilter == "undecodable" && status.networkProtection != "on") {
    return std::string("the network rules stored for it can't be read");
  }
  if (status.networkFilter == "none") return std::string("it hasn't received the network rules");
  if (!NetworkProtectionLacking(status)) return std::nullopt;
  if (status.networkFilter == "not_running") return std::string("it isn't running");
  if (status.networkFilter == "stale") return std::string("it enforces other network rules than the ones in force");
  return std::string("Orvane can't tell that it enforces your network rules");
}

}  // namespace vantorell::menu
