// A local policy file an older version could store and today's daemon will
// not send: 100 process rules and 100 file rules of the longest paths, about
// 1.25 MB, within every list cap but past what one reply carries.
#pragma once

#include <string>

namespace testsupport {

inline std::string OverBoundLocalPolicy(int version) {
  std::string process, files;
  for (int i = 0; i < 100; ++i) {
    process += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(i) + R"(","app":"/)" +
               std::string(4095, 'a') + R"(","argv_pattern":")" + std::string(4096, 'g') +
               R"(","action":"deny","enabled":true})";
    files += std::string(i ? "," : "") + R"({"id":"f)" + std::to_string(i) + R"(","path":"/)" +
             std::string(4095, 'f') + R"(","operation":"any","action":"deny","enabled":true})";
  }
  return R"({"version":)" + std::to_string(version) + R"(,"default_action":"log","process_rules":[)" + process +
         R"(],"file_rules":[)" + files + R"(],"network_rules":[],"agents":[]})";
}

}  // namespace testsupport
