// Every parser of the filter's outside input refuses nesting deeper than a
// stack can follow with a plain failure, in-process.
#include <gtest/gtest.h>

#include "netfilter/compiled_state_decoder.h"
#include "netfilter/flow_source.h"
#include "netfilter/netfilter_event_record.h"
#include "tests/support/hostile_json.h"

using namespace vantorell::netfilter;

TEST(HostileJson, FilterParsersRefuseDeepNesting) {
  for (const auto& c : testsupport::HostileJsonCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeCompiledState(c.text));
    EXPECT_FALSE(DecodeEventRecord(c.text));
    std::string error;
    EXPECT_FALSE(ParseFlowSourceLine(c.text, &error, nullptr));
    EXPECT_EQ(error, "invalid JSON object");
    EXPECT_FALSE(LoadProcessTableJson(c.text, &error));
    EXPECT_EQ(error, "process table must be a JSON array");
  }
}
