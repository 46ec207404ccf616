// The update code's version ordering, as a table: each row is checked both
// ways round, so the ordering stays antisymmetric.
#include <gtest/gtest.h>

#include <string>

#include "VantorellMenu/Updates/SemverCompare.h"

namespace vantorell::menu {
namespace {

// Checks semverCompare from a table. Each row's expected sign is asserted as written and, negated,
// with the operands swapped, so a new row needs one direction only.
struct Row {
  const char* left;
  const char* right;
  int expected;
};

TEST(SemverCompare, OrdersTheTable) {
  // Twenty nines exceed a signed 64-bit integer, and the row expects -1 against 1.0, so such a
  // component counts as 0: 0.1 is below 1.0.
  const std::string twentyNines(20, '9');
  // Row keeps a bare pointer, so this string must outlive the table that takes its c_str().
  const std::string overflowing = twentyNines + ".1";
  const Row rows[] = {
      {"1.2", "1.2.0", 0},
      {"1.2.0.1", "1.2", 1},
      {"1.10.0", "1.9.9", 1},
      {"1.0.0-rc1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-beta", 0},
      {"1.0.0+45", "1.0.0+46", 0},
      {"1.0.0-beta+exp.7", "1.0.0", -1},
      {"1.0.0+build-7", "1.0.0", 0},
      {"v1.2.3", "0.2.3", 0},
      {"1.2.3 ", "1.2.0", 0},
      {"", "0", 0},
      {"", "0.0.1", -1},
      {overflowing.c_str(), "1.0", -1},
      {"007.1", "7.1", 0},
      {"1..2", "1.0.2", 0},
      {"1.4.0", "1.3.0", 1},
      {"1.5.0", "1.4.9", 1},
      {"9223372036854775807", "9223372036854775806", 1},
      {"9223372036854775808", "0", 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(semverCompare(row.left, row.right), row.expected) << '"' << row.left << "\" vs \"" << row.right << '"';
    EXPECT_EQ(semverCompare(row.right, row.left), -row.expected) << '"' << row.right << "\" vs \"" << row.left << '"';
  }
}

}  // namespace
}  // namespace vantorell::menu
