// Builds small binary property lists ("bplist00") object by object, for
// tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aitools_test {

// Objects are kept as encoded bytes in the order they were added, and an object's index is its
// position in that list. Containers hold indices, so call Reserve first, add the children, then
// fill the slot with SetDict or SetArray before Build. Build is const and can be called again with
// another top object.
class BplistBuilder {
 public:
  // Each Add* returns the new object's index.
  size_t String(const std::string& s) { return Add(Header(0x5, s.size()) + s); }
  // Stored as eight big-endian bytes in two's complement, so -1 becomes eight 0xFF bytes.
  size_t Int(int64_t v) {
    std::string o(1, static_cast<char>(0x13));
    for (int i = 7; i >= 0; --i) o.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
    return Add(o);
  }
  // Sixteen bytes with a zero upper half, so values above INT64_MAX are not read as negative.
  size_t BigUnsigned(uint64_t v) {
    std::string o(1, static_cast<char>(0x14));
    o.append(8, '\0');
    for (int i = 7; i >= 0; --i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return Add(o);
  }
  size_t Date() { return Add(std::string("\x33", 1) + std::string(8, '\0')); }
  size_t Bool(bool b) { return Add(std::string(1, static_cast<char>(b ? 0x09 : 0x08))); }
  // Placeholders filled later with SetDict/SetArray, so objects can refer forwards.
  size_t Reserve() { return Add(""); }
  void SetArray(size_t at, const std::vector<size_t>& refs) {
    std::string o = Header(0xA, refs.size());
    for (size_t r : refs) o += Ref(r);
    objects_[at] = o;
  }
  // The count comes from keys alone, so both lists must have the same length; all key references
  // precede the values.
  void SetDict(size_t at, const std::vector<size_t>& keys, const std::vector<size_t>& values) {
    std::string o = Header(0xD, keys.size());
    for (size_t r : keys) o += Ref(r);
    for (size_t r : values) o += Ref(r);
    objects_[at] = o;
  }

  std::string Build(size_t top) const {
    std::string out = "bplist00";
    std::vector<uint32_t> offsets;
    for (const auto& o : objects_) {
      offsets.push_back(static_cast<uint32_t>(out.size()));
      out += o;
    }
    uint64_t table = out.size();
    for (uint32_t off : offsets)
      for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((off >> (8 * i)) & 0xFF));
    std::string trailer(6, '\0');
    trailer.push_back(4);  // offset size
    trailer.push_back(2);  // ref size
    auto be64 = [&trailer](uint64_t v) {
      for (int i = 7; i >= 0; --i) trailer.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    be64(objects_.size());
    be64(top);
    be64(table);
    return out + trailer;
  }

 private:
  size_t Add(std::string o) {
    objects_.push_back(std::move(o));
    return objects_.size() - 1;
  }
  // Two bytes, matching the reference size in the trailer, so indices must stay below 65536.
  static std::string Ref(size_t r) {
    return std::string{static_cast<char>((r >> 8) & 0xFF), static_cast<char>(r & 0xFF)};
  }
  // Counts below 15 fit in the marker byte. Longer ones follow as a two-byte integer: a
  // 20-character string starts 0x5F 0x11 0x00 0x14.
  static std::string Header(unsigned type, size_t n) {
    if (n < 15) return std::string(1, static_cast<char>((type << 4) | n));
    std::string h{static_cast<char>((type << 4) | 0xF), static_cast<char>(0x11)};
    h.push_back(static_cast<char>((n >> 8) & 0xFF));
    h.push_back(static_cast<char>(n & 0xFF));
    return h;
  }
  std::vector<std::string> objects_;
};

}  // namespace aitools_test
