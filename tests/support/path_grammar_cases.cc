/*
 * Turns a tab-separated table into typed match and fold cases. The first field of a row picks its
 * type, the field count must fit that type, and the text fields are then unescaped. A malformed
 * row throws with its line number, which good rows carry along too.
 */
#include "tests/support/path_grammar_cases.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(const std::string& field, int line) {
  // The marker counts only as the whole field; a field that is simply blank comes out empty as
  // well.
  if (field == "<empty>") return {};
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (i + 1 < field.size() && field[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < field.size() && field[i + 1] == 'x' && HexDigit(field[i + 2]) >= 0 &&
               HexDigit(field[i + 3]) >= 0) {
      // "\x41" gives 4 * 16 + 1 = 65, the letter A; i moves 3 here and 1 more in the loop header,
      // past all four characters.
      out += static_cast<char>(HexDigit(field[i + 2]) * 16 + HexDigit(field[i + 3]));
      i += 3;
    } else {
      throw std::runtime_error("path grammar cases line " + std::to_string(line) + ": bad escape");
    }
  }
  return out;
}

// N tabs give N + 1 fields, blank ones included, so even an empty text yields one field and f[0]
// below always exists.
std::vector<std::string> SplitTabs(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = text.find('\t', start);
    out.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

}  // namespace

GrammarCases LoadGrammarCases(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  GrammarCases cases;
  std::string text;
  // The count advances in the loop header, so skipped lines still count.
  for (int line = 1; std::getline(in, text); ++line) {
    if (text.empty() || text[0] == '#') continue;
    const std::vector<std::string> f = SplitTabs(text);
    auto bad = [&] { return std::runtime_error("path grammar cases line " + std::to_string(line) + ": " + text); };
    if ((f[0] == "file" || f[0] == "process") && f.size() == 6) {
      if ((f[4] != "allow" && f[4] != "deny") || (f[5] != "match" && f[5] != "miss")) throw bad();
      if (f[3] != "ci_apfs" && f[3] != "cs" && f[3] != "unknown") throw bad();
      cases.matches.push_back(
          {f[0] == "process", Unescape(f[1], line), Unescape(f[2], line), f[3], f[4] == "deny", f[5] == "match", line});
    } else if (f[0] == "fold" && f.size() == 5) {
      cases.folds.push_back(
          {Unescape(f[1], line), Unescape(f[2], line), Unescape(f[3], line), Unescape(f[4], line), line});
    } else {
      throw bad();
    }
  }
  if (cases.matches.empty() || cases.folds.empty()) throw std::runtime_error(path + " holds no cases");
  return cases;
}

}  // namespace testsupport
