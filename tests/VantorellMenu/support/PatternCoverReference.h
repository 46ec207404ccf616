// Whether pattern `a` covers pattern `b`, by the table fill the application
// used before its automaton: every pair of positions after the literal head,
// O(|a|·|b|) and two tables allocated per call. The reference the automaton
// is checked and timed against.
#pragma once

#include <vector>

#include "VantorellMenu/Models/RuleShadowing.h"

namespace vantorell::menu::testing {

inline bool ReferenceCovers(const std::vector<PatternCover::Token>& a, const std::vector<PatternCover::Token>& b) {
  using TK = PatternCover::Token::Kind;
  size_t k = 0;
  while (k < a.size() && a[k].kind == TK::lit) {
    if (k >= b.size() || b[k].kind != TK::lit || b[k].byte != a[k].byte) return false;
    ++k;
  }
  if (k > b.size()) return false;
  // C(x, y): a from x covers b from y. F(x, y): a's folders token at x can
  // end at a "/" of b at or after y. Filled bottom-up (each entry needs only
  // entries of a later x, or of the same x and a later y), so no recursion.
  const size_t na = a.size(), nb = b.size(), w = nb + 1;
  std::vector<char> C((na + 1) * w, 0), F((na + 1) * w, 0);
  auto c = [&](size_t x, size_t y) -> char& { return C[x * w + y]; };
  auto f = [&](size_t x, size_t y) -> char& { return F[x * w + y]; };
  for (size_t y = 0; y <= nb; ++y) c(na, y) = (y == nb);
  for (size_t x = na; x-- > k;) {
    for (size_t y = nb + 1; y-- > 0;) {
      const bool atEnd = y == nb;
      // F first: C(x, y) of a folders token reads F(x, y).
      if (atEnd) {
        f(x, y) = 0;
      } else if ((b[y].kind == TK::lit && b[y].byte == '/') || b[y].kind == TK::folders) {
        f(x, y) = c(x + 1, y + 1) || f(x, y + 1);
      } else {
        f(x, y) = f(x, y + 1);
      }
      switch (a[x].kind) {
        case TK::lit: c(x, y) = !atEnd && b[y].kind == TK::lit && b[y].byte == a[x].byte && c(x + 1, y + 1); break;
        case TK::star:
          if (c(x + 1, y)) {
            c(x, y) = 1;
          } else if (atEnd) {
            c(x, y) = 0;
          } else {
            const bool within = (b[y].kind == TK::lit && b[y].byte != '/') || b[y].kind == TK::star;
            c(x, y) = within && c(x, y + 1);
          }
          break;
        case TK::anyRun: c(x, y) = c(x + 1, y) || (!atEnd && c(x, y + 1)); break;
        case TK::folders: c(x, y) = c(x + 1, y) || f(x, y); break;
      }
    }
  }
  return c(k, k) != 0;
}

}  // namespace vantorell::menu::testing
