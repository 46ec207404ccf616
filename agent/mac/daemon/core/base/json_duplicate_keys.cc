/*
 * Streams the text through a RapidJSON reader without building a document, stopping at the first
 * repeated key or syntax error.
 */
#include "daemon/core/base/json_duplicate_keys.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <set>
#include <vector>

namespace vantorell {

namespace {

struct DuplicateKeyHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DuplicateKeyHandler> {
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  bool found = false;

  bool Default() { return true; }
  bool StartObject() {
    keys.emplace_back();
    return true;
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    std::string key(str, length);
    if (keys.empty()) return true;
    if (!keys.back().insert(key).second) {
      duplicate = std::move(key);
      found = true;
      return false;
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    if (!keys.empty()) keys.pop_back();
    return true;
  }
};

}  // namespace

bool JsonHasNoDuplicateKeys(std::string_view text, std::string& error) {
  // The reader takes a NUL for the end of input, so whatever followed one could go unchecked.
  if (text.find('\0') != std::string_view::npos) {
    error = "JSON contains a NUL byte";
    return false;
  }
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  DuplicateKeyHandler handler;
  // Iterative parsing keeps deeply nested input from using up the call stack.
  rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
  // Tested before IsError: the handler's false return also ends the parse with an error, whose
  // message would not name the key.
  if (handler.found) {
    error = "duplicate key '" + handler.duplicate + "'";
    return false;
  }
  if (result.IsError()) {
    error = std::string("JSON parse error: ") + rapidjson::GetParseError_En(result.Code());
    return false;
  }
  return true;
}

}  // namespace vantorell
