// Shape-only tests for secrets in MCP server configuration: literal values
// versus references to environment variables, secret-looking names, and
// credentials inside URLs and command lines. Nothing is looked up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorell::aitools {

struct WordJudgement {
  std::vector<bool> judged;
  bool secret = false;
};

struct ShellWord {
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

bool IsEnvReference(std::string_view text);
bool IsBareReference(std::string_view text);
bool IsSecretLikeName(std::string_view name);
bool HasTokenShape(std::string_view value);
bool UrlCarriesSecret(std::string_view text);
bool ArgvCarriesSecret(std::string_view command, const std::vector<std::string>& args);
bool HelperCarriesSecret(std::string_view line);
WordJudgement JudgeWords(const std::vector<std::string>& words);
bool IsUrlWord(std::string_view word);
bool IsPlainNamePrefix(std::string_view text);
bool IsHeaderReference(std::string_view text);
std::vector<ShellWord> SplitShellWords(std::string_view line);

}  // namespace vantorell::aitools
