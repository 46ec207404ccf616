/*
 * Shortens texts at a character boundary and builds JSON arrays that stop growing once an element
 * does not fit.
 */
#include "shared/json/capped_text.h"

namespace vantorell::json {

size_t CutLength(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  size_t cut = limit;
  // `s[cut]` is the first byte dropped. For the bytes 61 E2 82 AC and limit 3, AC and 82 are
  // continuations, so the cut moves back to 1, before E2.
  for (int step = 0; step < 3 && cut > 0; ++step) {
    if ((static_cast<unsigned char>(s[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  return cut;
}

std::string CutText(std::string_view s, size_t max_bytes, std::string_view marker) {
  if (s.size() <= max_bytes) return std::string(s);
  const size_t room = max_bytes > marker.size() ? max_bytes - marker.size() : 0;
  std::string out(s.substr(0, CutLength(s, room)));
  out.append(marker.substr(0, max_bytes - out.size()));
  return out;
}

bool CappedArray::Add(std::string_view element) {
  // One byte for the comma, one kept for the closing bracket.
  const size_t need = element.size() + (count_ ? 1 : 0) + 1;
  // Once `cut_` is set even a smaller element is refused, so the array holds an unbroken first
  // part of the list.
  if (cut_ || text_.size() + need > budget_) {
    cut_ = true;
    return false;
  }
  if (count_) text_ += ',';
  text_.append(element);
  ++count_;
  return true;
}

std::string CappedArray::Close() && {
  text_ += ']';
  return std::move(text_);
}

void CappedArray::CloseReply(std::string& out) && {
  const bool cut = cut_;
  out += std::move(*this).Close();
  // These up to 19 bytes lie outside the array's budget, so the caller has to reserve room for
  // them.
  out += cut ? ",\"truncated\":true}" : ",\"truncated\":false}";
}

}  // namespace vantorell::json
