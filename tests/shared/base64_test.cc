/*
 * Checks Encode and Decode against tables of byte strings and their padded text, first in both
 * directions, then Decode alone with malformed input it must refuse.
 */
#include "shared/encoding/base64/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorell::base64 {
namespace {

TEST(Base64, EncodesAndRoundTrips) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},  // NUL and high bytes, the last two letters of the alphabet
      {std::string(32, '\xab'), "q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s="},  // an external form: 44 letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.bytes), c.text);
    // Prefilled so that a Decode that appends, or leaves its output untouched for empty text,
    // fails the comparison.
    std::string back = "junk";
    EXPECT_TRUE(Decode(c.text, back)) << c.text;
    EXPECT_EQ(back, c.bytes) << c.text;
  }
}

// A space and a trailing CR LF are skipped, but a tab is refused, as are missing or surplus
// padding and data after padding.
TEST(Base64, DecodingIsStrict) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"", true, ""},         {"QQ==", true, "A"},     {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},  {"QQ", false, ""},       {"QQ=", false, ""},
      {"QUJD=", false, ""},   {"QUI==", false, ""},    {"QU JD", true, "ABC"},
      {"QUJD\r\n", true, "ABC"}, {"QU\tJD", false, ""}, {"QQ==QQ==", false, ""},
      {"Q", false, ""},       {"QUJD\x80", false, ""}, {"QU-D", false, ""},
      {"QU_D", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(Decode(c.in, out), c.ok) << "input '" << c.in << "'";
    // After a refusal the output is not compared, so its contents are left open.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << "input '" << c.in << "'";
    }
  }
}

}  // namespace
}  // namespace vantorell::base64
