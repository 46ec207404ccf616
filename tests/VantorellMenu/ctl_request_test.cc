// What goes on the wire: typed commands, generic requests, event factories.
#include <gtest/gtest.h>

#include "VantorellMenu/CtlClient/CtlCommand.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {
namespace {

std::vector<std::string> Keys(const std::string& json) {
  rapidjson::Document doc = ParseJsonDocument(json);
  std::vector<std::string> keys;
  for (auto& m : doc.GetObject()) keys.emplace_back(m.name.GetString());
  return keys;
}

TEST(CtlCommandEncode, MembersPerCase) {
  struct Case {
    CtlCommand command;
    std::string expected;
  } cases[] = {
      {CtlCommand::GetBreakGlassStatus{}, R"({"cmd":"get_break_glass_status"})"},
      {CtlCommand::GetLocalPolicy{}, R"({"cmd":"get_local_policy"})"},
      {CtlCommand::GetMergedPolicy{}, R"({"cmd":"get_merged_policy"})"},
      {CtlCommand::CheckUpdatesNow{}, R"({"cmd":"check_updates_now"})"},
      {CtlCommand::SetBreakGlass{false, "ignored", 900, true, "QUJD"},
       R"({"cmd":"set_break_glass","enable":false,"user_authenticated":true,"auth_ref":"QUJD"})"},
      {CtlCommand::SetBreakGlass{true, "deploy fix", 900, true, "QUJD"},
       R"({"cmd":"set_break_glass","enable":true,"user_authenticated":true,"auth_ref":"QUJD","justification":"deploy fix","ttl_seconds":900})"},
      {CtlCommand::SetEventRetention{30, {}}, R"({"cmd":"set_event_retention","days":30})"},
      {CtlCommand::SetEventRetention{7, "QUJD"}, R"({"cmd":"set_event_retention","days":7,"auth_ref":"QUJD"})"},
      {CtlCommand::SetUpdateSettings{true, false},
       R"({"cmd":"set_update_settings","update_check_enabled":true,"usage_ping_enabled":false})"},
      {CtlCommand::DeleteAllEvents{"QUJD"}, R"({"cmd":"delete_all_events","auth_ref":"QUJD"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.command.encode(), c.expected);

  // Turning break glass off sends exactly these members, whatever was set.
  std::vector<std::string> off = Keys(CtlCommand(CtlCommand::SetBreakGlass{false, "x", 60, false, "A"}).encode());
  EXPECT_EQ(off, (std::vector<std::string>{"cmd", "enable", "user_authenticated", "auth_ref"}));
}

TEST(CtlCommandEncode, AddLocalAgentCarriesTheSelectionUnchanged) {
  JSONValue selection = JSONValue::parse(R"({"kind":"running","pid":812,"task_cookie":4294967295,"exe_path":"/x"})");
  LocalPolicy policy;
  std::string withoutName =
      CtlCommand(CtlCommand::AddLocalAgent{policy, 4, true, "QUJD", selection, std::nullopt, std::nullopt}).encode();
  rapidjson::Document doc = ParseJsonDocument(withoutName);
  ASSERT_TRUE(doc["agent_add"].IsObject());
  EXPECT_EQ(doc["agent_add"].MemberCount(), 1u);
  EXPECT_EQ(JSONValue::decode(JsonNode(doc["agent_add"]["selection"], "")), selection);
  EXPECT_TRUE(doc["agent_add"]["selection"]["task_cookie"].IsInt64());
  EXPECT_STREQ(doc["cmd"].GetString(), "set_local_policy");
  EXPECT_TRUE(doc["policy"].IsObject());
  EXPECT_FALSE(doc.HasMember("expected_policy_digest"));

  // The name, and the stored file the tool goes into, as a draft's save names it.
  std::string named = CtlCommand(CtlCommand::AddLocalAgent{policy, 4, true, "QUJD", selection, "Tool", "d1"}).encode();
  EXPECT_NE(named.find(R"("display_name":"Tool")"), std::string::npos);
  EXPECT_STREQ(ParseJsonDocument(named)["expected_policy_digest"].GetString(), "d1");

  for (const JSONValue& bare : {JSONValue::string("h"), JSONValue::integer(1), JSONValue::null()}) {
    EXPECT_THROW(
        CtlCommand(CtlCommand::AddLocalAgent{policy, 4, true, "QUJD", bare, std::nullopt, std::nullopt}).encode(),
        EncodingError);
  }
  JSONValue array = JSONValue::array({JSONValue::integer(1)});
  EXPECT_NO_THROW(
      CtlCommand(CtlCommand::AddLocalAgent{policy, 4, true, "QUJD", array, std::nullopt, std::nullopt}).encode());
}

TEST(CtlRequestEncode, ExtrasAndTheirTypes) {
  EXPECT_EQ((CtlRequest{"status", std::nullopt}.encode()), R"({"cmd":"status"})");
  EXPECT_EQ((CtlRequest{"status", std::map<std::string, AnyCodable>{}}.encode()), R"({"cmd":"status"})");

  std::map<std::string, AnyCodable> extras;
  extras.insert_or_assign("flag", AnyCodable(true));
  extras.insert_or_assign("n", AnyCodable(7));
  extras.insert_or_assign("s", AnyCodable("text"));
  EXPECT_EQ((CtlRequest{"x", extras}.encode()), R"({"cmd":"x","flag":true,"n":7,"s":"text"})");

  extras.insert_or_assign("f", AnyCodable(1.5));
  try {
    CtlRequest{"x", extras}.encode();
    ADD_FAILURE() << "a floating-point extra must not encode";
  } catch (const EncodingError& e) {
    EXPECT_EQ(e.description(), "Unsupported AnyCodable type");
    EXPECT_EQ(e.codingPath(), "");
  }
}

TEST(CtlRequestEncode, AnyCodableDecodesIntegerBooleanTextOnly) {
  auto decode = [](const char* text) {
    rapidjson::Document doc = ParseJsonDocument(text);
    return AnyCodable::decode(JsonNode(doc, ""));
  };
  EXPECT_EQ(decode("7"), AnyCodable(7));
  EXPECT_EQ(decode("true"), AnyCodable(true));
  EXPECT_EQ(decode("\"7\""), AnyCodable("7"));
  for (const char* refused : {"1.5", "null", "[]", "{}"}) EXPECT_THROW(decode(refused), DecodingError) << refused;
}

TEST(CtlRequestEncode, EventFactories) {
  EXPECT_EQ(CtlRequest::getEvents(50, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false).encode(),
            R"({"cmd":"get_events","limit":50})");
  EXPECT_EQ(CtlRequest::getEvents(50, std::string(""), std::string(""), std::string(""), std::string(""), false)
                .encode(),
            R"({"cmd":"get_events","action":"","limit":50})");
  EXPECT_EQ(CtlRequest::getEvents(10, std::string("denied"), std::string("ssh"), std::string("local_"),
                                  std::string("2026-01-01T00:00:00Z"), true)
                .encode(),
            R"({"cmd":"get_events","action":"denied","limit":10,"search":"ssh","significant":true,"since_timestamp":"2026-01-01T00:00:00Z","source_prefix":"local_"})");
  EXPECT_EQ(CtlRequest::getOlderEvents(500, 1234, std::nullopt, std::nullopt, std::nullopt, std::nullopt).encode(),
            R"({"cmd":"get_events","before_id":1234,"limit":500})");
}

TEST(CtlRequestEncode, NoRawLineFeedAndValidUtf8Always) {
  std::map<std::string, AnyCodable> extras;
  extras.insert_or_assign("search", AnyCodable(std::string("a\nb\r\x01\"\\ \xff\xfe")));
  std::string wire = CtlRequest{"get_events", extras}.encode();
  EXPECT_EQ(wire.find('\n'), std::string::npos);
  EXPECT_EQ(wire, "{\"cmd\":\"get_events\",\"search\":\"a\\nb\\r\\u0001\\\"\\\\ \xEF\xBF\xBD\xEF\xBF\xBD\"}");

  std::string bg = CtlCommand(CtlCommand::SetBreakGlass{true, "line1\nline2", 60, true, "A"}).encode();
  EXPECT_EQ(bg.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vantorell::menu
