// The status, policy_dump and diag reply texts.
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "agent/mac/daemon/ctl/diag_reply.h"
#include "agent/mac/daemon/ctl/status_reply.h"
#include "agent/mac/daemon/store/event_record.h"
#include "tests/ctl/tool_harness.h"

namespace {

using vantorell::ctl::BuildDiagBundle;
using vantorell::ctl::BuildPolicyDump;
using vantorell::ctl::BuildStatusReply;
using vantorell::ctl::StatusInputs;

// Top-level keys in the order they stand in the text, since RapidJSON keeps members in document
// order. Comparing the result with a list therefore checks order, absence and repetition at once.
std::vector<std::string> Keys(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  std::vector<std::string> keys;
  // The marker makes a broken reply fail the comparison with a readable message; calling GetObject
  // on something that is not an object would trip RapidJSON's own assertion.
  if (doc.HasParseError() || !doc.IsObject()) return {"<invalid JSON>"};
  for (auto& m : doc.GetObject()) keys.emplace_back(m.name.GetString());
  return keys;
}

// The keys of a reply whose local policy status is set and whose other optional keys are absent.
// The tests splice this list by index, with local_policy_status at 12, so a key added before or
// near that place means adjusting their offsets.
const std::vector<std::string> kStatusKeys = {
    "working_mode", "break_glass", "policy_version", "device_uid", "heartbeat_interval", "enrolled", "offline_mode",
    "standalone", "daemon_epoch_ns", "daemon_version", "configured_posture", "effective_posture",
    "local_policy_status", "announcements_enabled", "update_check_enabled", "usage_ping_enabled",
    "update_check_managed", "usage_ping_managed", "update_feed_pull_seq", "update_feed_last_ok", "event_queue_drops", "log_lines_dropped", "event_store_failures",
    "policy_load_dropped_entries", "policy_load_dropped_rules", "file_acl_writer_wait_max_ms",
    "file_acl_writer_slow_count", "process_acl_writer_wait_max_ms", "process_acl_writer_slow_count",
    "boot_reseed_in_progress", "pid", "blocked_24h", "logged_24h", "db_flooded", "db_retention_window_seconds",
    "db_max_rows", "db_retention_days_limit", "event_retention_days", "event_retention_managed",
                "event_store_status", "setup_state", "setup_reason", "enforcement_active", "path_grammar",
    "ctl_verbs"};

TEST(StatusReply, KeysInOrderAndDaemonWithoutBackend) {
  StatusInputs in;
  in.device_uid = "D-1";
  // A negative count stands for a query that failed; the reply carries 0 in its place, as checked
  // below.
  in.blocked_24h = -1;  // failed count
  std::string reply = BuildStatusReply(in);
  std::vector<std::string> without_policy_status = kStatusKeys;
  // Index 12 is local_policy_status, which is left out of the reply while the input has no value.
  without_policy_status.erase(without_policy_status.begin() + 12);
  EXPECT_EQ(Keys(reply), without_policy_status);
  // The inputs do not set the version, so this text has to change along with the daemon's.
  EXPECT_NE(reply.find("\"daemon_version\":\"1.3.0\""), std::string::npos);
  EXPECT_NE(reply.find("\"blocked_24h\":0,"), std::string::npos);
  EXPECT_NE(reply.find("\"setup_state\":\"enforcement_unavailable\",\"setup_reason\":\"no_backend\","
                       "\"enforcement_active\":false,\"path_grammar\":2,\"ctl_verbs\":[\"status\",\"get_org_policy\","
                       "\"get_events\",\"get_events_after_id\","),
            std::string::npos);
  // The last 27 characters are the final verb with its quotes (25) and the two closing brackets,
  // so this pins both the last verb and the end of the reply.
  EXPECT_EQ(reply.substr(reply.size() - 27), "\"rule_library_ack_notice\"]}");

  in.local_policy_status = "missing";
  EXPECT_EQ(Keys(BuildStatusReply(in)), kStatusKeys);

  // The network state, what the filter applies and an organisation network
  // policy over a bound are said after the local policy, with the size, the
  // limit and the bound.
  in.network_state_status = "too_large";
  // One byte over the limit set on the next line, as the organisation's bound further down is one
  // byte over its own.
  in.network_state_bytes = 9000001;
  in.network_state_limit = 9000000;
  in.network_filter = "withheld";
  in.network_protection = "on";
  in.org_network_policy_status = "too_large";
  in.org_network_policy_bound = "org network_acl rules take 983041 bytes; the limit is 983040";
  std::vector<std::string> with_network = kStatusKeys;
  // The seven keys take indexes 13 to 19, right after local_policy_status; the erasures below
  // count on these places.
  with_network.insert(with_network.begin() + 13,
                      {"network_state_status", "network_state_bytes", "network_state_limit", "network_filter",
                       "network_protection", "org_network_policy_status", "org_network_policy_bound"});
  reply = BuildStatusReply(in);
  EXPECT_EQ(Keys(reply), with_network);
  EXPECT_NE(reply.find(R"("network_state_status":"too_large","network_state_bytes":9000001,)"
                       R"("network_state_limit":9000000,"network_filter":"withheld","network_protection":"on",)"
                       R"("org_network_policy_status":"too_large","org_network_policy_bound":"org network_acl rules )"
                       R"(take 983041 bytes; the limit is 983040",)"),
            std::string::npos)
      << reply;
  // The sizes and the bound stay set in the inputs. Their keys must vanish all the same, because
  // the status decides whether they are written.
  in.network_state_status = "ok";
  in.org_network_policy_status = "ok";
  // Erased from the back so the earlier indexes still hold: 19 is the organisation's bound, then
  // 14 and 15 are the size and the limit.
  with_network.erase(with_network.begin() + 19);
  with_network.erase(with_network.begin() + 14, with_network.begin() + 16);
  EXPECT_EQ(Keys(BuildStatusReply(in)), with_network);

  // A team daemon without its server link says so after them, with why.
  in.server_link_status = "no_agent_token";
  in.server_link_reason = "no agent token";
  // After those erasures the network keys end at index 16, so the link's two keys go in at 17 and
  // 18.
  with_network.insert(with_network.begin() + 17, {"server_link_status", "server_link_reason"});
  EXPECT_EQ(Keys(BuildStatusReply(in)), with_network);
  in.server_link_status = "ok";
  // With the link "ok" its status is still written but its reason is not, though the input still
  // holds one.
  with_network.erase(with_network.begin() + 18);
  EXPECT_EQ(Keys(BuildStatusReply(in)), with_network);
  // A damaged store set aside: its kept file's name follows the store's state.
  in.event_store_status = "replaced_damaged";
  in.event_store_set_aside = "orvane.db.damaged-20260101T000000Z";
  EXPECT_NE(BuildStatusReply(in).find(R"("event_store_status":"replaced_damaged",)"
                                      R"("event_store_set_aside":"orvane.db.damaged-20260101T000000Z","setup_state":)"),
            std::string::npos);
}

// Resolved addresses left out are said after the network state, only when
// some are: how many, of how many names, and the first whole names that fit
// their bytes, so the reply fits its buffer whatever the names.
TEST(StatusReply, AddressesLeftOutNameTheirHostsWithinABound) {
  StatusInputs in;
  // With nothing cut, not even a zero is written. The search is for the common prefix, so it
  // covers the two companion keys as well.
  EXPECT_EQ(BuildStatusReply(in).find("network_addresses_cut"), std::string::npos);

  // This counts addresses, not names, so it differs from the number of hosts in the next line.
  in.network_addresses_cut = 14467;
  in.network_addresses_cut_hosts = {"a.example", "b\"quoted\".example"};
  std::string reply = BuildStatusReply(in);
  std::vector<std::string> keys = kStatusKeys;
  keys[12] = "network_addresses_cut";  // in place of local_policy_status, which is unknown here
  keys.insert(keys.begin() + 13, {"network_addresses_cut_hosts", "network_addresses_cut_names"});
  EXPECT_EQ(Keys(reply), keys);
  // The quotes inside the second name must come out escaped within the array, leaving it one
  // element.
  EXPECT_NE(reply.find(R"("network_addresses_cut":14467,"network_addresses_cut_hosts":2,)"
                       R"("network_addresses_cut_names":["a.example","b\"quoted\".example"],)"),
            std::string::npos)
      << reply;

  // Names of 255 bytes: whole ones while they fit; every control character
  // escaped takes six bytes, so such a name alone passes the bound.
  in.network_addresses_cut_hosts.assign(4096, std::string(255, 'n'));
  // Put first, this name needs 255 x 6 = 1530 bytes once escaped. It does not fit, and the shorter
  // names behind it are not tried in its place, so the list comes out empty.
  in.network_addresses_cut_hosts.insert(in.network_addresses_cut_hosts.begin(), std::string(255, '\x01'));
  reply = BuildStatusReply(in);
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  ASSERT_TRUE(doc.IsObject()) << reply.substr(0, 200);
  // The count covers every host, 4096 + 1, whatever number of names is listed.
  EXPECT_EQ(doc["network_addresses_cut_hosts"].GetUint(), 4097u);
  EXPECT_EQ(doc["network_addresses_cut_names"].Size(), 0u);
  in.network_addresses_cut_hosts.erase(in.network_addresses_cut_hosts.begin());
  doc.Parse(BuildStatusReply(in).c_str());
  ASSERT_TRUE(doc.IsObject());
  // One plain name of 255 bytes fits and a second does not; a name is listed whole or left out.
  EXPECT_EQ(doc["network_addresses_cut_names"].Size(), 1u);
}

// Host names without a known address are said after the addresses left
// out, only when some are: how many, and the first whole names that fit
// their bytes.
TEST(StatusReply, HostNamesWithoutAnAddressAreNamedWithinABound) {
  StatusInputs in;
  EXPECT_EQ(BuildStatusReply(in).find("network_hosts_unresolved"), std::string::npos);
  // The cut addresses are set too, so that the search below fixes the order of the two groups.
  in.network_addresses_cut = 3;
  in.network_addresses_cut_hosts = {"a.example"};
  in.network_hosts_unresolved = {"b.example", "c.example"};
  EXPECT_NE(BuildStatusReply(in).find(R"("network_addresses_cut_names":["a.example"],"network_hosts_unresolved":2,)"
                                      R"("network_hosts_unresolved_names":["b.example","c.example"],)"),
            std::string::npos)
      << BuildStatusReply(in);
  in.network_hosts_unresolved.assign(4096, std::string(255, 'n'));
  rapidjson::Document doc;
  doc.Parse(BuildStatusReply(in).c_str());
  ASSERT_TRUE(doc.IsObject());
  EXPECT_EQ(doc["network_hosts_unresolved"].GetUint(), 4096u);
  // Here not even one name of 255 bytes fits, although the cut-address list above takes one. The
  // count is still complete.
  EXPECT_EQ(doc["network_hosts_unresolved_names"].Size(), 0u);
}

// A file that did not load: what stands in and why, after the status; the
// why quotes the file, so it is cut and the reply keeps its room.
TEST(StatusReply, AStandInForTheLocalPolicySaysWhatAndWhy) {
  StatusInputs in;
  in.device_uid = "D-1";
  in.local_policy_status = std::string("damaged");
  in.local_policy_in_force = std::string("last_admitted");
  // 13 + 5000 bytes, far more than the reply gives this text.
  in.local_policy_error = "deserialize: " + std::string(5000, 'x');
  const std::string reply = BuildStatusReply(in);
  std::vector<std::string> keys = kStatusKeys;
  // Both keys come directly after local_policy_status at index 12, the status they explain.
  keys.insert(keys.begin() + 13, {"local_policy_in_force", "local_policy_error"});
  EXPECT_EQ(Keys(reply), keys);
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  EXPECT_STREQ(doc["local_policy_in_force"].GetString(), "last_admitted");
  const std::string error = doc["local_policy_error"].GetString();
  // The limit of 256 bytes includes the ellipsis, which takes three in UTF-8, so 253 bytes of the
  // message remain.
  EXPECT_EQ(error.size(), 256u);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix:
  // the beginning of the message is what survives the cut.
  EXPECT_EQ(error.rfind("deserialize: xxx", 0), 0u);
  EXPECT_TRUE(error.ends_with("\u2026"));
}

TEST(StatusReply, PostureSetupStateAndEscaping) {
  StatusInputs in;
  in.configured_enforcing = true;
  // Break glass overrides the configured posture: the device is set to enforce but the reply says
  // it is observing.
  in.break_glass = true;
  in.has_backend = true;
  // State 1 with kind 1 is the pair that reads as needs_full_disk_access below.
  in.enforcement_state = 1;
  in.enforcement_kind = 1;
  in.enforcement_reason = "es_new_client=4 \"denied\"\n";
  in.device_uid = "uid\"with\\quote";
  std::string reply = BuildStatusReply(in);
  // One key fewer because no local policy status is set. It is an ASSERT because the lookups that
  // follow need their keys to be there.
  ASSERT_EQ(Keys(reply).size(), kStatusKeys.size() - 1) << reply;
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  EXPECT_STREQ(doc["configured_posture"].GetString(), "enforcing");
  EXPECT_STREQ(doc["effective_posture"].GetString(), "observing");
  EXPECT_STREQ(doc["setup_state"].GetString(), "needs_full_disk_access");
  // Read back through the parser, the quotes and the newline must equal the input, which shows
  // they were escaped once and not twice.
  EXPECT_STREQ(doc["setup_reason"].GetString(), "es_new_client=4 \"denied\"\n");
  EXPECT_STREQ(doc["device_uid"].GetString(), "uid\"with\\quote");
  EXPECT_FALSE(doc["enforcement_active"].GetBool());

  in.break_glass = false;
  // Back to state 0 while enforcement_kind stays 1: the setup state reads ok all the same.
  in.enforcement_state = 0;
  in.enforcement_reason = "";
  doc.Parse(BuildStatusReply(in).c_str());
  EXPECT_STREQ(doc["effective_posture"].GetString(), "enforcing");
  EXPECT_STREQ(doc["setup_state"].GetString(), "ok");
  EXPECT_TRUE(doc["enforcement_active"].GetBool());
}

// Every key written, every number at its widest, every text far past its
// room and made of what escapes widest (six bytes a character).
StatusInputs LargestStatusInputs() {
  // Each of these characters is written as a six-byte escape, so the whole text would take 30000
  // bytes if it were not cut.
  const std::string wide(5000, '\x01');
  StatusInputs in;
  // The minimum is the widest 32-bit value, 11 characters with its sign against 10 for the
  // maximum.
  in.working_mode = in.policy_version = in.heartbeat_interval = in.pid = std::numeric_limits<int32_t>::min();
  in.break_glass = in.enrolled = in.offline_mode = in.standalone = in.configured_enforcing = true;
  in.daemon_epoch_ns = std::numeric_limits<uint64_t>::max();
  in.device_uid = wide;
  in.local_policy_status = in.local_policy_in_force = in.local_policy_error = in.local_policy_added_tools =
      in.local_policy_bound = wide;
  in.org_policy_status = in.org_policy_bound = wide;
  in.org_policy_parts_not_in_force.assign(64, std::string(40, 'p'));
  in.network_state_status = wide;
  in.network_state_bytes = in.network_state_limit = in.network_addresses_cut = std::numeric_limits<uint64_t>::max();
  // Short names, so that some of them fit the room for names; the test below requires at least
  // one. The 4096 entries make sure the list is cut.
  in.network_addresses_cut_hosts.assign(4096, std::string(40, 'n'));
  in.network_addresses_unread_hosts.assign(4096, std::string(40, 'r'));
  in.network_hosts_unresolved.assign(4096, std::string(40, 'u'));
  in.network_filter = in.network_protection = in.org_network_policy_status = wide;
  in.network_filter_version = in.network_state_version = std::numeric_limits<uint64_t>::max();
  in.org_network_policy_bound = wide;
  in.server_link_status = wide;
  in.server_link_reason = wide;
  in.announcements_enabled = in.update_check_enabled = in.usage_ping_enabled = true;
  in.update_check_managed = in.usage_ping_managed = in.update_feed_last_ok = true;
  // The pointers refer to fields of the local `in`, so the loop writes straight into the inputs
  // about to be returned. A new unsigned counter belongs in this list, or the largest reply is
  // measured without its full width.
  for (uint64_t* n : {&in.update_feed_pull_seq, &in.event_queue_drops, &in.log_lines_dropped, &in.event_store_failures,
                      &in.policy_load_dropped_entries, &in.policy_load_dropped_rules, &in.policy_load_partial_denies,
                      &in.policy_load_closed_rules, &in.file_acl_writer_wait_max_ms,
                      &in.file_acl_writer_slow_count, &in.process_acl_writer_wait_max_ms,
                      &in.process_acl_writer_slow_count}) {
    *n = std::numeric_limits<uint64_t>::max();
  }
  in.boot_reseed_in_progress = in.db_flooded = in.event_retention_managed = true;
  in.watched_processes_store = wide;
  in.watched_processes_store_states.assign(16, wide);
  in.kept_files_set_aside.assign(64, std::string(255, 'k'));
  in.event_store_failures_since = wide;
  // The one flag in this function set to false; the others are all true.
  in.event_store_failures_earlier_known = false;
  in.event_retention_status = wide;
  for (int64_t* n : {&in.blocked_24h, &in.logged_24h, &in.db_retention_window_seconds, &in.db_max_rows,
                     &in.db_retention_days_limit, &in.event_retention_days}) {
    *n = std::numeric_limits<int64_t>::max();
  }
  // This must follow the loop, which has just set the maximum. The minimum is one character
  // longer, 20 against 19. The same would not widen blocked_24h, since a negative count there is
  // written as 0.
  in.db_retention_window_seconds = std::numeric_limits<int64_t>::min();
  in.event_store_status = in.event_store_set_aside = wide;
  in.has_backend = true;
  in.enforcement_reason = wide;
  return in;
}

// The largest reply holds every key its table names, in order, parses, and
// fits its buffer whole; the control tool prints it whole. The application
// reads the same bytes from tests/data (kept equal to it here; to rewrite the
// file after a change of the reply, run this case with ORVANE_WRITE_STATUS_FIXTURE=1).
TEST(StatusReply, TheLargestReplyFitsWholeAndIsReadWhole) {
  const std::string reply = BuildStatusReply(LargestStatusInputs());
  // Strictly less, so at least one byte of the buffer stays free. A new field that makes the reply
  // too long shows up here.
  EXPECT_LT(reply.size(), vantorell::ctl::kStatusReplyBuffer) << reply.size();
  std::vector<std::string> all;
  // The expected keys come from the builder's own table, not from kStatusKeys. A field added to
  // the table but not filled in LargestStatusInputs makes the comparison fail if its key is then
  // left out.
  for (const vantorell::ctl::StatusField& field : vantorell::ctl::kStatusFields) all.emplace_back(field.key);
  EXPECT_EQ(Keys(reply), all);
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  ASSERT_TRUE(doc.IsObject());
  // A text past its room ends in an ellipsis after whole characters.
  const std::string reason = doc["server_link_reason"].GetString();
  EXPECT_TRUE(reason.ends_with("\u2026")) << reason.size();
  // The first character that is not \x01 stands three bytes from the end, where the ellipsis
  // begins. Nothing else comes between, so no escape was cut in half.
  EXPECT_EQ(reason.find_first_not_of('\x01'), reason.size() - 3);
  EXPECT_GT(doc["network_addresses_cut_names"].Size(), 0u);

  const std::string fixture = std::string(ORVANE_TEST_DATA) + "/status_largest.json";
  // Any value of the variable will do, even an empty one. The file is written before it is
  // compared, so a rewriting run passes the next check.
  if (std::getenv("ORVANE_WRITE_STATUS_FIXTURE") != nullptr) testsupport::WriteFileText(fixture, reply + "\n");
  EXPECT_EQ(testsupport::ReadFileText(fixture), reply + "\n") << "rewrite " << fixture;

  const std::string dir = ctltest::MakeTempDir();
  {
    // The inner block ends the server before the directory holding its socket is removed.
    ctltest::FakeServer server(dir + "/ctl.sock", ctltest::FakeServer::Reply(reply + "\n"));
    const ctltest::RunResult printed = ctltest::RunProgram(ORVANECTL_PATH, {"--socket", dir + "/ctl.sock", "status"});
    EXPECT_EQ(printed.exit_code, 0) << printed.err;
    // The tool must print the reply byte for byte, its newline included, without shortening a line
    // of this size.
    EXPECT_EQ(printed.out, reply + "\n");
  }
  ctltest::RemoveTree(dir);
}

TEST(DiagReply, PolicyDumpInsertsOnlyParsedTexts) {
  // Texts left empty become null, so the four keys are present even when nothing is cached.
  EXPECT_EQ(BuildPolicyDump({}), "{\"policy_version\":0,\"process_acl\":null,\"file_acl\":null,\"agent_settings\":null}");
  // The second text is cut off and becomes null; the texts on either side of it still go in as
  // objects, unquoted. One bad part does not cost the others.
  EXPECT_EQ(BuildPolicyDump({7, "{\"rules\":[]}", "{\"rules\":", "{\"working_mode\":1}"}),
            "{\"policy_version\":7,\"process_acl\":{\"rules\":[]},\"file_acl\":null,\"agent_settings\":{\"working_mode\":1}}");
}

// A cached policy too large to carry is said to be in force only when its
// lists are the ones in force.
TEST(DiagReply, ACachedPolicyTooLargeToCarrySaysWhetherItIsInForce) {
  // Well-formed JSON whose one rule id takes 1100000 bytes, so the size alone, and not a parse
  // error, keeps it out.
  vantorell::ctl::PolicyDumpInputs dump{7, R"({"rules":[{"id":")" + std::string(1100000, 'p') + R"("}]})", "", ""};
  for (bool in_force : {true, false}) {
    SCOPED_TRACE(in_force);
    dump.in_force = in_force;
    const std::string clause = in_force ? "it stays in force until the server sends a smaller one"
                                        : "not all of it is in force: a list of it did not load, or a later "
                                          "policy replaced part of it";
    const std::string reply = BuildPolicyDump(dump);
    EXPECT_NE(reply.find("E_POLICY_TOO_LARGE"), std::string::npos) << reply.substr(0, 300);
    // The closing bracket and semicolon before the clause tie it to the end of the size remark, so
    // the words cannot match elsewhere in the reply.
    EXPECT_NE(reply.find("); " + clause), std::string::npos) << reply.substr(0, 300);
    vantorell::ctl::DiagInputs in;
    in.policy = vantorell::ctl::PolicyDumpObject(dump);
    in.policy_version = 7;
    // The bundle has its own flag beside the dump's, and both are set from the same value so that
    // the two replies agree.
    in.policy_in_force = in_force;
    const std::string bundle = BuildDiagBundle(in);
    EXPECT_NE(bundle.find(" bytes); " + clause), std::string::npos) << bundle.substr(0, 600);
  }
}

TEST(DiagReply, BundleWithoutBackendAndEventElements) {
  // The inputs take only a pointer to this vector, so it has to live until the bundle is built.
  std::vector<EventRecord> events(1);
  EventRecord& e = events[0];
  e.id = 42;
  e.event_type = "file_denied";
  e.timestamp = "2026-01-01T00:00:00Z";
  // Written as an unsigned 32-bit number, so -1 appears as 4294967295 in the event below.
  e.pid = -1;
  e.uid = 501;
  e.target_path = "/a\x01\"b";
  e.source = "local_deny";
  // Neither this digest nor the source set above it appears in the expected event; the bundle
  // lists a fixed set of columns without them.
  e.target_sha256 = "abc";
  e.argv_chain = "git\x01push";
  vantorell::ctl::DiagInputs in;
  in.generated_at = "2026-01-02T00:00:00Z";
  in.status = "{\"working_mode\":1}";
  // Unparsable text turns into null, and the rest of the bundle is unaffected.
  in.policy = "{not json";
  in.recent_events = &events;
  std::string reply = BuildDiagBundle(in);
  EXPECT_EQ(Keys(reply), (std::vector<std::string>{"schema", "generated_at", "backend", "status", "policy",
                                                   "perf_stats", "backend_healthy", "enforcement_active",
                                                   "recent_events", "truncated"}));
  // The first 99 characters run to the comma after the status object, which shows that the status
  // goes in as an object and not as a quoted string.
  EXPECT_EQ(reply.substr(0, 99),
            "{\"schema\":1,\"generated_at\":\"2026-01-02T00:00:00Z\",\"backend\":\"macos-es\",\"status\":{\"working_mode\":1},")
      << reply;
  // With no backend its health is null, meaning not known, while enforcement_active is a plain
  // false and the statistics are an empty object.
  EXPECT_NE(reply.find("\"policy\":null,\"perf_stats\":{},\"backend_healthy\":null,\"enforcement_active\":false,"),
            std::string::npos);
  // The search text runs to the closing brace, so it also fixes that `truncated` is the last key.
  // Fields the record leaves unset are written as "" or 0 rather than dropped.
  EXPECT_NE(reply.find("\"recent_events\":[{\"id\":42,\"event_type\":\"file_denied\",\"timestamp\":\"2026-01-01T00:00:00Z\","
                       "\"pid\":4294967295,\"ppid\":0,\"uid\":501,\"parent_path\":\"\",\"target_path\":\"/a\\u0001\\\"b\","
                       "\"access_mode\":\"\",\"rule_id\":0,\"action\":\"\",\"working_mode\":0,\"secondary_path\":\"\","
                       "\"argv_chain\":\"git\\u0001push\",\"matched_rule_id\":\"\",\"ancestor_chain\":\"\"}],\"truncated\":false}"),
            std::string::npos)
      << reply;

  in.perf_stats = "{\"callbacks\":3}";
  in.backend_healthy = true;
  in.enforcement_active = true;
  // No event list gives an empty array, so a reader finds the key either way.
  in.recent_events = nullptr;
  std::string with_backend = BuildDiagBundle(in);
  EXPECT_NE(with_backend.find("\"perf_stats\":{\"callbacks\":3},\"backend_healthy\":true,\"enforcement_active\":true,"
                              "\"recent_events\":[],\"truncated\":false}"),
            std::string::npos);
}

}  // namespace
