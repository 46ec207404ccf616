/*
 * Checks CityHash64 and RuleIdHash31 against a tab-separated table, one input with both expected
 * hashes per row.
 */
#include "daemon/core/base/city_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

// The reference table reaches every length branch (0, 1-3, 4-8, 9-16,
// 17-32, 33-64 and the 64-byte loop with 1, 2 and more chunks).
TEST(CityHash64, MatchesReferenceTable) {
  std::ifstream in(std::string(ORVANE_TEST_DATA) + "/cityhash64-v1.0.3.tsv");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t t1 = line.find('\t');
    const size_t t2 = line.find('\t', t1 + 1);
    // This also catches a row with no tab: t1 is then npos, t1 + 1 wraps to 0, and the second
    // search fails too.
    ASSERT_NE(t2, std::string::npos) << line;
    const std::string input = line.substr(0, t1);
    const std::string hex = line.substr(t1 + 1, t2 - t1 - 1);
    const long long rule_id = std::stoll(line.substr(t2 + 1));
    char buf[17];
    std::snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(vantorell::CityHash64(input)));
    EXPECT_EQ(hex, buf) << "input of " << input.size() << " bytes";
    EXPECT_EQ(rule_id, vantorell::RuleIdHash31(input)) << input;
    ++rows;
  }
  // Without this floor, a table holding only comments would pass.
  EXPECT_GE(rows, 30);
}
