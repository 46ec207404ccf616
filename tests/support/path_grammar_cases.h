// The shared case table of the path grammar (tests/data/path_grammar_cases.tsv),
// read by the daemon's match-form tests and the application's grammar tests.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct GrammarMatchCase {
  bool process = false;  // a program rule: an app without "/" matches the file name
  std::string pattern;
  std::string subject;
  std::string kind;  // "ci_apfs", "cs" or "unknown"
  bool deny = false;
  bool expected = false;
  int line = 0;
};

struct GrammarFoldCase {
  std::string input, caseInsensitive, caseSensitive, broad;
  int line = 0;
};

struct GrammarCases {
  std::vector<GrammarMatchCase> matches;
  std::vector<GrammarFoldCase> folds;
};

// Throws std::runtime_error naming the line of a malformed row.
GrammarCases LoadGrammarCases(const std::string& path);

}  // namespace testsupport
