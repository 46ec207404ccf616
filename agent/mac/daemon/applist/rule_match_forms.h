// Rule paths compiled once into their match forms, subject paths folded by
// the case rules of their volume, and the rule-match entry point.
//
// Everything called per event (FoldPathInto, RuleMatches, FormMatches)
// allocates nothing and takes no lock; compilation happens when a policy is
// published.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/applist/volume_kind.h"
#include "daemon/core/base/seg_glob.h"

namespace vantorell::applist {

enum class FoldVariant : uint8_t {
  kCaseInsensitive = 0,  // ci_apfs subjects
  kCaseSensitive = 1,    // cs subjects
  kUnknown = 2,          // unknown volumes and paths that are not well-formed UTF-8
};

// The variant a subject on a volume of `kind` is folded with.
FoldVariant FoldVariantFor(VolumeKind kind);

// Well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsWellFormedUtf8(std::string_view text);

// A folded path is never longer than its input.
std::string FoldPath(std::string_view path, FoldVariant variant);
// Allocation-free form: folds into `out` (capacity `cap`, at least
// path.size()) and returns the folded length.
size_t FoldPathInto(std::string_view path, FoldVariant variant, char* out, size_t cap);

namespace path_fold_detail {
struct VariantMatch {
  size_t consumed = 0;            // 0: no row applies
  std::string_view replacement;   // static text
};
// The Unicode row that applies at `bytes` (with `left` bytes remaining) for `variant`.
VariantMatch MatchVariantSequence(const char* bytes, size_t left, FoldVariant variant);
}  // namespace path_fold_detail

struct LiteralPiece {
  std::string text;
  size_t anchor = 0;  // offset within `text` of the byte scanned for
  bool operator==(const LiteralPiece&) const = default;
};

// The literal runs of a glob that every match must contain, longest first.
std::vector<LiteralPiece> LiteralPieces(std::string_view pattern);

// True when `piece` occurs somewhere in `text`.
bool PieceOccurs(const LiteralPiece& piece, std::string_view text);

struct RuleMatchForms {
  bool ok = false;           // the rule is enabled; false forms never match
  bool deny = false;
  bool raw_needed = false;   // path holds "?" or is not well-formed UTF-8
  bool ascii_plain = false;  // every byte below 0x80 and no "?"
  bool bare_name = false;    // the path holds no "/" (process rules match the file name)
  std::string raw_path;
  SegGlobPattern raw_glob;
  SegGlobPattern cs_glob;
  SegGlobPattern ci_glob;
  SegGlobPattern unknown_glob;  // deny rules only
  std::vector<LiteralPiece> raw_pieces;
  std::vector<LiteralPiece> cs_pieces;
  std::vector<LiteralPiece> ci_pieces;
  std::vector<LiteralPiece> unknown_pieces;
};

// One path to match, folded once per evaluation. `folded` must be the raw
// path folded with FoldVariantFor(kind) (always kUnknown for non-UTF-8).
struct MatchSubject {
  VolumeKind kind = VolumeKind::kUnknown;
  std::string_view raw;
  std::string_view folded;
};

RuleMatchForms CompileRuleForms(std::string_view path, bool enabled, bool deny);

// Every piece occurs in `text` and the glob matches it.
bool FormMatches(const SegGlobPattern& glob, const std::vector<LiteralPiece>& pieces,
                 std::string_view text);

bool RuleMatches(const RuleMatchForms& forms, const MatchSubject& subject);

// Process rules: an `app` pattern without "/" can never match an absolute
// executable path, so it is matched against the executable's file name.
bool ProcessRuleMatches(const RuleMatchForms& forms, const MatchSubject& executable);

// Forms compiled lazily for a document whose own forms belong to another
// document (a copy). Built once, also under concurrent first callers.
struct RuleFormsFallback {
  std::once_flag once;
  std::vector<RuleMatchForms> file_forms;
  std::vector<RuleMatchForms> process_forms;
};

}  // namespace vantorell::applist
