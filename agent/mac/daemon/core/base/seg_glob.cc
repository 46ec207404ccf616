/*
 * Compiles a glob into a flat token list and matches a path against it in one loop, without
 * recursion. On a mismatch the loop goes back to the latest "*" and lets it take one more byte,
 * and when that star cannot grow it falls back to the latest "**". All matching state is local, so
 * one compiled pattern can serve many calls.
 */
#include "daemon/core/base/seg_glob.h"

namespace vantorell {

using Kind = SegGlobPattern::Kind;
using Token = SegGlobPattern::Token;

SegGlobPattern CompileSegGlob(std::string_view pattern) {
  std::vector<Token> tokens;
  tokens.reserve(pattern.size() + 1);
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '?') {
      tokens.push_back({Kind::kAny1, 0});
      ++i;
    } else if (c == '*') {
      size_t run_start = i;
      while (i < pattern.size() && pattern[i] == '*') ++i;
      size_t run = i - run_start;
      if (run == 1) {
        tokens.push_back({Kind::kStar, 0});
      } else {
        tokens.push_back({Kind::kDStar, 0});
        if (run_start > 0 && pattern[run_start - 1] == '/' && i < pattern.size() && pattern[i] == '/') {
          tokens.push_back({Kind::kSegStart, 0});
          ++i;  // the "/" after the run
        }
      }
    } else {
      tokens.push_back({Kind::kLit, c});
      ++i;
    }
  }
  return SegGlobPattern(std::move(tokens));
}

bool SegGlobMatch(const SegGlobPattern& pattern, std::string_view path) {
  const std::vector<Token>& tokens = pattern.tokens();
  const size_t ntok = tokens.size();
  const size_t len = path.size();
  size_t ti = 0;
  size_t pi = 0;
  // Resume points: token after the wildcard, and where its run ends now.
  bool have_star = false;
  size_t star_tok = 0, star_pos = 0;
  bool have_dstar = false;
  size_t dstar_tok = 0, dstar_pos = 0;

  for (;;) {
    bool mismatch = false;
    // Path bytes left over count as a mismatch, so a wildcard may still take them: "*b" on "bab"
    // first stops after one byte, then succeeds once the star has grown to two.
    if (ti == ntok) {
      if (pi == len) return true;
      mismatch = true;
    } else {
      const Token& tok = tokens[ti];
      switch (tok.kind) {
        case Kind::kLit:
          if (pi < len && path[pi] == tok.byte) {
            ++pi;
            ++ti;
          } else {
            mismatch = true;
          }
          break;
        case Kind::kAny1:
          if (pi < len && path[pi] != '/') {
            ++pi;
            ++ti;
          } else {
            mismatch = true;
          }
          break;
        case Kind::kSegStart:
          if (pi == 0 || path[pi - 1] == '/') {
            ++ti;
          } else {
            mismatch = true;
          }
          break;
        case Kind::kStar:
          have_star = true;
          star_tok = ti + 1;
          star_pos = pi;
          ++ti;
          break;
        case Kind::kDStar:
          have_dstar = true;
          dstar_tok = ti + 1;
          dstar_pos = pi;
          // An earlier "*" need not be retried from here on, since "**" can take whatever that
          // star would have.
          have_star = false;
          ++ti;
          break;
      }
    }
    if (!mismatch) continue;
    // A star may not grow over a slash, so "*.c" fails on "a/b.c" when the star reaches position
    // 1.
    if (have_star && star_pos < len && path[star_pos] != '/') {
      ++star_pos;
      pi = star_pos;
      ti = star_tok;
      continue;
    }
    if (have_dstar && dstar_pos < len) {
      ++dstar_pos;
      pi = dstar_pos;
      ti = dstar_tok;
      // The star's position belonged to the old "**" run; its token sets it afresh when reached
      // again.
      have_star = false;
      continue;
    }
    return false;
  }
}

}  // namespace vantorell
