// Cutting texts and lists so a JSON document stays within a byte cap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorell::json {

// How many leading bytes of `s` a cut to at most `limit` bytes keeps:
// s.size() when it fits, else `limit`, stepped back over at most three
// continuation bytes so that a well-formed character is not split.
size_t CutLength(std::string_view s, size_t limit);

// `s` whole when it has at most `max_bytes` bytes; else its first bytes cut
// by CutLength and followed by `marker`, `max_bytes` in all.
std::string CutText(std::string_view s, size_t max_bytes, std::string_view marker);

// A JSON array kept within `budget` bytes (brackets and commas included):
// the first element that would not fit, and every one after it, is left out
// and `cut()` tells so. Elements are JSON texts this program wrote.
class CappedArray {
 public:
  explicit CappedArray(size_t budget) : text_("["), budget_(budget) {}
  // False when `element` was left out.
  bool Add(std::string_view element);
  bool cut() const { return cut_; }
  size_t count() const { return count_; }
  // The array, closed.
  std::string Close() &&;
  // Appends the closed array to `out`, then `"truncated":` with cut() and the
  // closing brace of the object the array ends.
  void CloseReply(std::string& out) &&;

 private:
  std::string text_;
  size_t budget_;
  size_t count_ = 0;
  bool cut_ = false;
};

// The budget of a list that follows `used` bytes and is followed by
// `reserve` bytes in a document of at most `cap` bytes; 0 when none is left.
inline size_t RoomLeft(size_t cap, size_t used, size_t reserve) {
  return cap > used + reserve ? cap - used - reserve : 0;
}

}  // namespace vantorell::json
