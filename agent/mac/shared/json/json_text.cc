/*
 * Turns arbitrary bytes into JSON text and checks finished text with rapidjson. Raw text goes
 * through AppendEscaped, which appends to the caller's string; Quote and JsonWriter's keys and
 * strings reach it through AppendQuoted. JsonWriter keeps its place in three fields: depth_ for
 * nesting, need_comma_ for separators and after_key_ for a key still waiting for its value. The
 * caller must pair each Begin with its End and follow each Key with one value, since a call out of
 * order is not detected.
 */
#include "json_text.h"

#include <cmath>
#include <cstdio>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "shared/json/utf8.h"

namespace vantorell::json {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Appends the sequence at s[i] when it is valid UTF-8, else U+FFFD for its
// first byte alone; returns how many bytes of `s` were used.
size_t AppendSequenceOrReplacement(std::string& out, std::string_view s, size_t i) {
  const size_t n = DecodeUtf8(s, i);
  if (n == 0) {
    out += kReplacement;
    return 1;
  }
  out.append(s.data() + i, n);
  return n;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = DecodeUtf8(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Bad bytes are replaced one at a time: the cut-off pair E2 82 becomes two U+FFFD, six bytes from
// two, so the reserve is only a starting size.
std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) i += AppendSequenceOrReplacement(out, s, i);
  return out;
}

void AppendEscaped(std::string& out, std::string_view s, const EscapeStyle& style) {
  for (size_t i = 0; i < s.size();) {
    // As a plain signed char, a byte from 0x80 up would be negative and pass the c < 0x20 test
    // below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (style.replace_invalid_utf8) {
        i += AppendSequenceOrReplacement(out, s, i);
      } else {
        out.push_back(static_cast<char>(c));
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b':
      case '\f':
        if (style.short_backspace_formfeed) {
          out += c == '\b' ? "\\b" : "\\f";
          break;
        }
        [[fallthrough]];
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, style.upper_case_hex ? "\\u%04X" : "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  AppendEscaped(out, s);
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

// Works on characters without tracking strings or escapes, so the input must hold no "\/" yet: its
// slash would get a second backslash. AppendEscaped leaves '/' bare, so its output fits.
std::string EscapeSolidus(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 8);
  for (const char c : json) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

bool IsValidJson(std::string_view text) {
  rapidjson::Reader reader;
  rapidjson::BaseReaderHandler<> handler;
  rapidjson::MemoryStream ms(text.data(), text.size());
  // The iterative parser keeps its stack on the heap, so deep nesting cannot exhaust the call
  // stack; the encoding flag also rejects strings that are not valid UTF-8.
  return !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(ms, handler)
              .IsError();
}

// Runs before each key and value. In {"a":1,"b":2} key a finds its level's bit clear and sets it,
// 1 only uses up after_key_, and key b finds the bit set and writes the comma.
void JsonWriter::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  const uint64_t bit = uint64_t{1} << (depth_ - 1 < 63 ? depth_ - 1 : 63);
  if (need_comma_ & bit) out_.push_back(',');
  need_comma_ |= bit;
}

JsonWriter& JsonWriter::Open(char bracket) {
  Separate();
  out_.push_back(bracket);
  ++depth_;
  // An earlier sibling may have left this level's bit set; without the reset [[1],[2]] would come
  // out as [[1],[,2]].
  need_comma_ &= ~(uint64_t{1} << (depth_ - 1 < 63 ? depth_ - 1 : 63));
  return *this;
}
JsonWriter& JsonWriter::Close(char bracket) {
  out_.push_back(bracket);
  --depth_;
  return *this;
}
JsonWriter& JsonWriter::BeginObject() { return Open('{'); }
JsonWriter& JsonWriter::EndObject() { return Close('}'); }
JsonWriter& JsonWriter::BeginArray() { return Open('['); }
JsonWriter& JsonWriter::EndArray() { return Close(']'); }
JsonWriter& JsonWriter::Key(std::string_view key) {
  Separate();
  AppendQuoted(out_, key);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}
JsonWriter& JsonWriter::String(std::string_view value) {
  Separate();
  AppendQuoted(out_, value);
  return *this;
}
JsonWriter& JsonWriter::Int(int64_t value) {
  Separate();
  out_ += std::to_string(value);
  return *this;
}
JsonWriter& JsonWriter::Uint(uint64_t value) {
  Separate();
  out_ += std::to_string(value);
  return *this;
}
JsonWriter& JsonWriter::Double(double value) {
  Separate();
  // rapidjson's writer emits nothing for NaN or infinity by default, which would leave a key or
  // comma without a value.
  if (!std::isfinite(value)) {
    out_ += "null";
    return *this;
  }
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.Double(value);
  out_.append(sb.GetString(), sb.GetSize());
  return *this;
}
JsonWriter& JsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}
JsonWriter& JsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}
JsonWriter& JsonWriter::RawJsonOr(std::string_view text, std::string_view fallback) {
  Separate();
  if (IsValidJson(text)) {
    out_.append(text.data(), text.size());
  } else {
    out_.append(fallback.data(), fallback.size());
  }
  return *this;
}

}  // namespace vantorell::json
