// The daemon's path grammar, mirrored so the editor can tell without asking
// which rule a path or program hits: segment-aware wildcards over UTF-8
// bytes, the per-volume folds, the volume lookup, and the older whole-string
// grammar of daemons that announce none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/VolumesResponse.h"

namespace vantorell::menu {

// How a subject is folded: per volume kind, and `broad` for volumes of
// unknown kind (every fold any volume could apply).
enum class FoldVariant { caseInsensitive, caseSensitive, broad };

struct PathGrammar {
  struct Token {
    enum class Kind : uint8_t {
      lit,       // exactly `byte`
      any1,      // one byte other than "/"
      star,      // any run without "/"
      dstar,     // any run, "/" included
      segStart,  // zero width: the previous subject byte is "/"
    };
    Kind kind = Kind::lit;
    uint8_t byte = 0;  // lit only
    friend bool operator==(const Token&, const Token&) = default;
  };

  struct FoldMatch {
    size_t consumed = 0;
    std::string_view replacement;  // static text; empty when the sequence is removed
  };

  static std::vector<Token> compile(std::string_view pattern);
  // One pass with two back-up points: no recursion and no deeper backtracking.
  static bool match(const std::vector<Token>& tokens, std::string_view subject);
  static bool segGlobMatch(std::string_view pattern, std::string_view subject);

  static std::string fold(std::string_view bytes, FoldVariant variant);
  // The table row that applies at `pos`, if any.
  static std::optional<FoldMatch> foldSequence(std::string_view bytes, size_t pos, FoldVariant variant);

  // Whether a rule pattern matches a path on a volume of `kind`; `deny` lets
  // a deny rule match under every fold an unknown volume could apply.
  static bool ruleMatches(std::string_view pattern, std::string_view subject, VolumeKind kind, bool deny);
  // Process rules: an app without "/" is matched against the executable's
  // file name, as the daemon does.
  static bool processRuleMatches(std::string_view app, std::string_view executable, VolumeKind kind, bool deny);
};

struct VolumeLookup {
  // The kind of the longest covering mount ("/" resolves through
  // "/System/Volumes/Data"); unknown with no mounts or no covering one.
  static VolumeKind kind(std::string_view path, const std::vector<VolumeMount>& mounts);
};

// The legacy grammar: whole-string, "*" any run (across "/"), "?" one
// character, case ignored; neither crosses a line break. Iterative.
bool LegacyGlobMatch(std::string_view pattern, std::string_view subject);

// The matching mode of the simulator and the shadowing analysis, chosen from
// what the daemon announces.
struct MatchGrammar {
  enum class Mode { assumedCiApfs, legacyRegex, unknownKinds, perVolume };
  Mode mode = Mode::assumedCiApfs;
  std::vector<VolumeMount> mounts;  // perVolume only
  // The daemon left volumes out of its table: any path could lie on one it
  // did not list, so every kind is taken as unknown (an allow rule matches
  // byte for byte, a deny rule under every fold) and results say why.
  bool volumesCut = false;

  static MatchGrammar forDaemon(int64_t pathGrammar, const VolumeTableReply& volumes);
  bool isApproximate() const { return mode != Mode::perVolume; }
  // The kind a path is matched with (not meaningful under legacyRegex).
  VolumeKind kindOf(std::string_view path) const;
  friend bool operator==(const MatchGrammar&, const MatchGrammar&) = default;
};

}  // namespace vantorell::menu
