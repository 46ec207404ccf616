/*
 * Checks the formatting of Unix seconds as UTC text, into a caller's buffer and as a string, and
 * that Now gives the current time in that form.
 */
#include "shared/time/utc_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace vantorell::utc_text {
namespace {

TEST(UtcText, FormatsSecondsAndRefusesWhatDoesNotFit) {
  struct Case {
    int64_t seconds;
    size_t buffer_size;
    const char* text;  // "" when refused
  };
  const Case cases[] = {
      {0, 21, "1970-01-01T00:00:00Z"},
      {1700000000, 21, "2023-11-14T22:13:20Z"},
      {-1, 21, "1969-12-31T23:59:59Z"},
      {253402300799LL, 21, "9999-12-31T23:59:59Z"},
      {253402300800LL, 21, ""},  // 10000-01-01
      {0, 20, ""},               // no room for the NUL
  };
  for (const auto& c : cases) {
    // Starts non-empty, so a refusal has to clear the buffer to pass. The text takes 20 characters
    // plus the NUL, hence 21 fits and 20 does not.
    char buf[32] = "x";
    EXPECT_EQ(Format(c.seconds, buf, c.buffer_size), *c.text != '\0') << c.seconds;
    EXPECT_STREQ(buf, c.text) << c.seconds;
    if (c.buffer_size > 20) {
      EXPECT_EQ(FormatString(c.seconds), c.text);
    }
  }
}

TEST(UtcText, NowIsTheCurrentSecond) {
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const std::string now = Now();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << now;
  // The clock may tick between the calls, so either neighbouring second is accepted.
  EXPECT_TRUE(now == FormatString(before) || now == FormatString(after)) << now;
}

}  // namespace
}  // namespace vantorell::utc_text
