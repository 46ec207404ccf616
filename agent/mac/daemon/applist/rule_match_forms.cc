/*
 * Matches subject paths against rule paths under the case rules of the subject's volume.
 * CompileRuleForms folds a rule path once per variant and keeps for each fold a glob and, where
 * useful, literal pieces that must occur. Callers fold the subject with the variant FoldVariantFor
 * gives for its volume. RuleMatches then picks the forms by volume kind, and FormMatches tests the
 * pieces before it runs the glob. ProcessRuleMatches goes the same way but cuts the subject down
 * to its file name when the rule holds no slash.
 */
#include "daemon/applist/rule_match_forms.h"

#include <algorithm>
#include <cstring>

#include "shared/json/json_text.h"

namespace vantorell::applist {

const char* VolumeKindName(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::kCiApfs: return "ci_apfs";
    case VolumeKind::kCs: return "cs";
    default: return "unknown";
  }
}

FoldVariant FoldVariantFor(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::kCiApfs: return FoldVariant::kCaseInsensitive;
    case VolumeKind::kCs: return FoldVariant::kCaseSensitive;
    default: return FoldVariant::kUnknown;
  }
}

bool IsWellFormedUtf8(std::string_view text) { return json::IsValidUtf8(text); }

namespace path_fold_detail {
namespace {

struct Row {
  unsigned char b0, b1, b2;  // b2 unused for two-byte rows
  unsigned char b2_last;     // three-byte rows: last byte of a contiguous range
  uint8_t length;
  // Bit per variant: 1 CaseInsensitive, 2 CaseSensitive, 4 Unknown.
  uint8_t variants;
};

constexpr uint8_t kCi = 1, kCs = 2, kUnk = 4, kAll = kCi | kCs | kUnk;

// Indexed by the last byte of EF AC 80 to EF AC 86, so the order matters. No entry is longer than
// the three bytes it replaces, which FoldPathInto relies on.
constexpr std::string_view kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};

uint8_t Bit(FoldVariant v) {
  switch (v) {
    case FoldVariant::kCaseInsensitive: return kCi;
    case FoldVariant::kCaseSensitive: return kCs;
    default: return kUnk;
  }
}

}  // namespace

// Tries the rows at one position. Two-byte rows come before the second length test, so b[2] is
// read only when three bytes remain. A result with consumed 0 means no row applies and the caller
// copies the byte itself.
VariantMatch MatchVariantSequence(const char* bytes, size_t left, FoldVariant variant) {
  if (left < 2) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  const uint8_t bit = Bit(variant);
  // Two-byte rows first.
  if (b[0] == 0xCD && b[1] == 0xBE) return {2, ";"};                          // Greek question mark
  // Rows with a bit test are skipped for the other variants: "Straße" becomes "strasse" in the
  // case-insensitive and unknown folds but keeps its sharp s in the case-sensitive one.
  if (b[0] == 0xC3 && b[1] == 0x9F && (bit & (kCi | kUnk))) return {2, "ss"};  // sharp s
  if (b[0] == 0xC5 && b[1] == 0xBF && (bit & (kCi | kUnk))) return {2, "s"};   // long s
  if (b[0] == 0xC4 && b[1] == 0xB1 && (bit & kUnk)) return {2, "i"};          // dotless i
  if (left < 3) return {};
  const unsigned char c0 = b[0], c1 = b[1], c2 = b[2];
  if (c0 == 0xE1 && c1 == 0xBF && c2 == 0xAF) return {3, "`"};  // Greek varia
  // Applies in all three variants. The replacement is not run through the lowercasing in
  // FoldPathInto again, so the folds that lowercase must get "k" here directly.
  if (c0 == 0xE2 && c1 == 0x84 && c2 == 0xAA) {                 // Kelvin sign
    return {3, variant == FoldVariant::kCaseSensitive ? std::string_view("K") : std::string_view("k")};
  }
  if (c0 == 0xE1 && c1 == 0xBA && c2 == 0x9E && (bit & (kCi | kUnk))) return {3, "ss"};  // capital sharp S
  if (c0 == 0xEF && c1 == 0xAC && c2 >= 0x80 && c2 <= 0x86 && (bit & (kCi | kUnk))) {
    // For example EF AC 83 gives index 3, "ffi".
    return {3, kLigatures[c2 - 0x80]};
  }
  if (bit & kUnk) {
    // Invisible format characters vanish from the unknown fold: the match consumes three bytes and
    // writes none, so a name with a zero-width joiner inside equals the same name without it.
    const bool format_char = (c0 == 0xE2 && c1 == 0x80 && ((c2 >= 0x8C && c2 <= 0x8F) || (c2 >= 0xAA && c2 <= 0xAE))) ||
                             (c0 == 0xE2 && c1 == 0x81 && c2 >= 0xAA && c2 <= 0xAF) ||
                             (c0 == 0xEF && c1 == 0xBB && c2 == 0xBF);
    if (format_char) return {3, std::string_view()};
  }
  (void)kAll;
  return {};
}

}  // namespace path_fold_detail

// Copies the path left to right, lowercasing A to Z unless the variant is case-sensitive and
// replacing what MatchVariantSequence recognises. Output never outgrows input, so a `cap` of
// path.size() holds the whole result; a smaller one cuts it off.
size_t FoldPathInto(std::string_view path, FoldVariant variant, char* out, size_t cap) {
  size_t n = 0;
  const bool lower = variant != FoldVariant::kCaseSensitive;
  for (size_t i = 0; i < path.size() && n < cap;) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x80) {
      out[n++] = (lower && c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
      ++i;
      continue;
    }
    const auto m = path_fold_detail::MatchVariantSequence(path.data() + i, path.size() - i, variant);
    // Only this byte is copied, and the rest of its character follows in the next rounds. A
    // continuation byte cannot start a row by mistake, since each row starts with C3 or higher.
    if (m.consumed == 0) {
      out[n++] = static_cast<char>(c);
      ++i;
      continue;
    }
    // A replacement is never longer than what it replaces, so it fits.
    const size_t len = std::min(m.replacement.size(), cap - n);
    if (len > 0) std::memcpy(out + n, m.replacement.data(), len);
    n += len;
    i += m.consumed;
  }
  return n;
}

std::string FoldPath(std::string_view path, FoldVariant variant) {
  std::string out(path.size(), '\0');
  out.resize(FoldPathInto(path, variant, out.data(), out.size()));
  return out;
}

namespace {

// Later in this order is rarer in paths, so scanning for it finds fewer false starts.
constexpr std::string_view kAnchorOrder = "/.etaoinsrhldcumfpgwybvkxjqz";

// Bytes outside the list, such as digits, capitals and non-ASCII bytes, rank above every listed
// one and so are preferred as anchors.
size_t AnchorRank(char c) {
  size_t pos = kAnchorOrder.find(c);
  return pos == std::string_view::npos ? kAnchorOrder.size() : pos;
}

bool HasInnerDoubleStar(std::string_view pattern) {
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '*' || pattern[i + 1] != '*') continue;
    size_t end = i;
    while (end < pattern.size() && pattern[end] == '*') ++end;
    if (end < pattern.size()) return true;
    i = end;
  }
  return false;
}

// An empty list means no pre-check: AllPiecesOccur then passes and the glob alone decides.
std::vector<LiteralPiece> PiecesIfUseful(std::string_view pattern) {
  if (!HasInnerDoubleStar(pattern)) return {};
  return LiteralPieces(pattern);
}

// Can only rule a text out. The order of the pieces and overlaps between them are not looked at,
// so the glob still has to confirm.
bool AllPiecesOccur(const std::vector<LiteralPiece>& pieces, std::string_view text) {
  for (const LiteralPiece& p : pieces) {
    if (!PieceOccurs(p, text)) return false;
  }
  return true;
}

// Folds into a stack buffer for the rare second folds of the unknown-volume path.
template <typename Fn>
bool WithFolded(std::string_view raw, FoldVariant variant, Fn fn) {
  // The folded length never exceeds the raw length, so a path that fits raw also fits folded. The
  // view handed to `fn` is valid only during the call.
  char buffer[4096];
  if (raw.size() <= sizeof(buffer)) {
    size_t n = FoldPathInto(raw, variant, buffer, sizeof(buffer));
    return fn(std::string_view(buffer, n));
  }
  std::string folded = FoldPath(raw, variant);  // beyond any real path length
  return fn(std::string_view(folded));
}

}  // namespace

std::vector<LiteralPiece> LiteralPieces(std::string_view pattern) {
  std::vector<std::string_view> candidates;
  size_t start = 0;
  // Runs one step past the end so that a run reaching the end of the pattern is also collected.
  for (size_t i = 0; i <= pattern.size(); ++i) {
    if (i == pattern.size() || pattern[i] == '*' || pattern[i] == '?') {
      if (i > start) candidates.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  // With the longest first, a run contained in another one meets it already in `kept` and is
  // dropped, as is a repeated run. Finding the longer piece proves the shorter one.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::vector<LiteralPiece> kept;
  for (std::string_view c : candidates) {
    bool inside = false;
    for (const LiteralPiece& k : kept) {
      if (k.text.find(c) != std::string::npos) {
        inside = true;
        break;
      }
    }
    if (inside) continue;
    LiteralPiece piece;
    piece.text = std::string(c);
    size_t best_rank = 0;
    for (size_t i = 0; i < c.size(); ++i) {
      size_t rank = AnchorRank(c[i]);
      // On equal rank the later byte becomes the anchor.
      if (i == 0 || rank >= best_rank) {
        best_rank = rank;
        piece.anchor = i;
      }
    }
    kept.push_back(std::move(piece));
  }
  return kept;
}

// Scans for the anchor byte and compares the whole piece around each hit. For "/.ssh/" in
// "/Users/a/.ssh/id" the scan covers offsets 4 to 14, hits "h" at 12 and compares from offset 8.
bool PieceOccurs(const LiteralPiece& piece, std::string_view text) {
  const size_t len = piece.text.size();
  if (len == 0) return true;
  if (len > text.size()) return false;
  const char anchor = piece.text[piece.anchor];
  const size_t tail = len - piece.anchor;  // bytes from the anchor to the piece's end
  const char* base = text.data();
  // Starting at the anchor's offset and stopping at `last` keeps the comparison inside the text at
  // both ends. The length test above makes sure this range is not empty.
  const char* p = base + piece.anchor;
  const char* last = base + text.size() - tail;  // last position the anchor may take
  while (p <= last) {
    const void* hit = std::memchr(p, anchor, static_cast<size_t>(last - p) + 1);
    if (!hit) return false;
    const char* at = static_cast<const char*>(hit);
    if (std::memcmp(at - piece.anchor, piece.text.data(), len) == 0) return true;
    p = at + 1;
  }
  return false;
}

// A disabled rule returns with `ok` false and nothing compiled. Otherwise each glob and its pieces
// come from the same folded string, because pieces of one fold would wrongly reject text of
// another. Folding neither adds nor removes wildcards.
RuleMatchForms CompileRuleForms(std::string_view path, bool enabled, bool deny) {
  RuleMatchForms f;
  if (!enabled) return f;
  f.ok = true;
  f.deny = deny;
  const bool has_question = path.find('?') != std::string_view::npos;
  // Folding can change how many characters a name has, as when one sharp s becomes "ss", and that
  // matters to a "?". Such rules are therefore also compared unfolded.
  f.raw_needed = !path.empty() && (has_question || !IsWellFormedUtf8(path));
  f.ascii_plain = !has_question && std::all_of(path.begin(), path.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
  f.bare_name = path.find('/') == std::string_view::npos;
  f.raw_path = std::string(path);
  const std::string cs = FoldPath(path, FoldVariant::kCaseSensitive);
  const std::string ci = FoldPath(path, FoldVariant::kCaseInsensitive);
  f.raw_glob = CompileSegGlob(path);
  f.cs_glob = CompileSegGlob(cs);
  f.ci_glob = CompileSegGlob(ci);
  f.raw_pieces = PiecesIfUseful(path);
  f.cs_pieces = PiecesIfUseful(cs);
  f.ci_pieces = PiecesIfUseful(ci);
  // RuleMatches returns for allow rules before it reaches the unknown forms, so they are left
  // empty there.
  if (deny) {
    const std::string unknown = FoldPath(path, FoldVariant::kUnknown);
    f.unknown_glob = CompileSegGlob(unknown);
    f.unknown_pieces = PiecesIfUseful(unknown);
  }
  return f;
}

bool FormMatches(const SegGlobPattern& glob, const std::vector<LiteralPiece>& pieces, std::string_view text) {
  return AllPiecesOccur(pieces, text) && SegGlobMatch(glob, text);
}

bool RuleMatches(const RuleMatchForms& f, const MatchSubject& s) {
  if (!f.ok) return false;
  switch (s.kind) {
    case VolumeKind::kCs:
      if (f.raw_needed && FormMatches(f.raw_glob, f.raw_pieces, s.raw)) return true;
      return FormMatches(f.cs_glob, f.cs_pieces, s.folded);
    case VolumeKind::kCiApfs:
      if (f.raw_needed && FormMatches(f.raw_glob, f.raw_pieces, s.raw)) return true;
      return FormMatches(f.ci_glob, f.ci_pieces, s.folded);
    default:
      break;
  }
  // The unknown fold lowercases and applies all rows, so for a plain ASCII path this one
  // comparison stands in for the raw form and both other folds.
  if (f.deny && f.ascii_plain) return FormMatches(f.unknown_glob, f.unknown_pieces, s.folded);
  if (FormMatches(f.raw_glob, f.raw_pieces, s.raw)) return true;
  // On a volume of unknown kind an allow rule needs the exact bytes.
  if (!f.deny) return false;
  if (FormMatches(f.unknown_glob, f.unknown_pieces, s.folded)) return true;
  if (!f.raw_needed) return false;
  // `s.folded` holds only the unknown fold here, so the other two are made from the raw path. They
  // can still match where the unknown fold dropped a character that a "?" has to take.
  if (WithFolded(s.raw, FoldVariant::kCaseInsensitive,
                 [&](std::string_view t) { return FormMatches(f.ci_glob, f.ci_pieces, t); }))
    return true;
  return WithFolded(s.raw, FoldVariant::kCaseSensitive,
                    [&](std::string_view t) { return FormMatches(f.cs_glob, f.cs_pieces, t); });
}

// A rule "python*" is compared with "python3" for "/usr/bin/python3". A rule with a slash is
// compared with the whole path.
bool ProcessRuleMatches(const RuleMatchForms& f, const MatchSubject& executable) {
  if (!f.bare_name) return RuleMatches(f, executable);
  // Folding never moves or creates a "/", so the folded file name is the
  // folded path's last segment.
  auto last_segment = [](std::string_view p) {
    size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
  };
  // Raw and folded names are cut separately but keep the volume kind, so RuleMatches still pairs
  // the folded text with the right glob. Both are views into the caller's buffers.
  MatchSubject name{executable.kind, last_segment(executable.raw), last_segment(executable.folded)};
  return RuleMatches(f, name);
}

}  // namespace vantorell::applist
