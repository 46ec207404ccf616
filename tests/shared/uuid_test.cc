/*
 * Checks the text form of UUIDs and the version 4 generators: one at a time into a buffer or
 * string, many at once, and from a per-thread generator. Generated values are random, so the tests
 * look at layout and distinctness instead of exact text.
 */
#include "shared/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vantorell::uuid {
namespace {

// Version 4, variant 10xx, dashes at 8-4-4-4-12.
void ExpectVersion4Text(const std::string& s) {
  // Fatal, so that the fixed indexes below are not read from a shorter string.
  ASSERT_EQ(s.size(), 36u) << s;
  for (size_t i : {8, 13, 18, 23}) EXPECT_EQ(s[i], '-') << s;
  EXPECT_EQ(s[14], '4') << s;
  EXPECT_NE(std::string("89abAB").find(s[19]), std::string::npos) << s;
}

TEST(Uuid, TextOfKnownBytes) {
  Bytes b;
  // Gives 0x00, 0x11 up to 0xff. Bytes 6 and 8 come out as 66 and 88, so Text prints what it is
  // given and stamps no version.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 0x11);
  EXPECT_EQ(Text(b, LetterCase::lower), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(Text(b, LetterCase::upper), "00112233-4455-6677-8899-AABBCCDDEEFF");
}

TEST(Uuid, SystemRandomLayoutAndBufferSize) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    char buf[37];
    ASSERT_TRUE(Generate(buf, sizeof(buf)));
    ExpectVersion4Text(buf);
    EXPECT_EQ(std::string(buf).find_first_of("ABCDEF"), std::string::npos) << buf;
    seen.insert(buf);
    const std::string s = GenerateString();
    ExpectVersion4Text(s);
    EXPECT_EQ(s.find_first_of("ABCDEF"), std::string::npos) << s;
    seen.insert(s);
  }
  // Two UUIDs in each of 20 rounds, all different.
  EXPECT_EQ(seen.size(), 40u);
  // The text has 36 characters, so a buffer of 36 lacks room for the NUL. The call must fail and
  // leave an empty string.
  char small[36] = "x";
  EXPECT_FALSE(Generate(small, sizeof(small)));
  EXPECT_EQ(small[0], '\0');
}

TEST(Uuid, ManyFromSystemRandomStampsEveryOneAndBeyondOneKernelRead) {
  // 4096 UUIDs are 64 KiB, more than getrandom hands out without a retry
  // guarantee; every one must be filled and stamped.
  std::vector<Bytes> many(4096);
  ASSERT_TRUE(ManyFromSystemRandom(many.data(), many.size()));
  std::set<std::string> seen;
  for (const Bytes& b : many) {
    const std::string s = Text(b, LetterCase::lower);
    ExpectVersion4Text(s);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), many.size());
  // A null pointer is fine for a count of zero, but an error once something would have to be
  // written.
  EXPECT_TRUE(ManyFromSystemRandom(nullptr, 0));
  EXPECT_FALSE(ManyFromSystemRandom(nullptr, 1));
}

TEST(Uuid, ThreadGeneratorGivesDistinctVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string s = Text(FromThreadGenerator(), LetterCase::upper);
    ExpectVersion4Text(s);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace vantorell::uuid
