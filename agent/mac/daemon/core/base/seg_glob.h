// Segment-aware path glob, compiled once and matched many times.
//
//   "?"  any one byte except "/"
//   "*"  any run without "/"
//   "**" any run, "/" included; "/**/" also matches a single "/"
// Everything else is literal (no escapes, classes or braces); matching is
// byte for byte against the whole path and never allocates.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vantorell {

class SegGlobPattern {
 public:
  enum class Kind : uint8_t { kLit, kAny1, kStar, kDStar, kSegStart };
  struct Token {
    Kind kind;
    char byte;  // kLit only
    bool operator==(const Token& other) const {
      return kind == other.kind && (kind != Kind::kLit || byte == other.byte);
    }
  };

  SegGlobPattern() = default;
  explicit SegGlobPattern(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  const std::vector<Token>& tokens() const { return tokens_; }

 private:
  std::vector<Token> tokens_;
};

SegGlobPattern CompileSegGlob(std::string_view pattern);
bool SegGlobMatch(const SegGlobPattern& pattern, std::string_view path);

}  // namespace vantorell
