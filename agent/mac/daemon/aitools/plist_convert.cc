// Property lists into the common document tree, charging a work counter and
// a nesting level per value so hostile lists stay within fixed bounds.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "daemon/aitools/doc_tree.h"
#include "platform/plist/property_list.h"
#include "shared/json/utf8.h"

namespace vantorell::aitools {
namespace {

// Advances by the length of each decoded sequence; a length of 0 marks a malformed one and ends
// the check.
bool ValidUtf8(const char* s, size_t n) {
  const std::string_view text(s, n);
  for (size_t i = 0; i < n;) {
    const size_t len = json::DecodeUtf8(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// One work counter is shared by the whole recursion, so the bound covers the entire document and
// not each branch. Once a call returns false the output may be partly built and must be discarded.
class Converter {
 public:
  Converter(JsonDoc::AllocatorType& a, int64_t work) : a_(a), work_(work) {}

  // Charges one unit per byte and copies the text through the allocator, so the caller may free
  // its buffer afterwards. Empty strings cost nothing here, and embedded NUL bytes are refused.
  bool String(const char* s, size_t n, JsonValue& out) {
    if (n == 0) {
      out.SetString("", 0, a_);
      return true;
    }
    if (!ValidUtf8(s, n)) return false;
    if (work_ < static_cast<int64_t>(n)) return false;
    work_ -= static_cast<int64_t>(n);
    if (std::memchr(s, '\0', n)) return false;
    out.SetString(s, static_cast<rapidjson::SizeType>(n), a_);
    return true;
  }

  bool Value(plist_t node, int level, JsonValue& out) {
    if (level > kPlistMaxDepth) return false;
    if (work_ <= 0) return false;
    --work_;
    switch (plist_get_node_type(node)) {
      case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out.SetBool(b != 0);
        return true;
      }
      case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Integers are stored as signed 64-bit, so a value of 2^63 or more becomes null instead of
        // wrapping to a negative number.
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          out.SetInt64(static_cast<int64_t>(v));
        else
          out.SetNull();
        return true;
      }
      case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        out.SetDouble(d);
        return true;
      }
      case PLIST_STRING: {
        uint64_t len = 0;
        const char* s = plist_get_string_ptr(node, &len);
        // A null pointer is accepted only with length 0, where it stands for an empty string.
        if (!s && len != 0) return false;
        if (len > std::numeric_limits<uint32_t>::max()) return false;
        return String(s ? s : "", static_cast<size_t>(len), out);
      }
      case PLIST_DICT: {
        uint32_t count = plist_dict_get_size(node);
        // The entry count is paid up front, on top of what each value pays for itself. A
        // dictionary of three booleans costs 1 + 3 + 3 = 7 units, plus the bytes of its keys.
        if (work_ < static_cast<int64_t>(count)) return false;
        work_ -= count;
        out.SetObject();
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter && count) return false;
        bool ok = true;
        for (uint32_t i = 0; i < count && ok; ++i) {
          char* key = nullptr;
          plist_t val = nullptr;
          plist_dict_next_item(node, iter, &key, &val);
          // Running out of items before the announced count means the dictionary is inconsistent,
          // so the conversion fails. The key is freed here because the break skips the free below.
          if (!val) {
            std::free(key);
            ok = false;
            break;
          }
          if (key) {
            // Both halves must convert before the member is added. AddMember takes over the two
            // values, and the key's text has already been copied, so freeing it below is fine.
            JsonValue name, v;
            ok = String(key, std::strlen(key), name) && Value(val, level + 1, v);
            if (ok) out.AddMember(name, v, a_);
          }
          std::free(key);
        }
        std::free(iter);
        return ok;
      }
      case PLIST_ARRAY: {
        uint32_t count = plist_array_get_size(node);
        out.SetArray();
        for (uint32_t i = 0; i < count; ++i) {
          JsonValue v;
          // Elements are charged by Value itself, and a single refused element fails the whole
          // conversion.
          if (!Value(plist_array_get_item(node, i), level + 1, v)) return false;
          out.PushBack(v, a_);
        }
        return true;
      }
      default:
        // Null keeps the key or array position in place, so unsupported types do not shift or fail
        // their neighbours.
        out.SetNull();  // data, date, uid and anything else
        return true;
    }
  }

 private:
  JsonDoc::AllocatorType& a_;
  int64_t work_;
};

}  // namespace

DocPtr PlistToJson(std::string_view bytes) {
  mac::PlistLimits limits;
  limits.max_depth = kPlistMaxDepth;
  // The allowance grows with the input on top of a fixed base: 1,000 bytes give 16,000 + 65,536 =
  // 81,536 units.
  limits.work = static_cast<int64_t>(bytes.size()) * 16 + 65536;
  mac::PlistHandle root = mac::ParsePropertyList(bytes, limits);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return nullptr;
  auto doc = std::make_shared<JsonDoc>();
  Converter conv(doc->GetAllocator(), limits.work);
  // The root is level 1, and values are built with the document's own allocator so they live as
  // long as it does. A failed conversion releases the partial tree with doc.
  if (!conv.Value(root.get(), 1, *doc)) return nullptr;
  return doc;
}

}  // namespace vantorell::aitools
