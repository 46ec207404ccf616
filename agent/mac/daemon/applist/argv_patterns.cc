/*
 * Captures exec arguments within fixed limits and matches them against wildcard patterns split at
 * blanks and tabs. Arguments are kept either as a list with a truncation flag or as one short
 * joined text. ArgvMatch takes the list and the flag, and tracks which leading arguments the
 * pattern's tokens can consume, so a shortened list can give an inconclusive answer. No state is
 * kept between calls.
 */
#include "daemon/applist/argv_patterns.h"

#include <algorithm>

#include "daemon/core/base/wildcard_match.h"

namespace vantorell::applist::helpers {

void BuildArgvVector(size_t argc, const std::function<std::string(size_t)>& arg_at, std::vector<std::string>& out,
                     bool& truncated) {
  out.clear();
  truncated = false;
  size_t total = 0;
  for (size_t i = 0; i < argc; ++i) {
    // Checked before the fetch: exactly 512 arguments do not trip this limit, a 513th does.
    if (out.size() >= kArgvListMaxEntries) {
      truncated = true;
      return;
    }
    std::string arg = arg_at(i);
    // An argument that would pass the byte limit is dropped whole, so the entries in `out` are
    // complete.
    if (total + arg.size() > kArgvListMaxBytes) {
      truncated = true;
      return;
    }
    total += arg.size();
    out.push_back(std::move(arg));
  }
}

std::string JoinArgvText(size_t argc, const std::function<std::string(size_t)>& arg_at) {
  std::string text;
  for (size_t i = 0; i < argc; ++i) {
    if (i > 0) text += ' ';
    text += arg_at(i);
    // 250 bytes, a blank and a 10-byte argument make 261, cut to 256; later arguments are not
    // fetched.
    if (text.size() > kArgvTextCap - 1) {
      text.resize(std::min(text.size(), kArgvTextCap));
      break;
    }
  }
  return text;
}

std::string CapArgv(std::string_view text) { return std::string(text.substr(0, std::min(text.size(), kArgvTextCap))); }

namespace {

std::vector<std::string> PatternTokens(std::string_view pattern) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < pattern.size()) {
    while (i < pattern.size() && (pattern[i] == ' ' || pattern[i] == '\t')) ++i;
    size_t start = i;
    while (i < pattern.size() && pattern[i] != ' ' && pattern[i] != '\t') ++i;
    if (i > start) {
      std::string token(pattern.substr(start, i - start));
      // A run of "**" tokens means the same as one.
      if (token == "**" && !tokens.empty() && tokens.back() == "**") continue;
      tokens.push_back(std::move(token));
    }
  }
  return tokens;
}

bool TokenMatches(const std::string& token, const std::string& arg) {
  // c_str() ends at the first NUL, so without the find an argument "a\0b" would match as "a".
  return WildcardMatchI(token.c_str(), arg.c_str()) && arg.find('\0') == std::string::npos;
}

}  // namespace

int ArgvMatch(std::string_view pattern, const std::vector<std::string>& argv_list, bool argv_truncated) {
  if (pattern.empty()) return kArgvMatch;
  const std::vector<std::string> tokens = PatternTokens(pattern);
  if (tokens.empty()) return kArgvMatch;

  const size_t nt = tokens.size();
  const size_t na = argv_list.empty() ? 0 : argv_list.size() - 1;  // argument 0 is never matched
  auto arg = [&](size_t j) -> const std::string& { return argv_list[j + 1]; };

  // reach[t][a]: the first t tokens can consume exactly the first a arguments.
  std::vector<std::vector<char>> reach(nt + 1, std::vector<char>(na + 1, 0));
  // Only this start is set, which ties the first token to argument 1. For "run ** -v" on {tool,
  // run, x, -v}, reach[1][1], then reach[2][1..3], then reach[3][3] are set: a match.
  reach[0][0] = 1;
  for (size_t t = 0; t < nt; ++t) {
    const bool dstar = tokens[t] == "**";
    for (size_t a = 0; a <= na; ++a) {
      if (!reach[t][a]) continue;
      if (dstar) {
        for (size_t b = a; b <= na; ++b) reach[t + 1][b] = 1;
        break;  // every later start is covered by this one
      }
      if (a < na && TokenMatches(tokens[t], arg(a))) reach[t + 1][a + 1] = 1;
    }
  }
  const bool matched = reach[nt][na] != 0;
  if (!argv_truncated) return matched ? kArgvMatch : kArgvNoMatch;
  // A trailing "**" also absorbs the arguments that were cut off.
  if (matched && tokens.back() == "**") return kArgvMatch;
  // Cut short: inconclusive when some prefix of the tokens consumes every
  // captured argument, so the missing tail could still complete the match.
  for (size_t t = 0; t <= nt; ++t) {
    if (reach[t][na]) return kArgvInconclusive;
  }
  return kArgvNoMatch;
}

}  // namespace vantorell::applist::helpers
