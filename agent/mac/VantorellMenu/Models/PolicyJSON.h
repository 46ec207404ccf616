// The local policy as a file the user handles: import with a size limit and
// integrity checks, export with sorted keys and unescaped slashes, the raw
// viewer text, the difference of two policies, and the reconciliation of
// imported pack rules with this version's built-in rules.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "VantorellMenu/Models/LocalPolicy.h"
#include "shared/protocol/policy_limits.h"

namespace vantorell::menu {

class ImportError : public std::exception {
 public:
  enum class Case { tooLarge, duplicateId, decode, slotMarkersUnsupported, invalidDestination, invalidRuleValue, repeatedKey,
                    shapeFault };

  static ImportError tooLarge(int64_t bytes);
  static ImportError duplicateId(std::string list, std::string id);
  static ImportError decode();
  // An object of the file names `key` twice: readers differ on which counts
  // (a deny switched on for one, off for another), so none is taken.
  static ImportError repeatedKey(std::string key);
  static ImportError slotMarkersUnsupported();
  // A network rule's destination the daemon would refuse; `why` names it.
  static ImportError invalidDestination(std::string ruleId, std::string why);
  // A rule of a well-formed file holding a value no rule may have (an action
  // other than allow or deny, a port past 65535...): `list` is the rule's
  // kind ("file rule"), `id` its id (empty: none), `why` what to mend.
  static ImportError invalidRuleValue(std::string kind, std::string id, std::string why);
  // JSON that is not laid out as a policy (not an object, a list that is no
  // array, a rule that is no object, a key missing): `where` names the
  // place ("the file", "file rule 3 of \"file_rules\"", "file rule \"keys\""),
  // `why` the fault.
  static ImportError shapeFault(std::string where, std::string why);

  Case errorCase() const { return case_; }
  int64_t bytes() const { return bytes_; }
  const std::string& list() const { return list_; }
  const std::string& id() const { return id_; }
  // The sentence shown to the user; never empty.
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const ImportError& a, const ImportError& b) {
    return a.case_ == b.case_ && a.bytes_ == b.bytes_ && a.list_ == b.list_ && a.id_ == b.id_;
  }

 private:
  ImportError(Case c, int64_t bytes, std::string list, std::string id);
  Case case_;
  int64_t bytes_ = 0;
  std::string list_;
  std::string id_;
  std::string description_;
};

struct PolicyJSON {
  // An import takes whatever an export of a policy the daemon hands out can
  // be: one it reads back whole, an older file past the save bound included
  // (kMaxReadablePolicyBytes), so a backup the application wrote always
  // comes back in. The export is pretty-printed with sorted keys, two spaces an
  // indent; the daemon serializes compactly. The densest part of a policy is
  // a network destination with the shortest values, five levels deep: the
  // shortest address the daemon stores is "::", so
  // {"ip":"::","port":0,"proto":"any"}, 35 bytes with its comma, becomes 89
  // bytes of indented lines (each of its three members gains 10 spaces of
  // indent, a blank after the colon and a line break; its braces gain 8 spaces
  // and a break each). Everything else grows less (shallower, or with longer
  // values), and the export leaves out the "source" the daemon writes on
  // every rule; so 89/35 of what the daemon reads back holds every export.
  // (An older file may hold shorter values the daemon no longer saves; an
  // import refuses those whatever its size.)
  static constexpr size_t kExportGrowthNumerator = 89;
  static constexpr size_t kExportGrowthDenominator = 35;
  static constexpr size_t kMaxImportBytes =
      (orvane::protocol::kMaxReadablePolicyBytes * kExportGrowthNumerator + kExportGrowthDenominator - 1) /
      kExportGrowthDenominator;

  struct Diff {
    int64_t added = 0;
    int64_t removed = 0;
    int64_t changed = 0;
    int64_t reordered = 0;
    friend bool operator==(const Diff&, const Diff&) = default;
  };

  struct Reconciled {
    LocalPolicy policy;
    int64_t demoted = 0;
  };

  // Throws ImportError.
  static LocalPolicy importJSON(std::string_view bytes);
  // Keys sorted at every depth, "/" never escaped. Throws
  // ImportError::slotMarkersUnsupported for a policy read with slot markers.
  static std::string exportJSON(const LocalPolicy& policy, bool pretty);
  // Never fails: fixed texts stand in for what cannot be shown.
  static std::string viewJSON(const LocalPolicy& policy);
  static Diff diff(const LocalPolicy& earlier, const LocalPolicy& later);
  static Reconciled reconcileBuiltIns(const LocalPolicy& imported, const std::optional<LocalPolicy>& starter);
};

// Lets the newest of overlapping imports win: each run takes a number first
// and goes on only while that number is still the latest.
struct ImportTicket {
  int64_t latest = 0;
  int64_t next() { return ++latest; }
  bool isCurrent(int64_t n) const { return n == latest; }
};

}  // namespace vantorell::menu
