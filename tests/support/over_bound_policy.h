// Policies an older version could store past today's bounds: a local policy
// file and an organisation process list.
#pragma once

#include <string>

namespace testsupport {

// A local policy file today's daemon will not send: 100 process rules and
// 100 file rules of the longest paths, about 1.25 MB, within every list cap
// but past what one reply carries.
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

// An organisation process list of `rules` rules of `children` children
// each, every child a path of 500 bytes: about rules x children x 512 bytes
// that parse (66 x 40 passes the bound of the organisation's lists).
inline std::string LargeProcessAcl(int rules, int children, const std::string& first_rule = "") {
  std::string text = R"({"rules":[)" + first_rule;
  for (int r = 0; r < rules; ++r) {
    std::string kids;
    for (int c = 0; c < children; ++c) kids += std::string(c ? "," : "") + R"({"path":"/)" + std::string(499, 'c') + R"("})";
    text += std::string(r || !first_rule.empty() ? "," : "") + R"({"id":)" + std::to_string(100 + r) +
            R"(,"parent":{"path":"/opt/p)" + std::to_string(r) + R"("},"allowed_children":[)" + kids + "]}";
  }
  return text + "]}";
}

}  // namespace testsupport
