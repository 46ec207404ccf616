// Parsing JSON that comes from outside the process: files, sockets, peers.
//
// A hostile text may nest a million levels deep. RapidJSON's recursive
// parser would then exhaust the thread's stack, so every such text goes
// through its iterative parser. A document that parses can still be deep
// enough to overflow whatever walks it recursively afterwards (a copy, a
// writer's Accept(), a validation), so nesting beyond a limit is refused
// while parsing, at the bracket that crosses it. Destroying the document
// walks nothing: rapidjson::Document's memory pool frees in one sweep.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::json {

// Far deeper than any document this system writes or reads, and shallow
// enough that a recursive walk of it needs only a few pages of stack.
inline constexpr size_t kMaxNestingDepth = 512;

// What happens to a leading UTF-8 byte-order mark (EF BB BF).
enum class ByteOrderMark {
  // As rapidjson::Document::Parse(text, length), which every reader here
  // used before: a leading EF, then BB, then BF, each dropped if present.
  kDroppedAsRapidJson,
  // One whole mark skipped first, then as above: the control requests' form.
  kSkippedFirst,
  // Part of the text, so a mark is a parse error.
  kKept,
};

struct ParseOptions {
  ByteOrderMark byte_order_mark = ByteOrderMark::kDroppedAsRapidJson;
  size_t max_depth = kMaxNestingDepth;  // objects and arrays open at once; the root counts as 1
  // Refuses an object that names one member twice (names compared after
  // their escapes are decoded), for documents whose readers must not
  // silently pick one of the two.
  bool refuse_duplicate_keys = false;
};

struct ParseOutcome {
  bool ok = false;
  bool too_deep = false;  // refused for nesting rather than for syntax
  bool duplicate_key = false;  // refused for a repeated member name (refuse_duplicate_keys)
  std::string key;             // that name
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  size_t offset = 0;  // into the text given, byte-order mark included; for nesting, the bracket refused
  std::string error;  // empty when ok
  explicit operator bool() const { return ok; }
};

// Builds `outcome.error` from its other fields.
void DescribeParseFailure(ParseOutcome& outcome, size_t max_depth);

namespace detail {

// Passes every event on to the document and refuses to open one level more
// than allowed.
template <typename Doc>
class DepthLimitedHandler {
 public:
  using Ch = typename Doc::Ch;
  DepthLimitedHandler(Doc& doc, size_t max_depth, bool refuse_duplicate_keys = false)
      : doc_(doc), max_depth_(max_depth), track_keys_(refuse_duplicate_keys) {}

  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  bool Int(int i) { return doc_.Int(i); }
  bool Uint(unsigned u) { return doc_.Uint(u); }
  bool Int64(int64_t i) { return doc_.Int64(i); }
  bool Uint64(uint64_t u) { return doc_.Uint64(u); }
  bool Double(double d) { return doc_.Double(d); }
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool copy) { return doc_.RawNumber(s, n, copy); }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) {
    if (track_keys_ && !keys_.empty() && !keys_.back().emplace(s, n).second) {
      duplicate_key_ = true;
      key_.assign(s, n);
      return false;
    }
    return doc_.Key(s, n, copy);
  }
  bool StartObject() {
    if (!Open()) return false;
    if (track_keys_) keys_.emplace_back();
    return doc_.StartObject();
  }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    if (track_keys_ && !keys_.empty()) keys_.pop_back();
    return doc_.EndObject(members);
  }
  bool StartArray() { return Open() && doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return doc_.EndArray(elements);
  }

  bool too_deep() const { return too_deep_; }
  bool duplicate_key() const { return duplicate_key_; }
  const std::string& key() const { return key_; }

 private:
  bool Open() {
    if (depth_ >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  Doc& doc_;
  size_t max_depth_;
  size_t depth_ = 0;
  bool too_deep_ = false;
  bool track_keys_ = false;
  bool duplicate_key_ = false;
  std::string key_;
  // The member names of every object open at the moment (only when tracking).
  std::vector<std::set<std::string>> keys_;
};

}  // namespace detail

// Parses `text` into `doc` with RapidJSON's iterative parser plus `kFlags`
// (kParseFullPrecisionFlag, kParseValidateEncodingFlag, ...). The text is
// one JSON value with optional white space around it. On failure `doc` is
// left as it was and the outcome says why; doc.HasParseError() is not set
// by this function, so callers look at the outcome.
template <unsigned kFlags = rapidjson::kParseDefaultFlags, typename Doc = rapidjson::Document>
ParseOutcome ParseJson(Doc& doc, std::string_view text, const ParseOptions& options = {}) {
  size_t skip = 0;
  if (options.byte_order_mark == ByteOrderMark::kSkippedFirst && text.size() >= 3 &&
      static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    skip = 3;
  }
  ParseOutcome outcome;
  rapidjson::ParseResult result;
  bool too_deep = false;
  bool duplicate_key = false;
  std::string key;
  auto generate = [&](Doc& target) {
    detail::DepthLimitedHandler<Doc> handler(target, options.max_depth, options.refuse_duplicate_keys);
    rapidjson::GenericReader<rapidjson::UTF8<>, typename Doc::EncodingType> reader;
    constexpr unsigned kIterative = kFlags | rapidjson::kParseIterativeFlag;
    rapidjson::MemoryStream bytes(text.data() + skip, text.size() - skip);
    if (options.byte_order_mark == ByteOrderMark::kKept) {
      result = reader.template Parse<kIterative>(bytes, handler);
    } else {
      rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
      result = reader.template Parse<kIterative>(stream, handler);
    }
    too_deep = handler.too_deep();
    duplicate_key = handler.duplicate_key();
    if (duplicate_key) key = handler.key();
    return !result.IsError();
  };
  doc.Populate(generate);
  if (!result.IsError()) {
    outcome.ok = true;
    return outcome;
  }
  outcome.too_deep = too_deep;
  outcome.duplicate_key = duplicate_key;
  outcome.key = std::move(key);
  outcome.code = result.Code();
  outcome.offset = result.Offset() + skip;
  DescribeParseFailure(outcome, options.max_depth);
  return outcome;
}

}  // namespace vantorell::json
