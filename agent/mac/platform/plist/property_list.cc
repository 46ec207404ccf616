/*
 * Parses property lists with libplist, but only after its own scan of the raw bytes has bounded
 * what the parse can cost. The leading bytes choose the scan: a binary list has its object graph
 * walked against both depth and work limits, while other input has only its dict and array nesting
 * counted. Only input that passes reaches the library, and the resulting tree is owned by the
 * returned handle, from which strings are copied out.
 */
#include "platform/plist/property_list.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace vantorell::mac {
namespace {

struct Bplist {
  const unsigned char* p = nullptr;
  uint64_t size = 0;
  unsigned offset_size = 0;
  unsigned ref_size = 0;
  uint64_t num_objects = 0;
  uint64_t top = 0;
  uint64_t table = 0;

  // Has no bounds check: callers must already have shown that `n` bytes are readable at `at`. With
  // n at most 8 nothing is shifted out; bytes 01 02 give 258.
  static bool ReadBE(const unsigned char* at, unsigned n, uint64_t* out) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | at[i];
    *out = v;
    return true;
  }

  // The table read stays in bounds because the whole table was checked with Fits beforehand. An
  // object must start after the 8-byte header and before the table.
  bool Offset(uint64_t index, uint64_t* off) const {
    if (index >= num_objects) return false;
    ReadBE(p + table + index * offset_size, offset_size, off);
    return *off >= 8 && *off < table;
  }

  // Reads a container or string length that follows a marker at `off`;
  // `*body` receives the offset of the first payload byte.
  bool Count(uint64_t off, unsigned info, uint64_t* count, uint64_t* body) const {
    // An info of 0xF means the length follows as an integer object. For bytes 5F 10 14, the second
    // marker gives n = 1, so the count is 20 and the body starts at off + 3.
    if (info != 0xF) {
      *count = info;
      *body = off + 1;
      return true;
    }
    if (off + 2 > table) return false;
    unsigned char m = p[off + 1];
    if ((m >> 4) != 0x1) return false;
    unsigned n = 1u << (m & 0xF);
    if (n > 8 || off + 2 + n > table) return false;
    ReadBE(p + off + 2, n, count);
    *body = off + 2 + n;
    return true;
  }
};

// A string whose characters include NUL cannot be handed on intact.
bool HasNul(const unsigned char* p, uint64_t body, uint64_t count, bool utf16) {
  // The range must have passed Fits first. In UTF-16 only a unit with both bytes zero counts, so
  // 00 41 is accepted.
  for (uint64_t i = 0; i < count; ++i) {
    if (utf16 ? (p[body + 2 * i] == 0 && p[body + 2 * i + 1] == 0) : p[body + i] == 0) return true;
  }
  return false;
}

// Dividing before multiplying keeps count * elem from wrapping. With body 10, end 20 and elem 4,
// at most 2 elements fit, so a count of 3 is refused. The min keeps the subtraction from going
// below zero when body lies past the end.
bool Fits(uint64_t body, uint64_t count, uint64_t elem, uint64_t end) {
  if (elem != 0 && count > (end - std::min(body, end)) / elem) return false;
  return body <= end && body + count * elem <= end;
}

}  // namespace

bool BinaryPlistWithinLimits(std::string_view bytes, const PlistLimits& limits) {
  Bplist b;
  b.p = reinterpret_cast<const unsigned char*>(bytes.data());
  b.size = bytes.size();
  // Header and 32-byte trailer must both be present, or the trailer pointer below would fall
  // before the buffer.
  if (b.size < 8 + 32 || std::memcmp(b.p, "bplist00", 8) != 0) return false;
  const unsigned char* t = b.p + b.size - 32;
  b.offset_size = t[6];
  b.ref_size = t[7];
  Bplist::ReadBE(t + 8, 8, &b.num_objects);
  Bplist::ReadBE(t + 16, 8, &b.top);
  Bplist::ReadBE(t + 24, 8, &b.table);
  if (b.offset_size < 1 || b.offset_size > 8 || b.ref_size < 1 || b.ref_size > 8) return false;
  if (b.num_objects == 0 || b.top >= b.num_objects) return false;
  if (b.table < 8 || b.table > b.size - 32) return false;
  if (!Fits(b.table, b.num_objects, b.offset_size, b.size - 32)) return false;

  int64_t work = limits.work;
  struct Item {
    uint32_t index;
    int32_t level;
  };
  // Stack items hold 32-bit indexes; with this limit, narrowing a checked reference loses nothing.
  if (b.num_objects > std::numeric_limits<uint32_t>::max()) return false;
  // Keys are charged where their dictionary is met; only values wait here.
  auto charge_key = [&b, &work](uint64_t ref) {
    uint64_t off;
    if (!b.Offset(ref, &off)) return false;
    unsigned type = b.p[off] >> 4, info = b.p[off] & 0xF;
    if (type != 0x5 && type != 0x6) return true;  // left out by the conversion
    uint64_t count, body;
    if (!b.Count(off, info, &count, &body) || !Fits(body, count, type == 0x5 ? 1 : 2, b.table)) return false;
    if (HasNul(b.p, body, count, type == 0x6)) return false;
    if (static_cast<uint64_t>(std::max<int64_t>(work, 0)) < count) return false;
    work -= static_cast<int64_t>(count);
    return true;
  };
  // An explicit stack replaces recursion, so hostile nesting cannot exhaust the call stack.
  // Visited objects are not remembered: an array of ten references to an array of ten references
  // to one integer costs 1 + 10 + 100 units, and a cycle runs until the depth or work limit stops
  // it.
  std::vector<Item> stack{{static_cast<uint32_t>(b.top), 1}};
  bool root = true;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (it.level > limits.max_depth) return false;
    // The default work limit of 0 refuses every binary list, so callers have to set one.
    if (work <= 0) return false;
    --work;
    uint64_t off;
    if (!b.Offset(it.index, &off)) return false;
    unsigned char marker = b.p[off];
    unsigned type = marker >> 4, info = marker & 0xF;
    if (root && type != 0xD) return false;
    root = false;
    uint64_t count = 0, body = 0;
    switch (type) {
      case 0x0:
        if (info != 0x0 && info != 0x8 && info != 0x9 && info != 0xF) return false;
        break;
      case 0x1:
      case 0x2:
        // The value takes 2^info bytes after the marker: 0x12 is followed by 4.
        if (info > 4 || off + 1 + (1u << info) > b.table) return false;
        break;
      case 0x3:
        if (info != 0x3 || off + 9 > b.table) return false;
        break;
      // Raw data is only bounds-checked; its length is not charged to the work counter.
      case 0x4:
        if (!b.Count(off, info, &count, &body) || !Fits(body, count, 1, b.table)) return false;
        break;
      case 0x5:
      case 0x6:
        if (!b.Count(off, info, &count, &body) || !Fits(body, count, type == 0x5 ? 1 : 2, b.table)) return false;
        if (HasNul(b.p, body, count, type == 0x6)) return false;
        // The count is a 64-bit value from the input, so it is compared before subtracting; once
        // it is at most `work`, the signed cast cannot overflow.
        if (static_cast<uint64_t>(std::max<int64_t>(work, 0)) < count) return false;
        work -= static_cast<int64_t>(count);
        break;
      case 0x8:
        // A UID stores its byte count minus one: 0x81 has 2 bytes and ends at off + 3.
        if (off + 2 + info > b.table) return false;
        break;
      case 0xA:
      case 0xC:
        if (!b.Count(off, info, &count, &body) || !Fits(body, count, b.ref_size, b.table)) return false;
        // Pushed last to first, so that items are popped in stored order.
        for (uint64_t i = count; i-- > 0;) {
          uint64_t ref;
          Bplist::ReadBE(b.p + body + i * b.ref_size, b.ref_size, &ref);
          if (ref >= b.num_objects) return false;
          stack.push_back({static_cast<uint32_t>(ref), it.level + 1});
        }
        break;
      case 0xD: {
        // All key references come first, then all value references: with 3 entries and 1-byte
        // references, the first value's is at body + 3. A dictionary holding "ab" and one integer
        // costs 5 units: itself, its entry, two key characters and the value.
        if (!b.Count(off, info, &count, &body) || !Fits(body, count, 2ull * b.ref_size, b.table)) return false;
        if (static_cast<uint64_t>(std::max<int64_t>(work, 0)) < count) return false;
        work -= static_cast<int64_t>(count);
        for (uint64_t i = count; i-- > 0;) {
          uint64_t kref, vref;
          Bplist::ReadBE(b.p + body + i * b.ref_size, b.ref_size, &kref);
          Bplist::ReadBE(b.p + body + (count + i) * b.ref_size, b.ref_size, &vref);
          if (vref >= b.num_objects || !charge_key(kref)) return false;
          stack.push_back({static_cast<uint32_t>(vref), it.level + 1});
        }
        break;
      }
      default:
        return false;
    }
    // The pending work never exceeds what the counter can still pay for.
    if (stack.size() > static_cast<size_t>(std::max<int64_t>(work, 0))) return false;
  }
  return true;
}

// Counts tags without building a tree; comments and CDATA are skipped so that markup inside them
// does not change the depth.
bool XmlPlistWithinLimits(std::string_view s, const PlistLimits& limits) {
  int depth = 0;
  size_t i = 0;
  auto starts = [&s](size_t at, std::string_view w) { return s.compare(at, w.size(), w) == 0; };
  while ((i = s.find('<', i)) != std::string_view::npos) {
    if (starts(i, "<!--")) {
      size_t e = s.find("-->", i + 4);
      if (e == std::string_view::npos) return false;
      i = e + 3;
      continue;
    }
    if (starts(i, "<![CDATA[")) {
      size_t e = s.find("]]>", i + 9);
      if (e == std::string_view::npos) return false;
      i = e + 3;
      continue;
    }
    size_t e = s.find('>', i);
    if (e == std::string_view::npos) return false;
    std::string_view tag = s.substr(i + 1, e - i - 1);
    i = e + 1;
    bool self_closing = !tag.empty() && tag.back() == '/';
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    bool closing = tag[0] == '/';
    std::string_view name = closing ? tag.substr(1) : tag;
    size_t end = name.find_first_of(" \t\r\n/");
    name = name.substr(0, end);
    if (name != "dict" && name != "array") continue;
    // An empty container still occupies a level while it is converted, so it is tested one deeper
    // but leaves `depth` unchanged.
    if (self_closing) {
      if (depth + 1 > limits.max_depth) return false;
      continue;
    }
    if (closing) {
      if (depth > 0) --depth;
    } else if (++depth > limits.max_depth) {
      return false;
    }
  }
  return true;
}

PlistHandle ParsePropertyList(std::string_view bytes, const PlistLimits& limits) {
  if (bytes.size() >= std::numeric_limits<uint32_t>::max()) return nullptr;
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0) {
    if (!BinaryPlistWithinLimits(bytes, limits)) return nullptr;
  } else if (bytes.size() >= 6 && std::memcmp(bytes.data(), "bplist", 6) == 0) {
    return nullptr;  // other binary versions are not read
  } else if (!XmlPlistWithinLimits(bytes, limits)) {
    return nullptr;
  }
  plist_t root = nullptr;
  // `root` starts null, so a parse that stores nothing yields a null handle.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return PlistHandle(root);
}

// The looked-up node stays owned by `root`, but the text is a separate allocation that must be
// freed here.
std::optional<std::string> DictionaryString(const PlistHandle& root, const char* key) {
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t value = plist_dict_get_item(root.get(), key);
  if (!value || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  char* text = nullptr;
  plist_get_string_val(value, &text);
  if (!text) return std::nullopt;
  std::string result(text);
  std::free(text);
  return result;
}

}  // namespace vantorell::mac
