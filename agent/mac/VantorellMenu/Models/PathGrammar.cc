/*
 * Decides whether a rule pattern covers a path or a program, under one of two grammars. In the
 * current one, pattern and subject are folded the same way, the pattern is compiled into tokens,
 * and the tokens are run over the subject's bytes; the kind of volume the path lies on picks the
 * fold. In the legacy one, both sides become case-folded characters and a table over subject
 * prefixes decides. MatchGrammar picks the mode from what the daemon announces and supplies the
 * volume kind. No state is kept between calls.
 */
#include "VantorellMenu/Models/PathGrammar.h"

#include <QChar>

#include "shared/json/utf8.h"

namespace vantorell::menu {
namespace {

using Kind = PathGrammar::Token::Kind;

// Indexed by the last byte of the sequence minus 0x80, so the seven entries must stay in code
// point order and agree with the 0x80 to 0x86 test in foldSequence.
constexpr std::string_view kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};

bool FoldsCase(FoldVariant v) {
  return v != FoldVariant::caseSensitive;
}

}  // namespace

// Works byte by byte, so a non-ASCII character becomes several literals and "?" stands for one
// byte of it. No pattern is rejected; an empty one gives no tokens and matches just the empty
// subject.
std::vector<PathGrammar::Token> PathGrammar::compile(std::string_view p) {
  std::vector<Token> out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size();) {
    const auto c = static_cast<uint8_t>(p[i]);
    if (c == '?') {
      out.push_back({Kind::any1, 0});
      ++i;
    } else if (c == '*') {
      // A run of two or more stars is one double star, so "***" means the same as "**".
      size_t end = i;
      while (end < p.size() && p[end] == '*') ++end;
      if (end - i == 1) {
        out.push_back({Kind::star, 0});
      } else {
        out.push_back({Kind::dstar, 0});
        // "/**/" also matches a single "/": the slash after the run becomes
        // a zero-width check that a "/" was just passed.
        if (i > 0 && p[i - 1] == '/' && end < p.size() && p[end] == '/') {
          out.push_back({Kind::segStart, 0});
          ++end;
        }
      }
      i = end;
    } else {
      out.push_back({Kind::lit, c});
      ++i;
    }
  }
  return out;
}

bool PathGrammar::match(const std::vector<Token>& t, std::string_view s) {
  constexpr size_t kUnset = SIZE_MAX;
  size_t p = 0, i = 0;
  size_t starP = kUnset, starS = 0;    // token after the last star, subject position
  size_t dstarP = kUnset, dstarS = 0;  // token after the last double star
  for (;;) {
    bool mismatch = false;
    if (p < t.size()) {
      const Token& tok = t[p];
      switch (tok.kind) {
        case Kind::lit:
          if (i < s.size() && static_cast<uint8_t>(s[i]) == tok.byte) {
            ++p;
            ++i;
          } else {
            mismatch = true;
          }
          break;
        case Kind::any1:
          if (i < s.size() && s[i] != '/') {
            ++p;
            ++i;
          } else {
            mismatch = true;
          }
          break;
        case Kind::star:
          starP = p + 1;
          starS = i;
          ++p;
          break;
        case Kind::dstar:
          dstarP = p + 1;
          dstarS = i;
          // A later double star can absorb whatever an earlier star would have taken, so the
          // earlier back-up point is dropped.
          starP = kUnset;
          ++p;
          break;
        case Kind::segStart:
          if (i > 0 && s[i - 1] == '/') {
            ++p;
          } else {
            mismatch = true;
          }
          break;
      }
      if (!mismatch) continue;
    } else if (i == s.size()) {
      return true;
    }
    // Mismatch, or tokens used up before the subject: widen the innermost
    // star within its segment, else the double star by any byte.
    if (starP != kUnset && starS < s.size() && s[starS] != '/') {
      ++starS;
      p = starP;
      i = starS;
    } else if (dstarP != kUnset && dstarS < s.size()) {
      ++dstarS;
      // The single star lies after the double star and must be met again from the new position;
      // its old back-up point would be stale.
      starP = kUnset;
      p = dstarP;
      i = dstarS;
    } else {
      return false;
    }
  }
}

bool PathGrammar::segGlobMatch(std::string_view pattern, std::string_view subject) {
  return match(compile(pattern), subject);
}

// Recognises multi-byte sequences alone; ASCII case is left to fold. The length tests come before
// the byte reads, so a sequence cut off at the end of the text gives no match. The Greek question
// mark, the Greek varia and the Kelvin sign fold under every variant, the others just where the
// variant says so.
std::optional<PathGrammar::FoldMatch> PathGrammar::foldSequence(std::string_view bytes, size_t pos,
                                                                FoldVariant v) {
  if (pos >= bytes.size()) return std::nullopt;
  const size_t left = bytes.size() - pos;
  if (left < 2) return std::nullopt;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + pos);
  const bool ci = v == FoldVariant::caseInsensitive, broad = v == FoldVariant::broad;
  if (b[0] == 0xCD && b[1] == 0xBE) return FoldMatch{2, ";"};                      // Greek question mark
  if (b[0] == 0xC5 && b[1] == 0xBF && (ci || broad)) return FoldMatch{2, "s"};     // long s
  if (b[0] == 0xC3 && b[1] == 0x9F && (ci || broad)) return FoldMatch{2, "ss"};    // sharp s
  if (b[0] == 0xC4 && b[1] == 0xB1 && broad) return FoldMatch{2, "i"};             // dotless i
  if (left < 3) return std::nullopt;
  const uint8_t c0 = b[0], c1 = b[1], c2 = b[2];
  if (c0 == 0xE1 && c1 == 0xBF && c2 == 0xAF) return FoldMatch{3, "`"};                        // Greek varia
  if (c0 == 0xE1 && c1 == 0xBA && c2 == 0x9E && (ci || broad)) return FoldMatch{3, "ss"};      // capital sharp s
  if (c0 == 0xE2 && c1 == 0x84 && c2 == 0xAA) return FoldMatch{3, FoldsCase(v) ? "k" : "K"};   // Kelvin sign
  if (c0 == 0xEF && c1 == 0xAC && c2 >= 0x80 && c2 <= 0x86 && (ci || broad)) {
    return FoldMatch{3, kLigatures[c2 - 0x80]};
  }
  if (broad) {
    const bool invisible = (c0 == 0xE2 && c1 == 0x80 && ((c2 >= 0x8C && c2 <= 0x8F) || (c2 >= 0xAA && c2 <= 0xAE))) ||
                           (c0 == 0xE2 && c1 == 0x81 && c2 >= 0xAA && c2 <= 0xAF) ||
                           (c0 == 0xEF && c1 == 0xBB && c2 == 0xBF);
    if (invisible) return FoldMatch{3, std::string_view()};
  }
  return std::nullopt;
}

// Lowercases ASCII letters only, so "É" and "é" stay different. Bytes outside the table are copied
// one at a time, which also lets malformed UTF-8 through unchanged. The result can be shorter than
// the input, which matters to "?".
std::string PathGrammar::fold(std::string_view bytes, FoldVariant v) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c < 0x80) {
      out += (FoldsCase(v) && c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : char(c);
      ++i;
    } else if (auto m = foldSequence(bytes, i, v)) {
      out += m->replacement;
      i += m->consumed;
    } else {
      out += char(c);
      ++i;
    }
  }
  return out;
}

bool PathGrammar::ruleMatches(std::string_view pattern, std::string_view subject, VolumeKind kind, bool deny) {
  const bool hasQuestion = pattern.find('?') != std::string_view::npos;
  auto folded = [&](FoldVariant v) { return segGlobMatch(fold(pattern, v), fold(subject, v)); };
  switch (kind) {
    case VolumeKind::caseInsensitiveAPFS:
      return (hasQuestion && segGlobMatch(pattern, subject)) || folded(FoldVariant::caseInsensitive);
    case VolumeKind::caseSensitive:
      return (hasQuestion && segGlobMatch(pattern, subject)) || folded(FoldVariant::caseSensitive);
    case VolumeKind::unknown: break;
  }
  if (segGlobMatch(pattern, subject)) return true;
  // An allow rule on a volume of unknown kind needs the exact bytes; a deny
  // rule matches under every fold such a volume could apply.
  if (!deny) return false;
  if (folded(FoldVariant::broad)) return true;
  if (!hasQuestion) return false;
  return folded(FoldVariant::caseInsensitive) || folded(FoldVariant::caseSensitive);
}

// App "git" is compared with "git" taken from "/usr/bin/git"; an app containing a slash is
// compared with the whole executable path.
bool PathGrammar::processRuleMatches(std::string_view app, std::string_view executable, VolumeKind kind,
                                     bool deny) {
  if (app.find('/') == std::string_view::npos) {
    const size_t slash = executable.rfind('/');
    if (slash != std::string_view::npos) executable.remove_prefix(slash + 1);
  }
  return ruleMatches(app, executable, kind, deny);
}

VolumeKind VolumeLookup::kind(std::string_view path, const std::vector<VolumeMount>& mounts) {
  const VolumeMount* best = nullptr;
  for (const VolumeMount& m : mounts) {
    const std::string_view mp = m.mountPoint;
    // A mount covers a path only at a segment boundary: "/Volumes/X" covers "/Volumes/X/a" but not
    // "/Volumes/Xy". The root needs its own test because the byte after its slash is normally not
    // another slash.
    const bool covers = (mp == "/" && path.starts_with('/')) ||
                        (path.starts_with(mp) && (path.size() == mp.size() || path[mp.size()] == '/'));
    if (covers && (!best || mp.size() > best->mountPoint.size())) best = &m;
  }
  if (!best) return VolumeKind::unknown;
  // On macOS, user files seen under "/" live on the data volume, so its kind decides when it is
  // listed; otherwise the root's own kind is used.
  if (best->mountPoint == "/") {
    for (const VolumeMount& m : mounts) {
      if (m.mountPoint == "/System/Volumes/Data") return m.kind;
    }
  }
  return best->kind;
}

namespace {

// ICU's line terminators: "." does not match them without dot-all.
bool IsLineTerminator(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::vector<char32_t> FoldedScalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = json::DecodeUtf8(text, i, &cp);
    if (len == 0) {
      // An undecodable byte counts as one replacement character and the scan moves on by one byte,
      // so the loop ends on malformed text too.
      cp = 0xFFFD;
      len = 1;
    }
    i += len;
    // This folding maps one character to one character, so "?" still stands for a single character
    // of the original text.
    out.push_back(QChar::toCaseFolded(static_cast<char32_t>(cp)));
  }
  return out;
}

// Only the first sLen characters of s take part, which lets the caller leave out a line ending
// without copying.
bool WholeMatch(const std::vector<char32_t>& p, const std::vector<char32_t>& s, size_t sLen) {
  // One row of a table over subject prefixes: row[j] is whether the pattern
  // so far matches the first j characters. Iterative, O(pattern × subject).
  std::vector<char> row(sLen + 1, 0), next(sLen + 1, 0);
  row[0] = 1;
  for (char32_t pc : p) {
    // The empty prefix stays matched only while the pattern so far consists of stars.
    next[0] = (pc == U'*') ? row[0] : 0;
    for (size_t j = 1; j <= sLen; ++j) {
      const char32_t sc = s[j - 1];
      if (pc == U'*') {
        // Either the star takes nothing (the row above) or it takes one more character (the cell
        // to the left), which may not be a line terminator.
        next[j] = row[j] || (next[j - 1] && !IsLineTerminator(sc));
      } else if (pc == U'?') {
        next[j] = row[j - 1] && !IsLineTerminator(sc);
      } else {
        next[j] = row[j - 1] && pc == sc;
      }
    }
    row.swap(next);
  }
  return row[sLen] != 0;
}

}  // namespace

bool LegacyGlobMatch(std::string_view pattern, std::string_view subject) {
  const std::vector<char32_t> p = FoldedScalars(pattern);
  const std::vector<char32_t> s = FoldedScalars(subject);
  if (WholeMatch(p, s, s.size())) return true;
  // "$" also matches before one line terminator that ends the text ("\r\n" counts as one).
  if (!s.empty() && IsLineTerminator(s.back())) {
    size_t cut = s.size() - 1;
    if (s.back() == U'\n' && cut > 0 && s[cut - 1] == U'\r') {
      // For "a\r\n" this tries "a" first; the call below then tries "a\r", where just the "\n" is
      // left out.
      if (WholeMatch(p, s, cut - 1)) return true;
    }
    return WholeMatch(p, s, cut);
  }
  return false;
}

// The order of the tests matters: a truncated table is reported as cut whatever its subtype check
// says, and a failed or pending check keeps the mounts from being used. A table of generation 0 or
// without mounts falls back to the assumed kind.
MatchGrammar MatchGrammar::forDaemon(int64_t pathGrammar, const VolumeTableReply& volumes) {
  if (pathGrammar != 2) return {Mode::legacyRegex, {}};
  switch (volumes.state) {
    case VolumeTableReply::State::unavailable: return {Mode::unknownKinds, {}};
    case VolumeTableReply::State::none: return {Mode::assumedCiApfs, {}};
    case VolumeTableReply::State::table: break;
  }
  const VolumesResponse& t = volumes.table;
  if (t.truncated) return {Mode::unknownKinds, {}, true};
  if (t.subtypeCheck == "failed") return {Mode::unknownKinds, {}};
  if (t.subtypeCheck == "pending") return {Mode::assumedCiApfs, {}};
  if (t.generation != 0 && !t.mounts.empty()) return {Mode::perVolume, t.mounts};
  return {Mode::assumedCiApfs, {}};
}

VolumeKind MatchGrammar::kindOf(std::string_view path) const {
  switch (mode) {
    case Mode::perVolume: return VolumeLookup::kind(path, mounts);
    case Mode::unknownKinds: return VolumeKind::unknown;
    case Mode::assumedCiApfs:
    case Mode::legacyRegex: break;
  }
  return VolumeKind::caseInsensitiveAPFS;
}

}  // namespace vantorell::menu
