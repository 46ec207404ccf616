// The sync request body, the reply parser and the loop's timing rules.
#include "daemon/server_link/sync_policy_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "daemon/server_link/sync_timing.h"

namespace vantorell {
namespace {

// The start of the body, without its closing brace so that a test can add the keys that follow.
constexpr const char kNineKeys[] =
    R"({"device_uid":"","policy_version":0,"override_version":0,"hostname":"","os":"","os_version":"",)"
    R"("arch":"","ip":"","agent_version":"")";

TEST(SyncPolicyRequest, DefaultBodyIsTheNineKeysAndTheCapability) {
  SyncPolicyRequest request;
  EXPECT_EQ(request.ToJSON(), std::string(kNineKeys) + R"(,"policy_capabilities":["network_acl_slot_v1"]})");
}

TEST(SyncPolicyRequest, OptionalKeysFollowInTheirOrder) {
  SyncPolicyRequest request;
  request.device_uid = "D";
  request.policy_version = 7;
  request.agent_version = "1.3.0";
  // The text is parsed and written again, so its spaces are gone from the body.
  request.last_update_result = " {\"ok\": true} ";
  request.raw_pull_result = "[1]";  // not an object: left out
  request.installed_artifact_id = 3;
  // Zero is a real count and is sent. The key is left out only while the value is unset, as in the
  // default body.
  request.pending_event_count = 0;
  request.wait_seconds = 50;
  request.instance_id = "I";
  // Code 0 is written as "on" and its reason dropped. Code 2 is "not_available", with "other"
  // standing in for the empty reason. Code 7 comes out as "off" without its reason. The two flags
  // give mode "enforce" and break_glass true.
  request.protection = ProtectionReport{{0, "ignored"}, {2, ""}, {7, "x"}, false, true};
  // Outer blanks are trimmed, and a value that is blank throughout, like the serial number below,
  // is left out.
  request.console_user = "  alice \n";
  request.serial_number = "   ";
  request.boot_time = 42;
  const std::string body = request.ToJSON();
  EXPECT_EQ(body,
            R"({"device_uid":"D","policy_version":7,"override_version":0,"hostname":"","os":"","os_version":"",)"
            R"("arch":"","ip":"","agent_version":"1.3.0","last_update_result":{"ok":true},)"
            R"("policy_capabilities":["network_acl_slot_v1"],"installed_artifact_id":3,"pending_event_count":0,)"
            R"("wait_seconds":50,"instance_id":"I","protection":{"planes":{"exec":{"state":"on"},)"
            R"("file":{"state":"not_available","reason":"other"},"network":{"state":"off"}},)"
            R"("mode":"enforce","break_glass":true},"console_user":"alice","boot_time":42})");
  // ToJSON sets these flags while it builds the body, so they are valid only after the call. They
  // tell whether a stored result really went into it.
  EXPECT_TRUE(request.last_update_result_shipped);
  EXPECT_FALSE(request.raw_pull_result_shipped);

  // Text that is not JSON is never sent, and the flag follows each call.
  request.last_update_result = "{broken";
  EXPECT_EQ(request.ToJSON().find("last_update_result"), std::string::npos);
  EXPECT_FALSE(request.last_update_result_shipped);
}

TEST(SyncPolicyResponse, KeysOfTheWrongTypeAreSkippedOneByOne) {
  SyncPolicyResponse reply;
  // One bad key does not cost the others. The version sent as a string reads as 0 with a reason,
  // the array for process_acl is dropped and named, and file_acl is kept, written again without
  // the space.
  ASSERT_TRUE(reply.ParseFromJSON(R"({"status":200,"policy":{"version":"7","file_acl":{"rules":[ ]},"process_acl":[]}})"));
  EXPECT_TRUE(reply.has_policy);
  EXPECT_EQ(reply.policy_version, 0);
  EXPECT_EQ(reply.policy_version_refused, "has a version that is not a whole number above 0");
  EXPECT_EQ(reply.file_acl, R"({"rules":[]})");
  EXPECT_EQ(reply.process_acl, "");
  EXPECT_TRUE(reply.PartMisshapen("process_acl"));
  EXPECT_FALSE(reply.PartMisshapen("file_acl"));

  struct Case {
    const char* json;
    bool long_poll;
    bool raw_pull;
  };
  // max_wait must be a whole number, and 0 does not switch long polling on. A raw pull without its
  // "to" is not taken.
  const Case cases[] = {
      {R"({"long_poll":{"max_wait":0}})", false, false},
      {R"({"long_poll":{"max_wait":30.5}})", false, false},
      {R"({"long_poll":{"max_wait":30}})", true, false},
      {R"({"raw_pull":{"request_uid":"u","from":"a"}})", false, false},
      {R"({"raw_pull":{"request_uid":"u","from":"a","to":"b"}})", false, true},
  };
  for (const Case& c : cases) {
    // One reply object serves all cases, so each parse must reset what the last one set: long_poll
    // is true in the third case and false again in the fourth.
    ASSERT_TRUE(reply.ParseFromJSON(c.json)) << c.json;
    EXPECT_EQ(reply.long_poll_supported, c.long_poll) << c.json;
    EXPECT_EQ(reply.has_raw_pull, c.raw_pull) << c.json;
  }

  // The size is 2^64 - 1, more than a signed 64-bit number can hold. It reads as -1, while the
  // update itself still counts as present.
  ASSERT_TRUE(reply.ParseFromJSON(R"({"agent_update":{"size_bytes":18446744073709551615}})"));
  EXPECT_TRUE(reply.has_agent_update);
  EXPECT_EQ(reply.size_bytes, -1);
}

// A policy part that is sent as anything but an object is named, never
// taken as not sent; absent and null are not sent.
TEST(SyncPolicyResponse, PolicyPartsOfAnotherShapeAreNamed) {
  struct Case {
    const char* members;
    // The order is the parser's own: the second case sends network_acl first, but agent_settings
    // is listed first.
    std::vector<std::string> misshapen;
  } cases[] = {
      {R"("network_acl":"deny all")", {"network_acl (string)"}},
      {R"("network_acl":[],"agent_settings":7)", {"agent_settings (number)", "network_acl (array)"}},
      {R"("process_acl":true,"file_acl":[{}])", {"process_acl (boolean)", "file_acl (array)"}},
      {R"("network_acl":null,"process_acl":null)", {}},
      {R"("file_acl":{})", {}},
  };
  for (const Case& c : cases) {
    SyncPolicyResponse reply;
    const std::string json = std::string(R"({"policy":{"version":3,)") + c.members + "}}";
    ASSERT_TRUE(reply.ParseFromJSON(json.c_str())) << json;
    EXPECT_EQ(reply.misshapen_parts, c.misshapen) << json;
    // file_acl is left out of this check because the last case sends a valid one.
    EXPECT_TRUE(reply.network_acl.empty() && reply.process_acl.empty() && reply.agent_settings.empty()) << json;
  }
}

// A policy or an override that is no object is refused whole, named as
// what it is; a null policy is none sent.
TEST(SyncPolicyResponse, APolicyOrOverrideOfAnotherKindIsRefusedAndNamed) {
  const struct {
    const char* value;
    const char* said;
  } cases[] = {
      {"null", "null"},          {"[]", "an array"},       {R"("v3")", "a string"},
      {"1.5", "a number"},       {"true", "a boolean"},
  };
  for (const auto& c : cases) {
    SyncPolicyResponse reply;
    const std::string policy = std::string(R"({"policy":)") + c.value + "}";
    ASSERT_TRUE(reply.ParseFromJSON(policy.c_str())) << policy;
    // null means two things here: as a policy it is none sent, but as an override version it is
    // refused like the other kinds.
    const bool none = std::string(c.value) == "null";
    // A refused policy still sets has_policy, so the caller can tell that one was sent and report
    // why it was not taken.
    EXPECT_EQ(reply.has_policy, !none) << policy;
    EXPECT_EQ(reply.policy_version_refused, none ? "" : std::string("is ") + c.said + ", not an object") << policy;

    const std::string override_text = std::string(R"({"override":{"version":)") + c.value + "}}";
    ASSERT_TRUE(reply.ParseFromJSON(override_text.c_str())) << override_text;
    EXPECT_EQ(reply.override_refusal,
              std::string("the override version is ") + c.said + ", not a whole number of 0 or more")
        << override_text;
  }
  SyncPolicyResponse reply;
  ASSERT_TRUE(reply.ParseFromJSON(R"({"override":[1]})"));
  EXPECT_EQ(reply.override_refusal, "the override is an array, not an object");
}

TEST(SyncPolicyResponse, UnusableRepliesAreRefusedAndLeaveNothingBehind) {
  SyncPolicyResponse reply;
  // Filled first, so anything a failed parse left in place would show up below.
  ASSERT_TRUE(reply.ParseFromJSON(R"({"policy":{"version":3}})"));
  for (const char* bad : {"", "not json", "[1,2]", "\"text\"", "{\"policy\":"}) {
    EXPECT_FALSE(reply.ParseFromJSON(bad)) << bad;
    EXPECT_FALSE(reply.has_policy) << bad;
    EXPECT_EQ(reply.policy_version, 0) << bad;
  }
  // A null pointer is refused like any other unusable text.
  EXPECT_FALSE(reply.ParseFromJSON(nullptr));
}

TEST(SyncTiming, DelaysAreBoundedWhateverTheHeartbeat) {
  EXPECT_EQ(NextSyncDelayMs(-4, true, true, 60, 0, 99), 0);
  // With a result of -4 the next sync follows at once, in spite of the 60 second heartbeat.
  EXPECT_EQ(NextSyncDelayMs(-1, false, false, 0, 0, 12345), 1000);
  // Heartbeats of 0 and 1 both give one second after a -1, so a heartbeat of 0 can't make the loop
  // spin.
  EXPECT_EQ(NextSyncDelayMs(-1, false, false, 1, 0, 12345), 1000);
  EXPECT_EQ(NextSyncDelayMs(0, true, false, 60, 2, 7), 60000);
  // A heartbeat far beyond a day is held to a day, in 64 bits.
  const long long day_ms = static_cast<long long>(kMaxHeartbeatSeconds) * 1000;
  // This many seconds is about 2.1 million million milliseconds, too many for 32 bits, so the
  // limit has to work on a wide type.
  EXPECT_EQ(NextSyncDelayMs(0, false, false, std::numeric_limits<int>::max(), 0, 0), day_ms);
  const long long after_failure =
      NextSyncDelayMs(-3, false, false, std::numeric_limits<int>::max(), 0, std::numeric_limits<uint32_t>::max());
  // Only the range is checked: after this failure the delay may vary, but it must stay between one
  // second and a day.
  EXPECT_GE(after_failure, 1000);
  EXPECT_LE(after_failure, day_ms);
  // A long poll gets 20 seconds on top of its wait, so 50 becomes 70. Without a wait the limit is
  // 30.
  EXPECT_EQ(SyncHttpTimeoutSeconds(50), 70L);
  EXPECT_EQ(SyncHttpTimeoutSeconds(0), 30L);
  // Widened before adding, because 20 more than the largest int would overflow an int.
  EXPECT_EQ(SyncHttpTimeoutSeconds(std::numeric_limits<int>::max()), static_cast<long>(std::numeric_limits<int>::max()) + 20);
}

}  // namespace
}  // namespace vantorell
