/*
 * Turns the daemon's refusal text into a sentence that names a rule and says how to mend it. Each
 * branch of RuleRefusalSentence recognises one refusal by its wording, then searches the sent
 * policy with a test for that same fault. The rule found becomes the subject and `fix` the rest of
 * the sentence. The match is on fixed text, so a refusal worded differently gives none.
 */
#include "VantorellMenu/Models/RuleRefusalWords.h"

#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Utilities/VisibleText.h"

#include <functional>
#include <string_view>
#include <vector>

namespace vantorell::menu {
namespace {

// Text shorter than `start` is simply unequal, since substr stops at the end.
bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool HasControl(std::string_view text) {
  // The bytes must be unsigned: as signed chars, the bytes of a UTF-8 letter such as "é" could be
  // negative and pass for control characters.
  for (unsigned char c : text) {
    if (c < 32 || c == 127) return true;
  }
  return false;
}

// "the file rule “id”", or "a file rule with no name" for an empty id.
std::string Named(const char* kind, const std::string& id) {
  if (id.empty()) return std::string("a ") + kind + " with no name";
  return std::string("the ") + kind + " \u201c" + VisibleText(id).toStdString() + "\u201d";
}

// The first rule of `rules` that `bad` picks, named; or the kind alone.
template <class Rule>
std::string FirstNamed(const char* kind, const std::vector<Rule>& rules, const std::function<bool(const Rule&)>& bad) {
  for (const Rule& rule : rules) {
    if (bad(rule)) return Named(kind, rule.id);
  }
  // The plural is made by adding "s", so `kind` must be a singular such as "file rule".
  return std::string("one of your ") + kind + "s";
}

// Changes an ASCII letter only, which is enough for the openings built here: "the", "a" and "one".
std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// Begins with a space because it follows the full stop of the first sentence.
constexpr const char* kNothingChanged = " Nothing was changed.";

}  // namespace

// For the text "file_rule path must be absolute" and a rule "logs" with the path "var/log", the
// result begins: The file rule “logs” has a path that doesn't start at “/”. The rule must come
// from the policy that was sent, as the draft may have changed since.
std::optional<std::string> RuleRefusalSentence(const std::string& text, const LocalPolicy& sent) {
  using P = ProcessRule;
  using F = FileRule;
  using N = NetworkRule;
  const char* process = "program rule";
  const char* file = "file rule";
  const char* network = "network rule";
  std::string rule;
  std::string fix;
  if (text == "network_rule destination value contains a control character or NUL byte") {
    rule = FirstNamed<N>(network, sent.networkRules, [](const N& r) {
      for (const Destination& d : r.destinations) {
        if (HasControl(d.value)) return true;
      }
      return false;
    });
    fix = "has a destination with an invisible control character in it. Type the destination again without it";
  } else if (text == "process_rule app has a NUL byte" || StartsWith(text, "process_rule app has invalid character")) {
    rule = FirstNamed<P>(process, sent.processRules, [](const P& r) { return HasControl(r.app); });
    fix = "names its program with a character a program's name can't hold. Type the program's name again";
  } else if (text == "process_rule argv_pattern has a control/NUL byte") {
    // The pattern is optional, so it is tested before it is read.
    rule = FirstNamed<P>(process, sent.processRules,
                         [](const P& r) { return r.argvPattern && HasControl(*r.argvPattern); });
    fix = "has an invisible control character in its arguments. Type them again without it";
  } else if (text == "file_rule path contains a NUL byte") {
    rule = FirstNamed<F>(file, sent.fileRules, [](const F& r) { return HasControl(r.path); });
    fix = "has an invisible character in its path. Type the path again";
  } else if (text == "file_rule path must be absolute") {
    rule = FirstNamed<F>(file, sent.fileRules, [](const F& r) { return r.path.empty() || r.path[0] != '/'; });
    fix = "has a path that doesn't start at \u201c/\u201d. Give the whole path, starting with \u201c/\u201d";
  } else if (text == "file_rule path contains '..' component") {
    rule = FirstNamed<F>(file, sent.fileRules, [](const F& r) {
      // Finds ".." only as a whole component: "/a/../b" and "/a/.." match, "/a..b" does not.
      return r.path.find("/../") != std::string::npos || r.path.ends_with("/..");
    });
    fix = "has \u201c..\u201d in its path. Give the folder by its own name instead";
  } else if (text == "file_rule path contains '//' (un-normalized)") {
    rule = FirstNamed<F>(file, sent.fileRules, [](const F& r) { return r.path.find("//") != std::string::npos; });
    fix = "has \u201c//\u201d in its path. Write it with a single \u201c/\u201d";
  } else if (StartsWith(text, "file_rule path has invalid glob metacharacter: ")) {
    // The character is the last one of the daemon's text. The prefix test has already shown that
    // the text isn't empty, which back() needs.
    const char bad = text.back();
    rule = FirstNamed<F>(file, sent.fileRules, [bad](const F& r) { return r.path.find(bad) != std::string::npos; });
    fix = std::string("has \u201c") + bad + "\u201d in its path, which a path pattern can't use. Remove it";
  } else if (text == "process_rule has empty id" || text == "file_rule has empty id") {
    // An empty id can't single out a rule, so no search is made; the first letter of the text
    // tells the two kinds apart.
    rule = std::string("a ") + (text[0] == 'p' ? process : file) + " with no name";
    fix = "can't be saved. Remove it and add it again";
  } else if (StartsWith(text, "the ") &&
             text.ends_with(" has a control character or NUL byte in its id; rename the rule, or remove it and "
                            "add it again")) {
    // "the file rule at position 2 of file_rules (id '...') has ...": the
    // rule sent, named as the draft's check names it, its character shown.
    // One the saved rules already hold is said in the daemon's own words.
    const auto bad = [](const auto& r) { return PolicyValidation::idError(r.id).has_value(); };
    // Keeps the first id error in list order. FirstNamed picks by the same idError test in the
    // same order, so the name and the reason belong to one rule. If no sent rule fails it, both
    // fall back to general words.
    std::optional<std::string> why;
    if (StartsWith(text, "the process rule")) {
      rule = FirstNamed<P>(process, sent.processRules, bad);
      for (const P& r : sent.processRules) why = why ? why : PolicyValidation::idError(r.id);
    } else if (StartsWith(text, "the network rule")) {
      rule = FirstNamed<N>(network, sent.networkRules, bad);
      for (const N& r : sent.networkRules) why = why ? why : PolicyValidation::idError(r.id);
    } else {
      // Every other text of this form is taken to be about a file rule.
      rule = FirstNamed<F>(file, sent.fileRules, bad);
      for (const F& r : sent.fileRules) why = why ? why : PolicyValidation::idError(r.id);
    }
    fix = "can't be saved: " + why.value_or("Rule id holds an invisible control character") +
          ". Rename the rule, or remove it and add it again";
  } else if (text == "file_rule has empty path") {
    rule = FirstNamed<F>(file, sent.fileRules, [](const F& r) { return r.path.empty(); });
    fix = "has no path. Give it one";
  } else if (text == "process_rule has empty app") {
    rule = FirstNamed<P>(process, sent.processRules, [](const P& r) { return r.app.empty(); });
    fix = "names no program. Give it one";
  } else {
    return std::nullopt;
  }
  // Each `fix` is written as a predicate without its full stop, which is added here.
  return Capitalised(rule) + " " + fix + "." + kNothingChanged;
}

}  // namespace vantorell::menu
