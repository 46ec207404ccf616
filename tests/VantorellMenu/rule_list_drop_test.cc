// Where a dragged rule-list row lands: the gap under the pointer and the
// destination reported to the policy's row moves, counted before the move.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/RuleListDrop.h"

namespace vantorell::menu {
namespace {

TEST(RuleListDropTest, GapUnderThePointer) {
  // Three rows of 30, 50 (an expanded group) and 30 points.
  const std::vector<RuleListRowSpan> rows{{0, 30}, {30, 50}, {80, 30}};
  struct Case {
    double y;
    size_t gap;
  };
  const Case cases[] = {
      {-5, 0}, {0, 0}, {14.9, 0}, {15, 1}, {54.9, 1}, {55, 2}, {94, 2}, {95, 3}, {500, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(RuleListDrop::offsetAt(rows, c.y), c.gap) << "y " << c.y;
  EXPECT_EQ(RuleListDrop::offsetAt({}, 10), 0u);
}

TEST(RuleListDropTest, DestinationCountedBeforeTheMove) {
  struct Case {
    size_t from, gap, count;
    std::optional<long> to;
  };
  const Case cases[] = {
      {0, 3, 3, 3},             // first row below the last
      {2, 0, 3, 0},             // last row to the top
      {0, 2, 3, 2},             // first row between the second and third
      {1, 1, 3, std::nullopt},  // the gap just above itself
      {1, 2, 3, std::nullopt},  // the gap just below itself
      {0, 0, 1, std::nullopt},  // a lone row
      {3, 0, 3, std::nullopt},  // a row that is not there
      {0, 4, 3, std::nullopt},  // a gap that is not there
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuleListDrop::destination(c.from, c.gap, c.count), c.to) << c.from << " -> " << c.gap;
  }
}

}  // namespace
}  // namespace vantorell::menu
