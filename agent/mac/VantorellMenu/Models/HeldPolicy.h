// The local policy the application holds: not read yet, unreadable (the
// daemon's refusal, with its sentence and the version it named), or read
// (the rules and their version), each with the digest the daemon named the
// stored file by, when it did. Rules come only out of the read state, so
// no reader can take a policy it never had for an empty one; the other two
// states say, in a plain sentence, why there are no rules to show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "VantorellMenu/CtlClient/DaemonRefusal.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/PolicyReadState.h"

namespace vantorell::menu {

// What a reader shows in place of rules it does not have.
struct RulesAbsence {
  std::string title;     // the card's and the viewer's heading
  std::string text;      // the line under it
  std::string testLine;  // a test bar's answer
  friend bool operator==(const RulesAbsence&, const RulesAbsence&) = default;
};

// Whether a refusal of the saved policy is about the policy stored (too
// large to send, not loaded, or naming the version it is stored at): only
// that makes the held policy unreadable. Any other (a busy service, an
// account it does not serve) is a read that failed, and says nothing of it.
bool RefusesStoredPolicy(const DaemonRefusal& refusal);
// Why the daemon would not send its saved policy, in its own words, for a
// clause ("Orvane can't read your saved rules (…)"); a stand-in when it gave
// only a code.
std::string RefusalReason(const DaemonRefusal& refusal);

class HeldPolicy {
 public:
  static constexpr const char* kNotReadMessage =
      "Orvane hasn't read your saved rules yet, so nothing can be changed. It reads them as soon as the Orvane "
      "service answers.";
  static constexpr const char* kUnreadableMessage =
      "Orvane can't read your saved rules, so they can't be changed here until you replace them with the starter "
      "rules or a policy file.";

  HeldPolicy() = default;  // not read yet
  static HeldPolicy read(LocalPolicy policy, int64_t version, std::optional<std::string> digest = std::nullopt);
  static HeldPolicy unreadable(DaemonRefusal refusal);

  PolicyReadState state() const;
  bool isRead() const { return state() == PolicyReadState::read; }
  // The rules and their version: present only when read.
  const LocalPolicy* rules() const;
  std::optional<int64_t> version() const;
  // The daemon's refusal: present only when unreadable.
  const DaemonRefusal* refusal() const;
  // The digest of the stored file what is held was read from (or refused
  // for): what a save based on it names. None when not read, or when the
  // daemon named none.
  std::optional<std::string> digest() const;

  // Why nothing can be taken from it, as an error sentence; empty when read.
  std::string whyNoRules() const;
  // What the header says of the refusal held: the daemon's own sentence, or
  // the unreadable message when it gave only a code; empty unless unreadable.
  std::string refusalSentence() const;
  // The words for a card, a viewer or a test bar in place of rules; none
  // when read.
  std::optional<RulesAbsence> absence() const;

  // What "View JSON" shows of the saved policy: the stored document, or why
  // there is none to show.
  struct Viewer {
    std::string subtitle;
    std::string text;
  };
  Viewer viewer() const;

  friend bool operator==(const HeldPolicy&, const HeldPolicy&) = default;

 private:
  struct Read {
    LocalPolicy policy;
    int64_t version = 0;
    std::optional<std::string> digest;
    friend bool operator==(const Read&, const Read&) = default;
  };
  std::variant<std::monostate, DaemonRefusal, Read> state_;
};

}  // namespace vantorell::menu
