/*
 * Feeds JSON texts to ParseAnnouncementJson and checks the returned flag, the error text and the
 * filled snapshot against each other. A table covers which documents are accepted and which reason
 * a refused one gives. A second test reads one full document and shows how loosely typed optional
 * fields are taken.
 */
#include "daemon/feed/announcement_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantorell::feed::AnnouncementSnapshot;
using vantorell::feed::ParseAnnouncementJson;

TEST(AnnouncementDocument, AcceptsOrRefusesWithTheReason) {
  struct Case {
    std::string text;
    std::string error;  // empty: valid
  };
  // A byte order mark before the JSON is accepted. The version must be a whole number that fits:
  // 4294967296 is 2^32 and gets the same reason as 1.0. A banner that is plain text passes, but a
  // banner object needs a severity in exact lower case.
  const Case cases[] = {
      {R"({"schema_version":1})", ""},
      {"\xEF\xBB\xBF{\"schema_version\":1}", ""},
      {R"({"schema_version":2,"banner":"text","personal_update":null,"other":[1]})", ""},
      {R"({"schema_version":1,"banner":null})", ""},
      {R"({"schema_version":"1"})", "missing or non-integer schema_version"},
      {R"({"schema_version":1.0})", "missing or non-integer schema_version"},
      {R"({"schema_version":4294967296})", "missing or non-integer schema_version"},
      {R"({"latest_version":"1.4.0"})", "missing or non-integer schema_version"},
      {R"({"schema_version":0})", "schema_version < 1"},
      {R"({"schema_version":-3})", "schema_version < 1"},
      {R"({"schema_version":1,"banner":{"text":"hi"}})", "banner severity must be info|warning|critical"},
      {R"({"schema_version":1,"banner":{"severity":"Info"}})", "banner severity must be info|warning|critical"},
      {R"({"schema_version":1,"personal_update":[]})", "personal_update must be a JSON object or null"},
      {R"({"schema_version":1,"personal_update":"x"})", "personal_update must be a JSON object or null"},
      {R"([{"schema_version":1}])", "invalid JSON"},
      {R"({"schema_version":1,})", "invalid JSON"},
      {R"({"schema_version":1} // note)", "invalid JSON"},
      {"", "invalid JSON"},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so an error left by one refusal cannot satisfy the next.
    AnnouncementSnapshot snapshot;
    std::string error;
    EXPECT_EQ(ParseAnnouncementJson(c.text, snapshot, error), c.error.empty()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(AnnouncementDocument, ReadsTheFieldsTheApplicationUses) {
  AnnouncementSnapshot snapshot;
  std::string error;
  ASSERT_TRUE(ParseAnnouncementJson(
      R"({"schema_version":3,"latest_version":"1.5.0","minimum_recommended_version":7,)"
      R"("banner":{"id":"b1","severity":"warning","text":"Update","dismissable":"no"},)"
      R"("personal_update":{ "pkg_url" : "https://x/p.pkg", "team_id":"Q8MD4T7HXN" }})",
      snapshot, error))
      << error;
  EXPECT_EQ(snapshot.schema_version, 3);
  EXPECT_EQ(snapshot.latest_version, "1.5.0");
  // The document gives the number 7 here; a non-string reads as empty and does not refuse the
  // document.
  EXPECT_EQ(snapshot.minimum_recommended_version, "");
  ASSERT_TRUE(snapshot.banner.has_value());
  EXPECT_EQ(snapshot.banner->severity, "warning");
  EXPECT_EQ(snapshot.banner->link, "");
  // "no" is a string, not a boolean, so the flag stays true.
  EXPECT_TRUE(snapshot.banner->dismissable);
  // The object is written out again in compact form: the spaces around pkg_url are gone.
  EXPECT_EQ(snapshot.personal_update.value_or(""), R"({"pkg_url":"https://x/p.pkg","team_id":"Q8MD4T7HXN"})");
}

}  // namespace
