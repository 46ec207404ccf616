/*
 * Turns the fields of a failed parse into one message.
 */
#include "shared/json/json_parse.h"

#include <rapidjson/error/en.h>

namespace vantorell::json {

void DescribeParseFailure(ParseOutcome& outcome, size_t max_depth) {
  const std::string at = " at offset " + std::to_string(outcome.offset);
  // The two refusals are tested first because a handler that stops the parse leaves only
  // RapidJSON's general termination code.
  if (outcome.duplicate_key) {
    outcome.error = "duplicate key '" + outcome.key + "'" + at;
  } else if (outcome.too_deep) {
    outcome.error = "JSON nested deeper than " + std::to_string(max_depth) + " levels" + at;
  } else {
    outcome.error = std::string("JSON parse error") + at + ": " + rapidjson::GetParseError_En(outcome.code);
  }
}

}  // namespace vantorell::json
