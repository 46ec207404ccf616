#include "VantorellMenu/Updates/SemverCompare.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace vantorell::menu {
namespace {

struct NumericCore {
  std::vector<int64_t> pieces;
  bool preRelease = false;
};

// A piece that is empty, holds anything but ASCII digits or overflows
// int64 reads as 0.
int64_t pieceValue(std::string_view piece) {
  if (piece.empty()) return 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

NumericCore splitNumericCore(std::string_view text) {
  NumericCore core;
  // Build metadata goes first, so a minus inside it is no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  if (auto minus = text.find('-'); minus != std::string_view::npos) {
    text = text.substr(0, minus);
    core.preRelease = true;
  }
  // Empty pieces are kept: "" is one piece, "1..2" three.
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    core.pieces.push_back(pieceValue(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return core;
}

}  // namespace

int semverCompare(std::string_view left, std::string_view right) {
  const NumericCore l = splitNumericCore(left);
  const NumericCore r = splitNumericCore(right);
  const size_t n = l.pieces.size() > r.pieces.size() ? l.pieces.size() : r.pieces.size();
  for (size_t i = 0; i < n; ++i) {
    const int64_t a = i < l.pieces.size() ? l.pieces[i] : 0;
    const int64_t b = i < r.pieces.size() ? r.pieces[i] : 0;
    if (a != b) return a < b ? -1 : 1;
  }
  if (l.preRelease && !r.preRelease) return -1;
  if (r.preRelease && !l.preRelease) return 1;
  return 0;
}

}  // namespace vantorell::menu
