// JSON text helpers shared by every deliverable that writes JSON by hand.
//
// Everything written is valid UTF-8: stored bytes (Linux paths can hold any
// byte) are kept as they are, and only their JSON rendering replaces an
// invalid sequence with U+FFFD, so one bad path never invalidates a document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorell::json {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool IsValidUtf8(std::string_view s);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view s);

// How text is escaped inside a JSON string. The defaults are this library's
// own; the other settings keep the byte forms that older request and reply
// formats were written with, where their readers and tests pin those bytes.
// In every style 0x7F (DEL) is no control character to JSON and is written
// as it is, so one text reads the same in every document.
struct EscapeStyle {
  bool upper_case_hex = true;        // \u001F rather than \u001f
  bool replace_invalid_utf8 = true;  // U+FFFD; false copies bytes >= 0x80 as they are
  bool short_backspace_formfeed = true;  // \b and \f rather than \u0008 and \u000C
};

// Appends the body of a JSON string for `s`, without the quotes: '"', '\\'
// and control characters below 0x20 escaped (\b \f \n \r \t by name, others
// as \u00XX).
void AppendEscaped(std::string& out, std::string_view s, const EscapeStyle& style = {});

// Appends `s` as a quoted JSON string: control characters, '"' and '\\'
// escaped, invalid UTF-8 replaced by U+FFFD. "/", 0x7F and non-ASCII stay
// literal.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quote(std::string_view s);

// `json` with every '/' written as "\/", as the platform's encoder writes
// it; for compact JSON whose only '/' stand inside strings.
std::string EscapeSolidus(std::string_view json);

// True when `text` parses as one complete JSON value.
bool IsValidJson(std::string_view text);

// Minimal streaming writer producing compact JSON (no spaces). The caller
// supplies the structure; commas are inserted automatically.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(int64_t value);
  JsonWriter& Uint(uint64_t value);
  JsonWriter& Double(double value);  // non-finite values are written as null
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // Inserts an already-serialised JSON text after checking that it parses;
  // when it does not, `fallback` (itself raw JSON such as "null" or "[]") is
  // written instead.
  JsonWriter& RawJsonOr(std::string_view text, std::string_view fallback);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  std::string out_;
  // One bit per nesting level: whether the next value needs a comma.
  uint64_t need_comma_ = 0;
  int depth_ = 0;
  bool after_key_ = false;
};

}  // namespace vantorell::json
