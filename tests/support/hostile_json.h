// JSON texts that nest deeper than any thread's stack can follow
// recursively; every parser of outside input must refuse them calmly.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// `bytes` bytes of "[": never a complete value.
inline std::string OpenBrackets(size_t bytes = size_t{1} << 20) { return std::string(bytes, '['); }

// {"a":{"a":...{"a":1}...}} with `depth` objects: valid JSON.
inline std::string DeepObjects(size_t depth = 200000) {
  std::string text;
  text.reserve(depth * 6 + 1);
  for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += '1';
  text.append(depth, '}');
  return text;
}

// The two hostile shapes with a name for test messages.
struct HostileJsonCase {
  const char* name;
  std::string text;
};
inline std::vector<HostileJsonCase> HostileJsonCases() {
  return {{"1 MiB of [", OpenBrackets()}, {"200000-deep objects", DeepObjects()}};
}

}  // namespace testsupport
