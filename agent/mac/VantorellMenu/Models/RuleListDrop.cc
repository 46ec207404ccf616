/*
 * Turns a drag into a move to report: offsetAt finds the gap, destination rejects no-ops.
 */
#include "VantorellMenu/Models/RuleListDrop.h"

namespace vantorell::menu::RuleListDrop {

size_t offsetAt(const std::vector<RuleListRowSpan>& rows, double y) {
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows 20 high at 0 and 20: y 9 gives 0, y 10 gives 1.
    if (y < rows[i].top + rows[i].height / 2) return i;
  }
  return rows.size();
}

std::optional<long> destination(size_t from, size_t offset, size_t rowCount) {
  if (from >= rowCount || offset > rowCount) return std::nullopt;
  if (offset == from || offset == from + 1) return std::nullopt;
  return static_cast<long>(offset);
}

}  // namespace vantorell::menu::RuleListDrop
