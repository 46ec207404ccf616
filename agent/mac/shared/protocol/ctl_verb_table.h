// The control protocol's verbs, declared once for every party that speaks
// it: the daemon (handler slots, dispatch, permission gate, audit log, the
// capability list of its status reply), the control tool (command words,
// fixed requests, usage text) and the application (the verbs it sends).
//
// Adding a verb is one line in ORVANE_CTL_VERBS plus its handler in the
// daemon. The daemon's handler slot, dispatcher entry, gate and audit
// classes follow from the line; so do the tool's command word and usage
// entry when the verb is offered there.
//
// Header-only and free of any other header of ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One line per verb:
//   X(verb, access, audit, call, request, announce, cli, help)
//
// verb      the name on the wire (the request's "cmd"); also the name of the
//           daemon's handler slot and of the CtlVerb enumerator.
// access    who may send it besides root:
//             ReadOnly      also the console user
//             AuthRefGated  also the console user; the handler demands an
//                           authorisation reference ("auth_ref") first
//                           (set_event_retention: for a shorter window only)
//             RootOnly      root alone
// audit     Audit: the daemon logs the request as an audit line; Quiet: not.
// call      the daemon handler slot's call form:
//             Plain    no argument
//             Body     the whole request text
//             BodyCtx  the request text and the connection's context
//             Stream   none: the connection becomes a one-way stream; the
//                      slot is a hook run once the stream is acknowledged
// request   NoArguments: the request is {"cmd":"<verb>"} (an "auth_ref" may
//           be added); Arguments: the request carries further members.
// announce  Announced: listed in the status reply's "ctl_verbs". Those
//           verbs are listed in table order and clients look for them, so
//           their relative order is fixed: a new announced verb goes last.
// cli       position in the control tool's usage text (its command word is
//           the verb with "-" for "_"); 0: the tool does not offer it.
// help      the tool's usage text for it, lines separated by "\n"; a
//           trailing "\n" leaves a blank line after the entry.
#define ORVANE_CTL_VERBS(X)                                                                                          \
  X(status, ReadOnly, Quiet, Plain, NoArguments, Announced, 1, "Print daemon status")                                \
  X(policy_dump, ReadOnly, Quiet, Plain, NoArguments, Unannounced, 4, "Dump the active policy")                      \
  X(perf_stats, ReadOnly, Quiet, Plain, NoArguments, Unannounced, 7,                                                 \
    "Show ES callback latency, fork counters,\nand per-event seq gap signal (JSON)")                                 \
  X(diag, ReadOnly, Quiet, Plain, NoArguments, Unannounced, 8,                                                       \
    "Dump status+policy+events+perf_stats+health for support")                                                       \
  X(get_org_policy, ReadOnly, Quiet, Plain, NoArguments, Announced, 10,                                              \
    "Print the current org policy (agent_settings + ACLs)")                                                          \
  X(get_events, ReadOnly, Quiet, BodyCtx, Arguments, Announced, 11,                                                  \
    "Print recent enforcement events from the local audit log\n"                                                     \
    "[--event-type TYPE] [--action denied|allowed|logged]\n"                                                         \
    "[--since YYYY-MM-DDTHH:MM:SSZ] [--source org_|local_]\n"                                                        \
    "[--search TEXT] [--limit N] [--offset N]\n"                                                                     \
    "[--after-id N] (ascending drain cursor; incompatible\n"                                                         \
    "with --offset and the filter flags above)\n"                                                                    \
    "[--before-id N] (load-older keyset cursor; rows with\n"                                                         \
    "id < N, composable with filters; incompatible with\n"                                                           \
    "--offset and --after-id)\n")                                                                                    \
  X(tail_events, ReadOnly, Quiet, Stream, NoArguments, Unannounced, 9,                                               \
    "Stream enforcement events as NDJSON (Ctrl-C to stop)")                                                          \
  X(analyze_noise, ReadOnly, Quiet, Body, Arguments, Unannounced, 0, "")                                             \
  X(set_event_retention, AuthRefGated, Quiet, BodyCtx, Arguments, Unannounced, 20,                                  \
    "Set how many days stored events are kept\n--days N (1..365; a shorter retention needs --auth-ref)")             \
  X(delete_all_events, AuthRefGated, Quiet, BodyCtx, NoArguments, Unannounced, 0, "")                                \
  X(break_glass, RootOnly, Audit, Plain, NoArguments, Announced, 2, "Enable break-glass mode (legacy zero-arg)")      \
  X(disable_break_glass, RootOnly, Audit, Plain, NoArguments, Announced, 3,                                          \
    "Return to normal enforcement (legacy zero-arg)")                                                                \
  X(set_break_glass, AuthRefGated, Audit, BodyCtx, Arguments, Announced, 12,                                         \
    "Activate / deactivate break-glass with justification + TTL\n"                                                   \
    "[--justification STR --ttl-seconds N] OR [--disable]")                                                          \
  X(get_break_glass_status, ReadOnly, Audit, Plain, NoArguments, Announced, 13,                                      \
    "Print current break-glass state (active, justification, expiry)")                                               \
  X(get_local_policy, ReadOnly, Audit, Plain, NoArguments, Announced, 14,                                            \
    "Print the device's local policy (rules + version + mode)")                                                      \
  X(set_local_policy, AuthRefGated, Audit, BodyCtx, Arguments, Announced, 15,                                        \
    "Apply a local policy from a JSON file\n--file PATH (\"-\" = stdin) [--expected-version N]")                     \
  X(get_merged_policy, ReadOnly, Audit, Plain, NoArguments, Announced, 16,                                           \
    "Print the daemon-computed merged effective policy view")                                                        \
  X(reload, AuthRefGated, Audit, BodyCtx, NoArguments, Unannounced, 5, "Reload policy")                              \
  X(get_onboarding_info, ReadOnly, Quiet, BodyCtx, NoArguments, Unannounced, 0, "")                                  \
  X(get_init_applist, ReadOnly, Quiet, Plain, NoArguments, Announced, 0, "")                                         \
  X(get_watch_applist, ReadOnly, Quiet, Plain, NoArguments, Unannounced, 18,                                         \
    "Print a live WatchAppList snapshot (ancestor_root + canonical_name\n"                                           \
    "+ pid + task_cookie + process_path; no argv)")                                                                  \
  X(list_pickable_processes, ReadOnly, Quiet, Plain, NoArguments, Unannounced, 0, "")                                \
  X(get_volumes, ReadOnly, Quiet, Plain, NoArguments, Announced, 19,                                                 \
    "Print the volume table (mounts, kinds, generation,\nlookup counters)")                                          \
  X(get_network_state, ReadOnly, Quiet, Plain, NoArguments, Unannounced, 17,                                         \
    "Print the current compiled network state (version, rules, ipsets,\n"                                            \
    "tools, watchRoots + watchAppList; withheld in place of the rules\n"                                            \
    "when they are too large) \xe2\x80\x94 one-shot equivalent of subscribe-network-state")                          \
  X(subscribe_network_state, ReadOnly, Quiet, Stream, NoArguments, Unannounced, 0, "")                               \
  X(uninstalling, RootOnly, Audit, Plain, NoArguments, Unannounced, 6,                                               \
    "Tell the server this agent is being uninstalled (root; Team)")                                                  \
  X(set_update_settings, ReadOnly, Quiet, BodyCtx, Arguments, Announced, 0, "")                                      \
  X(check_updates_now, ReadOnly, Quiet, BodyCtx, NoArguments, Announced, 0, "")                                      \
  X(rule_library_get, ReadOnly, Quiet, BodyCtx, Arguments, Announced, 0, "")                                         \
  X(rule_library_fetch, AuthRefGated, Audit, BodyCtx, Arguments, Announced, 0, "")                                   \
  X(rule_library_add, AuthRefGated, Audit, BodyCtx, Arguments, Announced, 0, "")                                     \
  X(rule_library_remove, AuthRefGated, Audit, BodyCtx, Arguments, Announced, 0, "")                                  \
  X(rule_library_set_mode, AuthRefGated, Audit, BodyCtx, Arguments, Announced, 0, "")                                \
  X(rule_library_reset_preview, ReadOnly, Quiet, BodyCtx, Arguments, Announced, 0, "")                               \
  X(rule_library_ack_notice, ReadOnly, Quiet, BodyCtx, Arguments, Announced, 0, "")

namespace vantorell::protocol {

enum class CtlVerb : uint8_t {
#define ORVANE_CTL_VERB_ENUMERATOR(verb, ...) verb,
  ORVANE_CTL_VERBS(ORVANE_CTL_VERB_ENUMERATOR)
#undef ORVANE_CTL_VERB_ENUMERATOR
};

enum class CtlAccess : uint8_t { kReadOnly, kAuthRefGated, kRootOnly };
enum class CtlCall : uint8_t { kPlain, kBody, kBodyCtx, kStream };
enum class CtlRequestForm : uint8_t { kNoArguments, kArguments };

struct CtlVerbInfo {
  CtlVerb verb;
  std::string_view name;  // backed by a literal, so name.data() ends in NUL
  CtlAccess access;
  bool audited;
  CtlCall call;
  CtlRequestForm request;
  bool announced;
  int cli_position;  // 0: not a command of the control tool
  std::string_view cli_help;
};

namespace ctl_verb_columns {
inline constexpr bool kAudit = true;
inline constexpr bool kQuiet = false;
inline constexpr bool kAnnounced = true;
inline constexpr bool kUnannounced = false;
}  // namespace ctl_verb_columns

// Indexed by CtlVerb.
inline constexpr CtlVerbInfo kCtlVerbs[] = {
#define ORVANE_CTL_VERB_INFO(verb, access, audit, call, request, announce, cli, help)                         \
  CtlVerbInfo{CtlVerb::verb, #verb, CtlAccess::k##access, ctl_verb_columns::k##audit, CtlCall::k##call, \
              CtlRequestForm::k##request, ctl_verb_columns::k##announce, cli, help},
    ORVANE_CTL_VERBS(ORVANE_CTL_VERB_INFO)
#undef ORVANE_CTL_VERB_INFO
};

inline constexpr size_t kCtlVerbCount = sizeof(kCtlVerbs) / sizeof(kCtlVerbs[0]);

// Another spelling the daemon accepts for a verb.
struct CtlVerbAlias {
  std::string_view name;
  CtlVerb verb;
};
inline constexpr CtlVerbAlias kCtlVerbAliases[] = {
    {"tail-events", CtlVerb::tail_events},
};

// A capability of a verb that the status reply announces right after the
// verb's own name, so clients can tell that the verb accepts more.
struct CtlCapability {
  std::string_view name;
  CtlVerb verb;
};
inline constexpr CtlCapability kCtlCapabilities[] = {
    {"get_events_after_id", CtlVerb::get_events},  // get_events takes "after_id"
};

constexpr const CtlVerbInfo& VerbInfo(CtlVerb verb) { return kCtlVerbs[static_cast<size_t>(verb)]; }

constexpr std::string_view VerbName(CtlVerb verb) { return VerbInfo(verb).name; }

// The verb a request's "cmd" names (its own name or an alias), compared
// whole and case-sensitively; null for any other text.
constexpr const CtlVerbInfo* FindVerb(std::string_view cmd) {
  for (const CtlVerbInfo& info : kCtlVerbs) {
    if (info.name == cmd) return &info;
  }
  for (const CtlVerbAlias& alias : kCtlVerbAliases) {
    if (alias.name == cmd) return &VerbInfo(alias.verb);
  }
  return nullptr;
}

// The control tool's command word of a verb: its name with "-" for "_".
constexpr bool IsCliWordOf(const CtlVerbInfo& info, std::string_view word) {
  if (word.size() != info.name.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    const char expected = info.name[i] == '_' ? '-' : info.name[i];
    if (word[i] != expected) return false;
  }
  return true;
}

inline std::string CliWord(const CtlVerbInfo& info) {
  std::string word(info.name);
  for (char& c : word) {
    if (c == '_') c = '-';
  }
  return word;
}

// The verb the control tool offers under a command word; null otherwise.
constexpr const CtlVerbInfo* FindCliVerb(std::string_view word) {
  for (const CtlVerbInfo& info : kCtlVerbs) {
    if (info.cli_position > 0 && IsCliWordOf(info, word)) return &info;
  }
  return nullptr;
}

// The start of a verb's request, {"cmd":"<verb>", left open for its
// further members. Verb names need no JSON escaping (checked below).
inline std::string RequestHead(CtlVerb verb) {
  std::string out = "{\"cmd\":\"";
  out += VerbName(verb);
  out += '"';
  return out;
}

// The request of a verb without arguments: {"cmd":"<verb>"}.
inline std::string BareRequest(CtlVerb verb) { return RequestHead(verb) + '}'; }

// ---- Checks on the table, at compile time ----

namespace ctl_verb_checks {

// Lower-case letters, digits and "_" (aliases: also "-"): safe to write into
// JSON unescaped and to turn into a command word.
constexpr bool IsPlainName(std::string_view name, bool dash_allowed) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (dash_allowed && c == '-');
    if (!ok) return false;
  }
  return true;
}

constexpr bool NamesArePlainAndDistinct() {
  size_t seen = 0;
  for (size_t i = 0; i < kCtlVerbCount; ++i) {
    if (static_cast<size_t>(kCtlVerbs[i].verb) != i) return false;
    if (!IsPlainName(kCtlVerbs[i].name, false)) return false;
    if (FindVerb(kCtlVerbs[i].name) != &kCtlVerbs[i]) return false;
    ++seen;
  }
  for (const CtlVerbAlias& alias : kCtlVerbAliases) {
    if (!IsPlainName(alias.name, true)) return false;
    for (const CtlVerbInfo& info : kCtlVerbs) {
      if (info.name == alias.name) return false;
    }
  }
  for (const CtlCapability& capability : kCtlCapabilities) {
    if (!IsPlainName(capability.name, false) || FindVerb(capability.name) != nullptr) return false;
  }
  return seen == kCtlVerbCount;
}

// The tool's usage positions run 1, 2, ... without gaps or repeats.
constexpr bool CliPositionsAreASequence() {
  int offered = 0;
  for (const CtlVerbInfo& info : kCtlVerbs) {
    if (info.cli_position < 0) return false;
    if (info.cli_position > 0) ++offered;
  }
  for (int position = 1; position <= offered; ++position) {
    int holders = 0;
    for (const CtlVerbInfo& info : kCtlVerbs) {
      if (info.cli_position == position) ++holders;
    }
    if (holders != 1) return false;
  }
  return true;
}

static_assert(NamesArePlainAndDistinct(), "control verb names must be distinct, lower-case words");
static_assert(CliPositionsAreASequence(), "control tool positions must be 1, 2, 3 ... without repeats");

}  // namespace ctl_verb_checks

}  // namespace vantorell::protocol
