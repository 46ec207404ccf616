// Checks every fuzz target applies to a document it got back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "daemon/aitools/doc_tree.h"

namespace aitools_fuzz {

// Nesting depth (root object = 1) and number of values, without recursion.
inline std::pair<int, size_t> Shape(const vantorell::aitools::JsonValue& root) {
  std::vector<std::pair<const vantorell::aitools::JsonValue*, int>> stack{{&root, 1}};
  int depth = 0;
  size_t values = 0;
  while (!stack.empty()) {
    auto [v, level] = stack.back();
    stack.pop_back();
    ++values;
    if (level > depth) depth = level;
    if (v->IsObject())
      for (auto it = v->MemberBegin(); it != v->MemberEnd(); ++it) stack.emplace_back(&it->value, level + 1);
    else if (v->IsArray())
      for (const auto& e : v->GetArray()) stack.emplace_back(&e, level + 1);
  }
  return {depth, values};
}

inline void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace aitools_fuzz
