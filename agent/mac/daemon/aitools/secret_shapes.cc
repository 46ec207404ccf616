/*
 * Decides from text alone whether configuration holds a literal secret or merely a reference such
 * as ${NAME}. For command lines, JudgeWords first settles the words it can read itself: URLs,
 * references and name=reference pairs. ArgvCarriesSecret and HelperCarriesSecret then run what is
 * left through UploadRedactArgv and report a secret if the redactor changed anything.
 */
#include "daemon/aitools/secret_shapes.h"

#include "daemon/aitools/upload_redaction_bridge.h"

namespace vantorell::aitools {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}
bool AllNameChars(std::string_view s) {
  for (char c : s)
    if (!IsNameChar(c)) return false;
  return true;
}
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Removes one scheme word, in any letter case, so that "Bearer ${TOKEN}" can be tested as a plain
// reference.
std::string_view StripAuthScheme(std::string_view s) {
  for (std::string_view p : {std::string_view("Bearer "), std::string_view("Basic "), std::string_view("Token ")}) {
    if (s.size() >= p.size() && IEquals(s.substr(0, p.size()), p)) return s.substr(p.size());
  }
  return s;
}

// Splits at separators and where a lowercase letter meets a capital: "myAuthKey" gives my, auth,
// key. A run of capitals is not split, so "APIKey" stays one word, apikey.
std::vector<std::string> Words(std::string_view name) {
  std::vector<std::string> words;
  std::string cur;
  char prev = 0;
  for (char c : name) {
    if (c == '-' || c == '.' || c == '_') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
      prev = c;
      continue;
    }
    if (c >= 'A' && c <= 'Z' && prev >= 'a' && prev <= 'z') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    }
    cur.push_back(Lower(c));
    prev = c;
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied through unchanged.
    if (s[i] == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 &&
        HexVal(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

bool IsBareReference(std::string_view t) {
  if (t.size() < 4 || t.substr(0, 2) != "${" || t.back() != '}') return false;
  // Drops "${" and "}". From "${env:TOKEN:-}" this leaves "env:TOKEN:-", and the next two lines
  // reduce it to TOKEN. A default with text, as in "${TOKEN:-abc}", keeps its colon and fails the
  // name test, since abc would be a literal value.
  std::string_view in = t.substr(2, t.size() - 3);
  if (in.size() >= 4 && in.substr(0, 4) == "env:") in.remove_prefix(4);
  if (in.size() >= 2 && in.substr(in.size() - 2) == ":-") in.remove_suffix(2);
  return !in.empty() && AllNameChars(in);
}

bool IsEnvReference(std::string_view text) { return IsBareReference(StripAuthScheme(text)); }

bool IsSecretLikeName(std::string_view name) {
  for (const auto& w : Words(name))
    if (w == "auth") return true;
  return UploadIsSecretArgName(name);
}

bool HasTokenShape(std::string_view value) { return UploadHasKnownTokenShape(value); }

bool IsUrlWord(std::string_view w) {
  if (w.empty() || !IsAlpha(w[0])) return false;
  for (char c : w)
    if (c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'') return false;
  size_t i = 1;
  while (i < w.size() && (IsAlpha(w[i]) || IsDigit(w[i]) || w[i] == '+' || w[i] == '-' || w[i] == '.')) ++i;
  // The index is at most the word's length, so substr cannot throw; a short remainder simply
  // compares unequal.
  return w.substr(i, 3) == "://";
}

// Accepts the part before "=" in an argument, with one optional leading slash. A token-shaped
// prefix is refused, so it cannot pass as a mere name.
bool IsPlainNamePrefix(std::string_view t) {
  if (t.empty()) return false;
  if (t[0] == '/') {
    t.remove_prefix(1);
    if (t.empty()) return false;
  }
  return AllNameChars(t) && !UploadHasKnownTokenShape(t);
}

// Matches "Authorization: Bearer ${TOKEN}": a plain name, a colon, optional blanks, then a
// reference with or without a scheme.
bool IsHeaderReference(std::string_view t) {
  size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view name = t.substr(0, colon);
  if (!AllNameChars(name) || UploadHasKnownTokenShape(name)) return false;
  std::string_view rest = t.substr(colon + 1);
  while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
  return IsBareReference(StripAuthScheme(rest));
}

// Looks in two places, the user information before "@" and the query parameters. Text without
// "://" gives false.
bool UrlCarriesSecret(std::string_view text) {
  size_t sep = std::string_view::npos;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == ':' && text[i + 1] == '/' && text[i + 2] == '/') {
      sep = i;
      break;
    }
  }
  if (sep == std::string_view::npos) return false;
  size_t auth_start = sep + 3;
  size_t auth_end = text.find_first_of("/?#", auth_start);
  if (auth_end == std::string_view::npos) auth_end = text.size();
  std::string_view authority = text.substr(auth_start, auth_end - auth_start);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos && at != 0) {
    std::string_view ui = authority.substr(0, at);
    size_t colon = std::string_view::npos;
    // A colon inside a reference is not the separator: in "${env:USER}:${PASS}@host" the split
    // falls after the first closing brace.
    bool in_ref = false;
    for (size_t i = 0; i < ui.size(); ++i) {
      if (!in_ref && ui[i] == '$' && i + 1 < ui.size() && ui[i + 1] == '{') {
        in_ref = true;
        ++i;
        continue;
      }
      if (in_ref && ui[i] == '}') {
        in_ref = false;
        continue;
      }
      if (!in_ref && ui[i] == ':') {
        colon = i;
        break;
      }
    }
    if (colon != std::string_view::npos) {
      std::string_view user = ui.substr(0, colon), pass = ui.substr(colon + 1);
      if (!user.empty() && !IsBareReference(user)) return true;
      if (!pass.empty() && !IsBareReference(pass)) return true;
    } else if (!IsBareReference(ui)) {
      return true;
    }
  }
  if (auth_end >= text.size()) return false;
  size_t q = text.find('?', auth_end);
  size_t h = text.find('#', auth_end);
  // A "?" after "#" belongs to the fragment and starts no query.
  if (q == std::string_view::npos || (h != std::string_view::npos && h < q)) return false;
  std::string_view query = text.substr(q + 1, h == std::string_view::npos ? std::string_view::npos : h - q - 1);
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string_view param = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      std::string_view value = param.substr(eq + 1);
      // The name is decoded first so that escapes cannot hide it: "%61uth=x" is read as auth and
      // reported. Empty values and references are passed over.
      if (!value.empty() && !IsBareReference(value) && IsSecretLikeName(PercentDecode(param.substr(0, eq))))
        return true;
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return false;
}

WordJudgement JudgeWords(const std::vector<std::string>& words) {
  WordJudgement j;
  j.judged.assign(words.size(), false);
  // Holds indexes of words that a later reference may belong to. The command at index 0 is the
  // floor; it is neither judged nor popped.
  std::vector<size_t> stack{0};
  auto ref_value = [](std::string_view v) { return IsBareReference(StripAuthScheme(v)) || IsHeaderReference(v); };
  for (size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    std::string_view candidate;
    bool have = false;
    size_t eq = w.find('=');
    if (IsUrlWord(w)) {
      candidate = w;
      have = true;
    } else if (eq != std::string_view::npos && IsPlainNamePrefix(w.substr(0, eq)) && IsUrlWord(w.substr(eq + 1))) {
      candidate = w.substr(eq + 1);
      have = true;
    }
    if (have) {
      if (UrlCarriesSecret(candidate) || UploadHasKnownTokenShape(candidate)) j.secret = true;
      j.judged[i] = true;
      // A URL goes on the stack as well, so that a reference after it is not paired with an option
      // standing before the URL.
      stack.push_back(i);
      continue;
    }
    if (ref_value(w)) {
      j.judged[i] = true;
      // In "--token ${T} serve" the option is settled together with its value. If it stayed, the
      // remaining text would read "--token serve" and serve could be taken for the token. In "--a
      // --b ${X} ${Y}", X settles --b and Y then settles --a.
      if (stack.size() > 1) {
        std::string_view top = words[stack.back()];
        if (!top.empty() && top[0] == '-' && top.find('=') == std::string_view::npos) {
          j.judged[stack.back()] = true;
          stack.pop_back();
        }
      }
      continue;
    }
    if (eq != std::string_view::npos && IsPlainNamePrefix(w.substr(0, eq)) && ref_value(w.substr(eq + 1))) {
      j.judged[i] = true;
      continue;
    }
    stack.push_back(i);
  }
  return j;
}

bool ArgvCarriesSecret(std::string_view command, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.emplace_back(command);
  words.insert(words.end(), args.begin(), args.end());
  WordJudgement j = JudgeWords(words);
  if (j.secret) return true;
  std::string joined;
  bool first = true;
  for (size_t i = 0; i < words.size(); ++i) {
    if (j.judged[i]) continue;
    if (!first) joined.push_back(' ');
    joined += words[i];
    first = false;
  }
  // The redactor serves as a detector here: a changed text means it found something, and the
  // redacted copy is discarded.
  return UploadRedactArgv(joined) != joined;
}

// Offsets cover the raw word including quotes, while text has them removed: in a "b c" the second
// word spans 2 to 7 and its text is b c. An unclosed quote runs to the end of the line.
std::vector<ShellWord> SplitShellWords(std::string_view line) {
  std::vector<ShellWord> out;
  size_t i = 0, n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (i < n) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    ShellWord w;
    w.start = i;
    char quote = 0;
    while (i < n) {
      char c = line[i];
      if (quote) {
        if (c == quote) {
          quote = 0;
          ++i;
        } else if (c == '\\' && quote == '"' && i + 1 < n) {
          w.text.push_back(line[i + 1]);
          i += 2;
        } else {
          w.text.push_back(c);
          ++i;
        }
        continue;
      }
      if (blank(c)) break;
      if (c == '\'' || c == '"') {
        quote = c;
        ++i;
      } else if (c == '\\' && i + 1 < n) {
        w.text.push_back(line[i + 1]);
        i += 2;
      } else {
        w.text.push_back(c);
        ++i;
      }
    }
    w.end = i;
    out.push_back(std::move(w));
  }
  return out;
}

bool HelperCarriesSecret(std::string_view line) {
  std::vector<ShellWord> sw = SplitShellWords(line);
  std::vector<std::string> words;
  for (const auto& w : sw) words.push_back(w.text);
  if (words.empty()) return false;
  WordJudgement j = JudgeWords(words);
  if (j.secret) return true;
  std::string copy;
  size_t pos = 0;
  for (size_t i = 0; i < sw.size(); ++i) {
    if (!j.judged[i]) continue;
    // Cuts judged words out by their raw offsets, so the redactor sees the rest with its original
    // quoting and spacing.
    copy.append(line.substr(pos, sw[i].start - pos));
    pos = sw[i].end;
  }
  copy.append(line.substr(pos));
  return UploadRedactArgv(copy) != copy;
}

}  // namespace vantorell::aitools
