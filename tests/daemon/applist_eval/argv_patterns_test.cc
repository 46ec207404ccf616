/*
 * Checks how a pattern is matched against a program's arguments and how those arguments are
 * captured. BuildArgvVector fills a list up to fixed entry and byte limits and says whether it was
 * cut short, and ArgvMatch takes that flag so that it can answer inconclusive instead of guessing.
 * JoinArgvText and CapArgv make the short text form of at most 256 bytes.
 */
#include "daemon/applist/argv_patterns.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantorell::applist {
namespace {

std::vector<std::string> Split(const std::string& cmd) {
  std::vector<std::string> out;
  std::istringstream in(cmd);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

TEST(ArgvMatch, PatternTable) {
  // With a cut-short list, "a b" is inconclusive because a third argument may follow, but "x"
  // already differs from a, and "a" is one word against two captured arguments, so neither can
  // match. "a **" matches whatever follows.
  struct Case {
    const char* pattern;
    const char* cmd;
    bool truncated;
    int want;
  } cases[] = {
      {"", "tool anything at all", false, kArgvMatch},
      {"   \t ", "tool x", false, kArgvMatch},
      {"--model *", "tool --model gpt", false, kArgvMatch},
      {"--model *", "tool --model", false, kArgvNoMatch},
      {"--model *", "tool --model a b", false, kArgvNoMatch},
      {"--model *", "--model x", false, kArgvNoMatch},  // argument 0 is never matched
      {"run **", "tool run", false, kArgvMatch},
      {"run **", "tool run x y", false, kArgvMatch},
      {"run **", "tool other", false, kArgvNoMatch},
      {"** --yes", "tool a b --yes", false, kArgvMatch},
      {"** --yes", "tool --yes a", false, kArgvNoMatch},
      {"**  ** x", "tool a b x", false, kArgvMatch},
      {"**  ** x", "tool a b", false, kArgvNoMatch},
      {"-Y", "tool -y", false, kArgvNoMatch},
      {"push --force", "git push --force", false, kArgvMatch},
      {"p?sh", "git push", false, kArgvMatch},
      // Cut-short lists whose captured arguments are a and b.
      {"a **", "tool a b", true, kArgvMatch},
      {"a b", "tool a b", true, kArgvInconclusive},
      {"a b c", "tool a b", true, kArgvInconclusive},
      {"x", "tool a b", true, kArgvNoMatch},
      {"a", "tool a b", true, kArgvNoMatch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, helpers::ArgvMatch(c.pattern, Split(c.cmd), c.truncated))
        << "pattern '" << c.pattern << "' cmd '" << c.cmd << "' truncated " << c.truncated;
  }
}

TEST(ArgvCapture, EntryAndByteLimits) {
  std::vector<std::string> list;
  bool truncated = false;
  helpers::BuildArgvVector(600, [](size_t i) { return "a" + std::to_string(i); }, list, truncated);
  EXPECT_EQ(512u, list.size());
  EXPECT_TRUE(truncated);

  // Four arguments of 65536 bytes: exactly 262144 bytes, captured whole.
  helpers::BuildArgvVector(4, [](size_t) { return std::string(65536, 'x'); }, list, truncated);
  // Both outputs still held the previous result, 512 entries and true; a call has to replace them.
  EXPECT_EQ(4u, list.size());
  EXPECT_FALSE(truncated);
  // One byte more stops the capture before the argument that overflows.
  helpers::BuildArgvVector(5, [](size_t i) { return std::string(i == 4 ? 1 : 65536, 'x'); }, list, truncated);
  EXPECT_EQ(4u, list.size());
  EXPECT_TRUE(truncated);
}

TEST(ArgvCapture, JoinedTextAndCap) {
  const std::vector<std::string> args = {"", "a", "b"};
  // An empty argument still gets its separator, hence the leading space.
  EXPECT_EQ(" a b", helpers::JoinArgvText(args.size(), [&](size_t i) { return args[i]; }));
  const std::string long_arg(300, 'z');
  const std::string joined = helpers::JoinArgvText(3, [&](size_t i) { return i == 1 ? long_arg : std::string("t"); });
  EXPECT_EQ(256u, joined.size());
  // The t and the space take 2 bytes, leaving room for 254 of the 300 z; the third argument no
  // longer fits.
  EXPECT_EQ("t " + std::string(254, 'z'), joined);

  EXPECT_EQ(std::string(256, 'q'), helpers::CapArgv(std::string(300, 'q')));
  const std::string exact(256, 'r');
  EXPECT_EQ(exact, helpers::CapArgv(exact));
}

}  // namespace
}  // namespace vantorell::applist
