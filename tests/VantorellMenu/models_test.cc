// Decoding and encoding of the reply records.
#include <gtest/gtest.h>

#include "VantorellMenu/CtlClient/CtlReplies.h"
#include "VantorellMenu/Models/AgentEvent.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/JSONValue.h"
#include "VantorellMenu/Models/LiteralRuleText.h"
#include "VantorellMenu/Models/LocalAgent.h"
#include "VantorellMenu/Models/NoiseSuggestion.h"
#include "VantorellMenu/Models/OrgPolicy.h"
#include "VantorellMenu/Models/PickableProcess.h"
#include "shared/json/json_text.h"
#include "tests/support/hostile_json.h"

namespace vantorell::menu {
namespace {

// A status reply with the six required keys and `extra` members appended.
std::string Status(const std::string& extra = "") {
  // The object is left open here so that members can still be appended; the closing brace goes on
  // at the return. `extra` is therefore bare member text with no comma or braces of its own:
  // "pid":2.5 turns the end into ,"pid":2.5}. An empty `extra` must add no comma, because a
  // trailing one would make the reply invalid JSON.
  std::string s =
      R"({"working_mode":1,"break_glass":false,"policy_version":4,"device_uid":"D-1","heartbeat_interval":60,"enrolled":false)";
  if (!extra.empty()) s += "," + extra;
  return s + "}";
}

// Optional keys come in two groups. A wrong type in standalone, update_check_enabled, pid or
// ctl_verbs fails the whole reply, while one in path_grammar, update_feed_pull_seq or
// local_policy_status is let through. Moving a key between the groups changes which replies are
// still readable, so each group has its rows here.
TEST(DaemonStatusDecode, StrictOptionalAndTolerantKeys) {
  struct Case {
    const char* name;
    std::string reply;
    bool decodes;
  } cases[] = {
      {"only the required keys", Status(), true},
      {"standalone as a number", Status(R"("standalone":1)"), false},
      {"path_grammar as text is tolerated", Status(R"("path_grammar":"2")"), true},
      {"update_feed_pull_seq negative is tolerated", Status(R"("update_feed_pull_seq":-1)"), true},
      {"local_policy_status as a number is tolerated", Status(R"("local_policy_status":5)"), true},
      {"update_check_enabled as text", Status(R"("update_check_enabled":"yes")"), false},
      {"fractional integer", Status(R"("pid":2.5)"), false},
      {"ctl_verbs of non-strings", Status(R"("ctl_verbs":[1])"), false},

      {"required key null", R"({"working_mode":null})", false},
      {"not an object", "[]", false},
      {"unknown keys ignored", Status(R"("offline_mode":"whatever","configured_posture":7,"db_max_rows":[])"), true},
  };
  for (const Case& c : cases) {
    if (c.decodes) {
      EXPECT_NO_THROW(DaemonStatus::decodeReply(c.reply)) << c.name;
    } else {
      EXPECT_THROW(DaemonStatus::decodeReply(c.reply), DecodingError) << c.name;
    }
  }
  // A refusal reads as the daemon's sentence, not as a record that failed to decode.
  try {
    // This reply has none of the six required keys, so the error member has to be looked at before
    // they are checked. Otherwise the caller would get a missing-key error in place of the
    // daemon's own text.
    DaemonStatus::decodeReply(R"({"error":"status_truncated"})");
    ADD_FAILURE() << "a refusal decoded as a status";
  } catch (const CtlError& e) {
    EXPECT_EQ(e.message(), "status_truncated");
  }
  // Two malformed but tolerated keys stand beside a valid pid: they come out unset, and 77 is
  // still read.
  DaemonStatus s = DaemonStatus::decodeReply(Status(R"("path_grammar":"2","update_feed_pull_seq":-1,"pid":77)"));
  EXPECT_FALSE(s.pathGrammar);
  // With no usable path_grammar the effective value falls back to 1; the last check of this test
  // shows a proper 2 coming through unchanged.
  EXPECT_EQ(s.effectivePathGrammar(), 1);
  EXPECT_FALSE(s.updateFeedPullSeq);
  EXPECT_EQ(s.pid, 77);
  EXPECT_FALSE(s.standalone);
  EXPECT_EQ(DaemonStatus::decodeReply(Status(R"("path_grammar":2)")).effectivePathGrammar(), 2);
}

// What a stored policy breaks and what the daemon could not carry: absent
// from an older daemon, kept as sent (an unknown value too), and a key of
// the wrong type is lost alone, never the status.
TEST(DaemonStatusDecode, StoredPolicyAndNetworkStateKeys) {
  using Text = std::optional<std::string>;
  // Rows fill these members by position, and many neighbours share the type Text, so a member
  // inserted in the middle would shift values into the wrong field without a compile error. The
  // last three have defaults and most rows leave them out; a new key is best added after them.
  struct Case {
    const char* name;
    std::string extra;
    Text local, localBound, org, orgBound, network;
    std::optional<uint64_t> networkBytes;
    Text orgNetwork, orgNetworkBound;
    std::optional<uint64_t> networkLimit{};
    Text filter{}, protection{};
  } cases[] = {
      {"an older daemon sends none", "", {}, {}, {}, {}, {}, {}, {}, {}},
      {"the rules withheld from the filter",
       R"("network_state_status":"too_large","network_state_bytes":10670116,"network_state_limit":10669475,)"
       R"("network_filter":"withheld","network_protection":"on")",
       {}, {}, {}, {}, "too_large", 10670116u, {}, {}, 10669475u, "withheld", "on"},
      {"a filter that cannot read its rules", R"("network_filter":"undecodable","network_protection":"off")", {},
       {}, {}, {}, {}, {}, {}, {}, {}, "undecodable", "off"},
      {"a stored rule over a bound",
       R"("local_policy_status":"over_bound","local_policy_bound":"file_rule 'f' path is 4097 bytes; the limit is 4096")",
       "over_bound", "file_rule 'f' path is 4097 bytes; the limit is 4096", {}, {}, {}, {}, {}, {}},
      {"everything flagged",
       R"("org_policy_status":"refused_too_large","org_policy_bound":"refused","network_state_status":"too_large",)"
       R"("network_state_bytes":1423760,"org_network_policy_status":"too_large","org_network_policy_bound":"rule 'r'")",
       {}, {}, "refused_too_large", "refused", "too_large", 1423760u, "too_large", "rule 'r'"},
      {"all well", R"("network_state_status":"ok","org_network_policy_status":"ok")", {}, {}, {}, {}, "ok", {}, "ok",
       {}},
      {"unknown values kept as sent", R"("org_policy_status":"later","network_state_status":"partly")", {}, {},
       "later", {}, "partly", {}, {}, {}},
      {"wrong types lose only their key",
       R"("local_policy_status":"over_bound","local_policy_bound":5,"network_state_status":"too_large",)"
       R"("network_state_bytes":-3,"org_policy_status":["too_large"],"org_network_policy_bound":null)",
       "over_bound", {}, {}, {}, "too_large", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonStatus s;
    // The status is declared outside the macro because the macro runs its statement in a block of
    // its own. The ASSERT form ends the test on a throw, since comparing the fields of a status
    // that was never filled would only add noise.
    ASSERT_NO_THROW(s = DaemonStatus::decodeReply(Status(c.extra)));
    EXPECT_EQ(s.localPolicyStatus, c.local);
    EXPECT_EQ(s.localPolicyBound, c.localBound);
    EXPECT_EQ(s.orgPolicyStatus, c.org);
    EXPECT_EQ(s.orgPolicyBound, c.orgBound);
    EXPECT_EQ(s.networkStateStatus, c.network);
    // The count is unsigned, so the -3 of the last row is dropped to unset and not wrapped to a
    // huge number; the "too_large" sent beside it is kept.
    EXPECT_EQ(s.networkStateBytes, c.networkBytes);
    EXPECT_EQ(s.orgNetworkPolicyStatus, c.orgNetwork);
    EXPECT_EQ(s.orgNetworkPolicyBound, c.orgNetworkBound);
    EXPECT_EQ(s.networkStateLimit, c.networkLimit);
    EXPECT_EQ(s.networkFilter, c.filter);
    EXPECT_EQ(s.networkProtection, c.protection);
    // The required key still reads 4, the value Status wrote, in every row: a bad optional key
    // does not disturb the rest of the record.
    EXPECT_EQ(s.policyVersion, 4);
  }
}

// The resolved addresses the network state leaves out: absent from an older
// daemon and while none are; a key of the wrong type is lost alone.
TEST(DaemonStatusDecode, AddressesLeftOutKeys) {
  using Names = std::optional<std::vector<std::string>>;
  // The three keys are independent of one another. In the last row the host count is negative and
  // the names are a bare string, so both end up unset while the count of 12 stays.
  struct Case {
    const char* name;
    std::string extra;
    std::optional<uint64_t> cut, hosts;
    Names names;
  } cases[] = {
      {"none left out", "", {}, {}, {}},
      {"some left out",
       R"("network_addresses_cut":14467,"network_addresses_cut_hosts":3,"network_addresses_cut_names":["a.example"])",
       14467u, 3u, Names{{"a.example"}}},
      {"wrong types lose only their key",
       R"("network_addresses_cut":12,"network_addresses_cut_hosts":-1,"network_addresses_cut_names":"a.example")",
       12u, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonStatus s;
    ASSERT_NO_THROW(s = DaemonStatus::decodeReply(Status(c.extra)));
    EXPECT_EQ(s.networkAddressesCut, c.cut);
    EXPECT_EQ(s.networkAddressesCutHosts, c.hosts);
    EXPECT_EQ(s.networkAddressesCutNames, c.names);
  }
}

TEST(DaemonStatusDecode, ErrorTextsNameTheKey) {
  try {
    // Four of the six required keys are missing, and the text has to mention policy_version. A
    // decoder that stops at the first missing key must therefore look for that one before the
    // other three, so reordering its lookups can fail this check.
    DaemonStatus::decodeReply(R"({"working_mode":1,"break_glass":false})");
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_NE(std::string(e.what()).find("policy_version"), std::string::npos) << e.what();
  }
  try {
    // 1.5 is a valid JSON number but not a whole one, so it counts as a wrong type and is neither
    // rounded nor cut to 1. For a key at the top level the coding path is just the key's name.
    DaemonStatus::decodeReply(Status(R"("blocked_24h":1.5)"));
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(e.codingPath(), "blocked_24h");
  }
}

// Each gate needs standalone to be true and its verb to be listed with the exact spelling:
// "Check_updates_now" and "rule_library_get " with a trailing space open nothing. The settings
// gates also need usage_ping_enabled to be present, while the other two gates do without it. A
// missing managed flag counts as not managed.
TEST(DaemonStatusGates, UpdateSettingsCheckNowAndRuleLibrary) {
  const std::string verbs = R"("ctl_verbs":["set_update_settings","check_updates_now","rule_library_get"])";
  struct Case {
    const char* name;
    std::string extra;
    // The order matches the checks in the loop below. All five are plain bools, so two swapped
    // values in a row would still compile. In the row with update checks off, editPing alone is
    // false: the usage ping is locked although its own managed flag is false.
    bool accepts, editCheck, editPing, checkNow, ruleLibrary;
  } cases[] = {
      {"team: all false", verbs + R"(,"update_check_enabled":true,"usage_ping_enabled":true)", false, false, false,
       false, false},
      {"personal without verbs", R"("standalone":true,"update_check_enabled":true,"usage_ping_enabled":true)", false,
       false, false, false, false},
      {"personal, managed flags missing",
       R"("standalone":true,)" + verbs + R"(,"update_check_enabled":true,"usage_ping_enabled":false)", true, true,
       true, true, true},
      {"update checks off lock the usage ping",
       R"("standalone":true,)" + verbs +
           R"(,"update_check_enabled":false,"usage_ping_enabled":true,"update_check_managed":false,"usage_ping_managed":false)",
       true, true, false, true, true},
      {"usage ping missing", R"("standalone":true,)" + verbs + R"(,"update_check_enabled":true)", false, false, false,
       true, true},
      {"managed update check",
       R"("standalone":true,)" + verbs + R"(,"update_check_enabled":true,"usage_ping_enabled":true,"update_check_managed":true)",
       true, false, true, true, true},
      {"verb differs in case", R"("standalone":true,"ctl_verbs":["Check_updates_now","rule_library_get "])", false,
       false, false, false, false},
  };
  for (const Case& c : cases) {
    DaemonStatus s = DaemonStatus::decodeReply(Status(c.extra));
    EXPECT_EQ(s.acceptsUpdateSettings(), c.accepts) << c.name;
    EXPECT_EQ(s.canEditUpdateCheck(), c.editCheck) << c.name;
    EXPECT_EQ(s.canEditUsagePing(), c.editPing) << c.name;
    EXPECT_EQ(s.canCheckUpdatesNow(), c.checkNow) << c.name;
    EXPECT_EQ(s.canUseRuleLibrary(), c.ruleLibrary) << c.name;
  }
  // No status at all, and a status without the key, both count as checks being on; an explicit
  // false is what turns them off. A caller thus gets a usable answer before the first reply has
  // arrived.
  EXPECT_TRUE(UpdateCheckEffective(std::nullopt));
  EXPECT_TRUE(UpdateCheckEffective(DaemonStatus::decodeReply(Status())));
  EXPECT_FALSE(UpdateCheckEffective(DaemonStatus::decodeReply(Status(R"("update_check_enabled":false)"))));
  // Equality takes in daemon_epoch_ns, so two statuses that agree in everything else still differ
  // when it goes from 1 to 2.
  EXPECT_NE(DaemonStatus::decodeReply(Status(R"("daemon_epoch_ns":1)")),
            DaemonStatus::decodeReply(Status(R"("daemon_epoch_ns":2)")));
}

// Each of the three sections may be absent as a whole, but one that is present must be complete
// and well typed. A fault deep inside a section fails the entire reply, so a policy is not shown
// with a section silently missing.
TEST(OrgPolicyDecode, NestedStrictness) {
  // The samples carry unknown members on purpose: future_key here, and x inside the process of the
  // file rule. Decoding them together below shows that unknown keys are ignored at nested levels
  // too.
  const std::string settings =
      R"("agent_settings":{"working_mode":1,"break_glass_enabled":false,"heartbeat_interval":60,"event_batch_size":100,"log_level":"info","future_key":{}})";
  const std::string files =
      R"("file_acl":{"default_action":"deny","rules":[{"id":1,"enabled":true,"process":{"path":"/bin/*","x":1},"allowed_paths":[{"path":"/tmp/x","access":"rw"}]}]})";
  const std::string procs = R"("process_acl":{"rules":[{"id":9,"enabled":false,"parent":"p","allowed_children":[]}]})";

  OrgPolicy empty = OrgPolicy::decodeReply("{}");
  EXPECT_FALSE(empty.agentSettings || empty.fileACL || empty.processACL);
  // Unlike a refused status, this refusal does not throw; it decodes with the agent settings
  // unset.
  EXPECT_FALSE(OrgPolicy::decodeReply(R"({"error":"permission denied: root required"})").agentSettings);

  OrgPolicy full = OrgPolicy::decodeReply("{" + settings + "," + files + "," + procs + "}");
  ASSERT_TRUE(full.agentSettings && full.fileACL && full.processACL);
  EXPECT_FALSE(full.agentSettings->breakGlassEnabled);
  // The rule has no denied_paths, and that stays unset rather than turning into an empty list.
  EXPECT_FALSE(full.fileACL->rules[0].deniedPaths);
  // The id joins path and access with a bar, so the same path listed once for "r" and once for
  // "rw" gives two different ids.
  EXPECT_EQ(full.fileACL->rules[0].allowedPaths[0].id(), "/tmp/x|rw");
  EXPECT_EQ(full.processACL->rules[0].id, 9);

  OrgPolicy onlyFiles = OrgPolicy::decodeReply(R"({"file_acl":{"default_action":"log","rules":[]}})");
  ASSERT_TRUE(onlyFiles.fileACL);
  EXPECT_TRUE(onlyFiles.fileACL->rules.empty());
  EXPECT_FALSE(onlyFiles.agentSettings);

  // In order: event_batch_size is missing, and the valid file section beside it does not rescue
  // the reply; working_mode is text; an allowed path has no access; default_action is a number.
  for (const std::string& bad : {
           std::string(R"({"agent_settings":{"working_mode":1,"break_glass_enabled":true,"heartbeat_interval":60,"log_level":"info"},)") +
               files + "}",
           std::string(R"({"agent_settings":{"working_mode":"1","break_glass_enabled":true,"heartbeat_interval":60,"event_batch_size":1,"log_level":"info"}})"),
           std::string(R"({"file_acl":{"default_action":"deny","rules":[{"id":1,"enabled":true,"process":{"path":"/"},"allowed_paths":[{"path":"/t"}]}]}})"),
           std::string(R"({"file_acl":{"default_action":3,"rules":[]}})"),
       }) {
    EXPECT_THROW(OrgPolicy::decodeReply(bad), DecodingError) << bad;
  }
  try {
    OrgPolicy::decodeReply(
        R"({"agent_settings":{"working_mode":1,"break_glass_enabled":true,"heartbeat_interval":60,"log_level":"info"}})");
    ADD_FAILURE() << "agent_settings without event_batch_size decoded";
  } catch (const DecodingError& e) {
    // Inside a section the path is dotted, section first, so the error points at the missing
    // member and not merely at the section.
    EXPECT_EQ(e.codingPath(), "agent_settings.event_batch_size");
  }

  // The sample never sets this mode, and setting it to an empty string makes the copies unequal:
  // empty text and an unset value are kept apart.
  OrgPolicy::AgentSettings a = *full.agentSettings, b = a;
  b.localPolicyMode = "";
  EXPECT_NE(a, b);
}

// A reply nested deeper than the recursive decoding could follow is a
// decoding error that says so, not a crash.
TEST(JSONValueCodec, DeepNestingIsADecodingError) {
  for (const auto& c : testsupport::HostileJsonCases()) {
    try {
      JSONValue::parse(c.text);
      ADD_FAILURE() << c.name;
    } catch (const DecodingError& e) {
      // dataCorrupted puts the blame on the text as a whole, whereas keyNotFound and typeMismatch
      // concern one key of a document that could be read.
      EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted) << c.name;
      // The limit is part of the message, so changing the allowed depth means changing this
      // expectation as well.
      EXPECT_NE(std::string(e.what()).find("nested deeper than 512 levels"), std::string::npos) << e.what();
    }
  }
}

TEST(JSONValueCodec, KindsAndEquality) {
  EXPECT_EQ(JSONValue::parse("true").kind(), JSONValue::Kind::boolean);
  EXPECT_EQ(JSONValue::parse("0").kind(), JSONValue::Kind::integer);
  // This is the largest signed 64-bit value and still an integer. The next number up no longer
  // fits and is read as floating instead of being refused.
  EXPECT_EQ(JSONValue::parse("9223372036854775807").kind(), JSONValue::Kind::integer);
  EXPECT_EQ(JSONValue::parse("9223372036854775808").kind(), JSONValue::Kind::floating);
  EXPECT_EQ(JSONValue::parse("2.5").kind(), JSONValue::Kind::floating);
  EXPECT_EQ(JSONValue::parse("2.5").toJson(), "2.5");
  // The kind takes part in equality: 1 is an integer and 1.0 a floating value, so they differ
  // although the numbers are equal.
  EXPECT_NE(JSONValue::parse("1"), JSONValue::parse("1.0"));
  EXPECT_NE(JSONValue::parse("3"), JSONValue::parse("3.0"));
  // Members are compared by key, so their order in the text does not matter, not even around a
  // nested array.
  EXPECT_EQ(JSONValue::parse(R"({"a":1,"b":[true,null]})"), JSONValue::parse(R"({"b":[true,null],"a":1})"));
  EXPECT_NE(JSONValue::parse("null"), JSONValue::parse("false"));
  JSONValue arr = JSONValue::parse("[null]");
  // A null element is kept as a value of its own, so the array has one entry and not none. The
  // size is asserted first because the next line indexes into it.
  ASSERT_EQ(arr.arrayValue().size(), 1u);
  EXPECT_EQ(arr.arrayValue()[0].kind(), JSONValue::Kind::null);

  // Since kinds count in equality, the round trip holds only if whole numbers are written back
  // without a fraction and 2.5 keeps its own. The search for "pid":812 also pins that no space
  // follows the colon.
  JSONValue selection = JSONValue::parse(R"({"kind":"running","pid":812,"task_cookie":7,"nested":{"x":[1,2.5,"s"]}})");
  EXPECT_EQ(JSONValue::parse(selection.toJson()), selection);
  EXPECT_NE(selection.toJson().find("\"pid\":812"), std::string::npos);
}

// A name must be text, and a macos member, when present, must be a complete object. A badly typed
// enabled is forgiven and read as true, so the agent stays on. Writing puts "local" as the source
// even for the row that came in as "vendor".
TEST(LocalAgentCodec, ReadingDefaultsAndWritingSource) {
  struct Case {
    const char* json;
    bool decodes;
    bool enabled;
  } cases[] = {
      {R"({"name":"Tool"})", true, true},
      {R"({"name":"Tool","enabled":"yes"})", true, true},
      {R"({"name":"Tool","enabled":false,"source":"vendor"})", true, false},
      {R"({"name":"Tool","macos":{"team_id":"T"}})", false, false},
      {R"({"name":"Tool","macos":"T"})", false, false},
      {R"({"name":3})", false, false},
      {R"({"display_name":"x"})", false, false},
  };
  for (const Case& c : cases) {
    if (!c.decodes) {
      EXPECT_THROW(DecodeReply<LocalAgent>(c.json), DecodingError) << c.json;
      // A row that throws leaves no agent to encode, so the writing checks are skipped for it.
      continue;
    }
    LocalAgent a = DecodeReply<LocalAgent>(c.json);
    EXPECT_EQ(a.enabled, c.enabled) << c.json;
    json::JsonWriter w;
    a.encode(w);
    EXPECT_NE(w.str().find(R"("source":"local")"), std::string::npos);
    // No row that decodes has a display name, and the key is then left out rather than written as
    // null.
    EXPECT_EQ(w.str().find("display_name"), std::string::npos);
  }
  // The id ignores letter case beyond ASCII, so É and é give the same id. Equality compares the
  // name as spelled, which is why the two agents share an id and still differ.
  LocalAgent lower = DecodeReply<LocalAgent>(R"({"name":"ÉCLAIR"})");
  LocalAgent upper = DecodeReply<LocalAgent>(R"({"name":"éclair"})");
  EXPECT_EQ(lower.id(), upper.id());
  EXPECT_NE(lower, upper);
}

TEST(AgentEventCodec, RowsPagesAndDisplayTarget) {
  const std::string full =
      R"({"id":5,"event_type":"network_denied","timestamp":"2026-03-01T10:00:00Z","pid":10,"ppid":1,"uid":501,"parent_path":"/p","target_path":"/t","target_sha256":"ab","access_mode":"rw","rule_id":3,"action":"denied","working_mode":1,"source":"local_network_deny","secondary_path":"/s","argv_chain":"a b","matched_rule_id":"r3","ancestor_chain":"x>y","sysext_event_uuid":"u","attribution_source":"audit","flow_identifier":"f","remote_host":"example.com","repeat_count":4})";
  AgentEvent e = DecodeReply<AgentEvent>(full);
  EXPECT_EQ(e.remoteHost, "example.com");
  // The target path comes first, then a middle dot and the remote host, because this event has
  // both.
  EXPECT_EQ(e.displayTarget(), "/t \u00B7 example.com");
  // The round trip is compared as text: what is written must decode again and then be written
  // identically.
  AgentEvent again = DecodeReply<AgentEvent>(e.toJson());
  EXPECT_EQ(again.toJson(), e.toJson());
  // The input has repeat_count 4, but an event written back does not carry it.
  EXPECT_EQ(e.toJson().find("repeat_count"), std::string::npos);

  const std::string minimal =
      R"({"id":6,"event_type":"file_log","timestamp":"t","pid":1,"ppid":0,"uid":0,"parent_path":"/p","target_path":"/t","target_sha256":"","access_mode":"r","rule_id":0,"action":"logged","working_mode":0,"source":"s","remote_host":null})";
  AgentEvent m = DecodeReply<AgentEvent>(minimal);
  // A null host is read as empty text, and the display target below then has neither a host nor a
  // dangling separator.
  EXPECT_EQ(m.remoteHost, "");
  EXPECT_EQ(m.displayTarget(), "/t");

  std::string nullSha = minimal;
  // 18 is the length of the member being replaced: 15 for the quoted key, 1 for the colon and 2
  // for the empty quotes. Empty text passes as a hash in the minimal event, but null does not.
  nullSha.replace(nullSha.find(R"("target_sha256":"")"), 18, R"("target_sha256":null)");
  EXPECT_THROW(DecodeReply<AgentEvent>(nullSha), DecodingError);
  // One undecodable event fails the whole page. It is not skipped, so a list with a hole in it
  // cannot pass for a complete one.
  EXPECT_THROW(DecodeReply<EventsResponse>(R"({"events":[)" + minimal + "," + nullSha + R"(],"total":2,"has_more":false})"),
               DecodingError);

  EventsResponse page = DecodeReply<EventsResponse>(R"({"events":[],"total":0,"has_more":false})");
  EXPECT_TRUE(page.events.empty());
  // A page of older events does without a total; the same text is refused as an EventsResponse on
  // the next line.
  EXPECT_NO_THROW(DecodeReply<OlderEventsResponse>(R"({"events":[],"has_more":false})"));
  EXPECT_THROW(DecodeReply<EventsResponse>(R"({"events":[],"has_more":false})"), DecodingError);
}

TEST(ReplyRecords, OptionalAndDefaultedMembers) {
  BreakGlassStatusResponse bg = DecodeReply<BreakGlassStatusResponse>(
      R"({"ok":true,"status":{"enabled":true,"enabled_at_unix":10,"expires_at_unix":70,"justification":"j"},"admin_enabled":true})");
  EXPECT_TRUE(bg.status && bg.admin_enabled && !bg.code && !bg.error);
  // The expiry is 70, so at 40 there are 30 seconds left. At 100 the difference would be -30, and
  // the result stops at 0.
  EXPECT_EQ(bg.status->secondsRemaining(40), 30);
  EXPECT_EQ(bg.status->secondsRemaining(100), 0);
  BreakGlassStatusResponse refused =
      DecodeReply<BreakGlassStatusResponse>(R"({"ok":false,"code":"E_TTL_OUT_OF_RANGE","error":"ttl"})");
  EXPECT_FALSE(refused.status);
  EXPECT_EQ(refused.code, "E_TTL_OUT_OF_RANGE");

  // A policy object holding only a version and the two rule lists is not enough for this reply,
  // yet the same shape decodes just below as a merged policy. The two replies have different
  // required members and cannot share one decoder as they stand.
  EXPECT_THROW(DecodeReply<GetLocalPolicyResponse>(
                   R"({"ok":true,"version":1,"policy":{"version":1,"process_rules":[],"file_rules":[]}})"),
               DecodingError);
  GetMergedPolicyResponse merged =
      DecodeReply<GetMergedPolicyResponse>(R"({"ok":true,"policy":{"version":2,"process_rules":[],"file_rules":[]}})");
  // The member called policy in the reply lands in the field merged. It is asserted before use
  // because it can be unset.
  ASSERT_TRUE(merged.merged);
  EXPECT_EQ(merged.merged->version, 2);

  // The reply has no ok member, and that reads as false, so a caller testing ok still sees this
  // refusal.
  UpdateSettingsReply us = DecodeReply<UpdateSettingsReply>(R"({"error":"managed_by_org"})");
  EXPECT_FALSE(us.ok);
  EXPECT_EQ(us.error, "managed_by_org");

  CheckUpdatesNowReply cu = DecodeReply<CheckUpdatesNowReply>(R"({"ok":true,"recent":true,"seq":42})");
  EXPECT_FALSE(cu.queued);
  EXPECT_EQ(cu.seq, 42u);
  // A negative seq is an error here, whereas a status tolerates a negative update_feed_pull_seq
  // and merely leaves it unset.
  EXPECT_THROW(DecodeReply<CheckUpdatesNowReply>(R"({"ok":true,"seq":-1})"), DecodingError);

  const std::string onboarding =
      R"({"ok":true,"home":"/Users/a","starter_status":"missing","starter":null,"catalog_present":{"/x":true},"suggestions_present":{}})";
  // A null starter is allowed and reads as unset, unlike the null hash of an event above.
  EXPECT_FALSE(DecodeReply<OnboardingInfo>(onboarding).starter);
  std::string noCatalog = onboarding;
  noCatalog.replace(noCatalog.find(R"("catalog_present":{"/x":true},)"), 29, "");
  EXPECT_THROW(DecodeReply<OnboardingInfo>(noCatalog), DecodingError);

  SetLocalPolicyResponse conflict = DecodeReply<SetLocalPolicyResponse>(
      R"({"ok":false,"code":"E_VERSION_CONFLICT","error":"expected 3, current 4","current_version":4})");
  // A refused write still carries the version now stored, 4 here against the expected 3, and it is
  // read although ok is false.
  EXPECT_EQ(conflict.current_version, 4);
}

// A leading Users part plus one name after it is shortened to "~/". Repeated slashes count as one,
// so "//Users//alice//x" becomes "~/x", and the first slash may be missing. "/Users" alone has no
// name to shorten, and a Users folder further down or in small letters stays as it is.
TEST(NoiseAndPickable, DisplayPathIdentitiesAndStrictness) {
  struct Case {
    const char* in;
    const char* out;
  } paths[] = {
      {"/Users/alice/Library/Caches/x", "~/Library/Caches/x"},
      {"/Users/alice", "~/"},
      {"/Users/alice/", "~/"},
      {"/Users", "/Users"},
      {"/users/alice/x", "/users/alice/x"},
      {"/Volumes/Data/Users/alice/x", "/Volumes/Data/Users/alice/x"},
      {"Users/alice/x", "~/x"},
      {"//Users//alice//x", "~/x"},
  };
  for (const Case& c : paths) EXPECT_EQ(NoiseSuggestion::displayPath(c.in), c.out) << c.in;

  AnalyzeNoiseResponse noise = DecodeReply<AnalyzeNoiseResponse>(
      R"({"domain":"file","total":10,"suggestions":[{"path":"/a","count":5,"pct":50,"sample_paths":null,"parent_count":7}]})");
  // A null sample list reads as empty, so callers can loop over it without a check. The parent
  // path is unset when absent, and the parent count of 7 is kept even without it.
  EXPECT_TRUE(noise.suggestions[0].samplePaths.empty());
  EXPECT_FALSE(noise.suggestions[0].parentPath);
  EXPECT_EQ(noise.suggestions[0].parentCount, 7);
  // The percentage must be a whole number: 50 decodes above, and 12.5 fails the reply.
  EXPECT_THROW(DecodeReply<AnalyzeNoiseResponse>(
                   R"({"domain":"file","total":10,"suggestions":[{"path":"/a","count":5,"pct":12.5}]})"),
               DecodingError);

  PickableProcessesResponse picks = DecodeReply<PickableProcessesResponse>(
      R"({"ok":true,"running":[{"name":"tool","exe_path":"/Applications/Tool.app/Contents/MacOS/tool","ai_likely":true,"already_tracked":false,"tracked_kind":"","pid":812,"selection":{"kind":"running","pid":812,"task_cookie":3,"exe_path":"/Applications/Tool.app/Contents/MacOS/tool"}}],
          "recent":[{"name":"tool","exe_path":"/bin/tool","ai_likely":false,"already_tracked":true,"tracked_kind":"user","selection":{"kind":"recent","name":"tool","exe_path":"/bin/tool"}}]})");
  // The id of a running process includes its pid, so two instances of one program get separate
  // ids.
  EXPECT_EQ(picks.running[0].id(), "run:812:/Applications/Tool.app/Contents/MacOS/tool");
  // A recent entry has no pid, so its name and path go into the id instead; the "rec" prefix keeps
  // it apart from a running one.
  EXPECT_EQ(picks.recent[0].id(), "rec:tool:/bin/tool:0");
  // This entry has neither a pid nor a tracked_kind. An empty tracked_kind is fine for an
  // untracked process, as in the running entry above.
  EXPECT_THROW(DecodeReply<PickableProcessesResponse>(
                   R"({"ok":true,"running":[{"name":"t","exe_path":"/t","ai_likely":true,"already_tracked":false,"selection":{}}],"recent":[]})"),
               DecodingError);
}

// A character a program rule can't hold is named so the row shows it: a
// visible one quoted, one that draws nothing or controls in words.
TEST(LiteralRuleTextTag, NamesEveryUnnameableCharacterReadably) {
  using LiteralRuleText::RuleKind;
  // U+0085 counts as a control character and gets no code point, while U+00A0 counts as invisible,
  // unlike the ordinary space, which is named in words. U+E0041 is reported together with the
  // letter before it. In the last row the star comes before the invisible character and is the one
  // named.
  const struct {
    const char* path;
    const char* tag;
  } cases[] = {
      {"/opt/a\u00e9", "\u201C\u00e9\u201D can\u2019t be in a rule"},
      {"/opt/a b", "a space can\u2019t be in a rule"},
      {"/opt/a\tb", "a control character can\u2019t be in a rule"},
      {"/opt/a\u0085b", "a control character can\u2019t be in a rule"},
      {"/opt/a\u200bb", "an invisible character (U+200B) can\u2019t be in a rule"},
      {"/opt/a\u00a0b", "an invisible character (U+00A0) can\u2019t be in a rule"},
      {"/opt/a\ufeffb", "an invisible character (U+FEFF) can\u2019t be in a rule"},
      {"/opt/a\U000E0041b", "\u201Ca\u201D followed by an invisible character (U+E0041) can\u2019t be in a rule"},
      {"/opt/a*\u200b", "\u201C*\u201D reads as a wildcard"},
  };
  for (const auto& c : cases) EXPECT_EQ(LiteralRuleText::tag(c.path, RuleKind::program), c.tag) << c.path;
  // No tag at all means that a program rule can hold the path as it is.
  EXPECT_EQ(LiteralRuleText::tag("/opt/tool", RuleKind::program), std::nullopt);
}

}  // namespace
}  // namespace vantorell::menu
