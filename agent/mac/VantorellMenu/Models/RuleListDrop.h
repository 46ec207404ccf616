// Where a row dragged within a rule list lands. The lists report a move as
// the dragged row's offset and a destination offset counted in the rows as
// they stood before the move: the row goes before the row at that offset,
// or to the end when it equals the row count. The policy model's row moves
// take exactly this form.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace vantorell::menu {

struct RuleListRowSpan {
  double top = 0;
  double height = 0;
};

namespace RuleListDrop {

// The gap between rows nearest to `y`: the offset of the first row whose
// middle lies below `y`, or the row count when there is none. `rows` are
// the top-level rows in order, in the coordinates of `y`.
size_t offsetAt(const std::vector<RuleListRowSpan>& rows, double y);

// The destination to report for moving row `from` to the gap `offset`;
// none when the row would stay where it is (the gaps on either side of it)
// or either value is out of range.
std::optional<long> destination(size_t from, size_t offset, size_t rowCount);

}  // namespace RuleListDrop

}  // namespace vantorell::menu
