/*
 * Checks how per-path event counts become noise suggestions. File rows are summed into their
 * directories, held against a threshold that depends on the total, and passed through guards that
 * refuse broad, sensitive or denied directories. Flat keys get the threshold without any directory
 * grouping. The resulting suggestions are also fed to the JSON serialiser, whose output is
 * compared byte for byte, so field order matters.
 */
#include "daemon/applist/noise_analysis.h"

#include <gtest/gtest.h>

namespace vantorell {
namespace {

TEST(NoiseAnalysis, Threshold) {
  // The expected values fit a tenth of the total, rounded up, with a floor of 200: 2000 still
  // gives 200, while 2001 gives 200.1 and so 201.
  EXPECT_EQ(200, NoiseSuggestThreshold(1000));
  EXPECT_EQ(200, NoiseSuggestThreshold(2000));
  EXPECT_EQ(201, NoiseSuggestThreshold(2001));
  EXPECT_EQ(500, NoiseSuggestThreshold(5000));
}

TEST(NoiseAnalysis, DeepestQualifyingDirectoryWithParentAndSamples) {
  const std::vector<NoiseRow> rows = {
      {"/Users/bob/proj/build/obj/a.o", 300}, {"/Users/bob/proj/build/obj/b.o", 250},
      {"/Users/bob/proj/src/x.c", 50},        {"/Users/bob/.ssh/known_hosts", 400},
      {"/tmp/x", 100},
  };
  // With a total of 1100 the threshold is 200. obj sums to 300 + 250 = 550, exactly 50 percent.
  // Its parent build also has 550, but the deeper directory wins. .ssh reaches 400 and is still
  // left out.
  auto out = AnalyzeFileNoise(rows, 1100, {});
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("/Users/bob/proj/build/obj", out[0].path);
  EXPECT_EQ(550, out[0].count);
  EXPECT_EQ(50, out[0].pct);
  ASSERT_TRUE(out[0].has_parent);
  EXPECT_EQ("/Users/bob/proj/build", out[0].parent_path);
  EXPECT_EQ(550, out[0].parent_count);
  EXPECT_EQ((std::vector<std::string>{"/Users/bob/proj/build/obj/a.o", "/Users/bob/proj/build/obj/b.o"}),
            out[0].sample_paths);
  EXPECT_EQ(
      R"({"domain":"file","total":1100,"suggestions":[{"path":"/Users/bob/proj/build/obj","count":550,"pct":50,)"
      R"("parent_path":"/Users/bob/proj/build","parent_count":550,"parent_pct":50,"sample_paths":[)"
      R"("/Users/bob/proj/build/obj/a.o","/Users/bob/proj/build/obj/b.o"]}],"truncated":false})",
      SerializeAnalyzeNoiseReply("file", 1100, out));
}

TEST(NoiseAnalysis, GuardsRefuseCandidates) {
  struct Case {
    std::vector<NoiseRow> rows;
    std::vector<std::string> deny;
    std::vector<std::string> want;
  } cases[] = {
      // Three segments: never suggested.
      {{{"/Users/bob/Documents/a", 500}}, {}, {}},
      // Broad folder refused, its child allowed.
      {{{"/Users/bob/Library/Caches/x", 500}}, {}, {}},
      {{{"/Users/bob/Library/Caches/com.example.app/x", 500}}, {}, {"/Users/bob/Library/Caches/com.example.app"}},
      // Sensitive prefix.
      {{{"/Users/bob/.config/gh/hosts/x", 500}}, {}, {}},
      // Credential folder seen in a row refuses its ancestors.
      {{{"/Users/bob/dev/proj/a/x", 300}, {"/Users/bob/dev/proj/.aws/credentials", 300}}, {}, {"/Users/bob/dev/proj/a"}},
      // Enabled deny rule paths, also folded for case.
      {{{"/Users/bob/work/src/a", 500}}, {"/Users/*/work/src/secret/**"}, {}},
      {{{"/Users/bob/projects/x/y", 500}}, {"/Users/*/Projects/**"}, {}},
  };
  // A total of 1000 puts the threshold at 200, so every row here is large enough and an empty
  // result can only come from a guard.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : AnalyzeFileNoise(c.rows, 1000, c.deny)) got.push_back(s.path);
    EXPECT_EQ(c.want, got) << c.rows[0].key;
  }
  // A four-segment candidate never gets parent fields.
  auto out = AnalyzeFileNoise({{"/Users/bob/proj/src/a", 500}}, 1000, {});
  ASSERT_EQ(1u, out.size());
  EXPECT_FALSE(out[0].has_parent);
}

TEST(NoiseAnalysis, FlatAndSerialisation) {
  // The empty key is skipped despite its 900, and c with 100 stays below the threshold of 200.
  auto out = AnalyzeFlatNoise({{"", 900}, {"api.example:443", 300}, {"b", 300}, {"c", 100}}, 1000);
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ("api.example:443", out[0].path);  // equal counts by path
  EXPECT_EQ("b", out[1].path);
  // A zero total yields nothing, whatever the row counts.
  EXPECT_TRUE(AnalyzeFlatNoise({{"x", 900}}, 0).empty());
  EXPECT_EQ(R"({"domain":"we\"ird\u0001","total":0,"suggestions":[],"truncated":false})",
            SerializeAnalyzeNoiseReply("we\"ird\x01", 0, {}));
}

}  // namespace
}  // namespace vantorell
