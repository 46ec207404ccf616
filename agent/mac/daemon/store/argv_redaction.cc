// Six passes over each argument: URL user information, vendor tokens, query
// parameters, quoted JSON keys, bearer credentials, then the words of the
// argument as a small command line (options, assignments, headers).
#include "daemon/store/argv_redaction.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vantorell {

namespace {

// What RedactToken tells RedactLine about the word that follows. kMaskSecret masks it unless it
// starts with "--", kMaskAuthorization masks it and carries on past a scheme name, and
// kMaskUserPassword masks it only when it holds a colon and does not start with a dash.
enum MaskNext : int { kMaskNone = 0, kMaskSecret = 1, kMaskAuthorization = 2, kMaskUserPassword = 3 };

// These tests are ASCII only and do not depend on the locale. They take unsigned char so that
// bytes from 0x80 up compare as large values and fall in no class.
bool IsAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
char Lower(char c) { return IsUpper(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsNameChar(unsigned char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_'; }
bool IsB64Url(unsigned char c) { return IsAlnum(c) || c == '-' || c == '_'; }
int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Ends a value in the URL, query and bearer passes.
bool IsValueEnd(unsigned char c, std::string_view extra) {
  // Quotes end a value so that the closing quote around a URL or header survives the masking.
  // `extra` adds the marks that matter to one pass, such as "#&" for a query value.
  return c == 0x01 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'' ||
         extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Splits the name into lower-case words at '-', '.', '_' and at a step from lower to upper case,
// then compares whole words. "accessToken" gives access and token, so it is secret; "path" is one
// word and does not match "pat". "APIKey" has no lower-to-upper step, so it stays "apikey", which
// is in the list.
bool IsSecretName(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kWords = {
      "token", "secret",        "password", "passwd", "passphrase", "apikey", "credential", "credentials",
      "authorization", "cookie", "bearer",  "pat",    "sig",        "signature", "extraheader"};
  std::vector<std::string> words;
  std::string current;
  unsigned char prev = 0;
  for (unsigned char c : name) {
    if (c == '-' || c == '.' || c == '_') {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      prev = c;
      continue;
    }
    if (IsUpper(c) && IsLower(prev) && !current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
    current.push_back(Lower(static_cast<char>(c)));
    prev = c;
  }
  if (!current.empty()) words.push_back(std::move(current));
  if (words.empty()) return false;
  for (const auto& w : words)
    for (auto k : kWords)
      if (w == k) return true;
  // "key" counts only as the last word: "private_key" names a secret, "key_id" does not.
  return words.back() == "key";
}

// ---- pass 1: URL user information -------------------------------------

std::string RedactUrlUserInfo(std::string_view s) {
  std::string out;
  // `copied` is the end of the input already dealt with. Text is appended only at a hit, up to the
  // masked value, and the tail after the loop, so an argument without a hit comes out unchanged.
  // The query, quoted-key and bearer passes use the same scheme.
  size_t copied = 0;
  size_t pos = 0;
  while ((pos = s.find("://", pos)) != std::string_view::npos) {
    const size_t start = pos + 3;
    size_t end = start;
    while (end < s.size() && !IsValueEnd(static_cast<unsigned char>(s[end]), "#/?")) ++end;
    const std::string_view authority = s.substr(start, end - start);
    // The last at sign counts, because a password may hold one itself: in "://bob:p@ss@host"
    // everything up to the second is masked and "@host" stays. An empty user part, as in
    // "://@host", is left alone.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos && at >= 1) {
      out.append(s.substr(copied, start - copied));
      out.append(kRedacted);
      copied = start + at;  // the at sign and host stay
    }
    pos = end;
  }
  out.append(s.substr(copied));
  return out;
}

// ---- pass 2: known tokens -----------------------------------------------

struct TokenShape {
  std::string_view prefix;
  enum Body { kAlnum, kAlnumDashUnderscore, kUpperDigit } body;
  // Fewest body characters, not counting the prefix, for a match. It keeps short ordinary words
  // that happen to begin with a prefix from being masked.
  size_t min_body;
};

// No prefix here is the beginning of another, so at most one row can match at a position and the
// order of the rows does not matter. Prefixes are compared with case.
constexpr TokenShape kShapes[] = {
    {"ghp_", TokenShape::kAlnum, 20},
    {"gho_", TokenShape::kAlnum, 20},
    {"ghu_", TokenShape::kAlnum, 20},
    {"ghs_", TokenShape::kAlnum, 20},
    {"ghr_", TokenShape::kAlnum, 20},
    {"github_pat_", TokenShape::kAlnumDashUnderscore, 20},
    {"glpat-", TokenShape::kAlnumDashUnderscore, 16},
    {"sk-", TokenShape::kAlnumDashUnderscore, 20},
    {"xoxb-", TokenShape::kAlnumDashUnderscore, 10},
    {"xoxp-", TokenShape::kAlnumDashUnderscore, 10},
    {"xoxa-", TokenShape::kAlnumDashUnderscore, 10},
    {"xoxr-", TokenShape::kAlnumDashUnderscore, 10},
    {"xoxs-", TokenShape::kAlnumDashUnderscore, 10},
    {"AKIA", TokenShape::kUpperDigit, 16},
    {"ASIA", TokenShape::kUpperDigit, 16},
    {"AIza", TokenShape::kAlnumDashUnderscore, 35},
    {"npm_", TokenShape::kAlnum, 36},
};

bool BodyChar(TokenShape::Body body, unsigned char c) {
  switch (body) {
    case TokenShape::kAlnum: return IsAlnum(c);
    case TokenShape::kAlnumDashUnderscore: return IsB64Url(c);
    case TokenShape::kUpperDigit: return IsUpper(c) || IsDigit(c);
  }
  return false;
}

// Length of a vendor token at `i`, or 0.
size_t MatchVendorToken(std::string_view s, size_t i) {
  for (const auto& shape : kShapes) {
    // compare() shortens the range at the end of the text, so a prefix cut off there just differs.
    // `i` must not lie beyond the end, or it throws.
    if (s.compare(i, shape.prefix.size(), shape.prefix) != 0) continue;
    size_t j = i + shape.prefix.size();
    while (j < s.size() && BodyChar(shape.body, static_cast<unsigned char>(s[j]))) ++j;
    // The whole run of body characters is taken, not just the minimum. "AKIA" followed by 16
    // capitals or digits gives 20; followed by 15 it gives 0.
    if (j - (i + shape.prefix.size()) >= shape.min_body) return j - i;
  }
  return 0;
}

// Length of a JSON Web Token at `i`, or 0; `first_run_end` is set to the
// end of the first run when the candidate starts with the header mark.
size_t MatchJwt(std::string_view s, size_t i, size_t& first_run_end) {
  first_run_end = i;
  if (s.compare(i, 3, "eyJ") != 0) return 0;
  size_t j = i;
  // Three non-empty runs joined by dots are needed. The first two must be followed by a dot; the
  // third ends at the first byte outside the alphabet or at the end of the text.
  for (int run = 0; run < 3; ++run) {
    const size_t run_start = j;
    while (j < s.size() && IsB64Url(static_cast<unsigned char>(s[j]))) ++j;
    if (run == 0) first_run_end = j;
    if (j == run_start) return 0;
    if (run < 2) {
      if (j >= s.size() || s[j] != '.') return 0;
      ++j;
    }
  }
  // The 20 covers all three runs and both dots: "eyJab.cd.ef" has the right form but only 11
  // bytes, so it is no match.
  return j - i >= 20 ? j - i : 0;
}

std::string RedactKnownTokens(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool after_replacement = false;
  // Once a candidate fails, later starts inside its first run are not tried. They would reach the
  // same dot and the same following runs with fewer bytes, so they would fail too; skipping them
  // avoids rescanning a long run at every dash.
  size_t jwt_blocked_until = 0;
  for (size_t i = 0; i < s.size();) {
    // A token may start at the beginning, after a byte that is no letter or digit, or right behind
    // a masked token. So the "sk-" inside "task-" is not a start. The flag is needed for the last
    // case because s[i - 1] is then the end of the masked token, often a letter.
    const bool boundary = i == 0 || after_replacement || !IsAlnum(static_cast<unsigned char>(s[i - 1]));
    after_replacement = false;
    if (boundary) {
      size_t len = 0;
      if (i >= jwt_blocked_until) {
        size_t first_run_end = i;
        len = MatchJwt(s, i, first_run_end);
        if (len == 0 && first_run_end > i) jwt_blocked_until = first_run_end;
      }
      if (len == 0) len = MatchVendorToken(s, i);
      if (len > 0) {
        out.append(kRedacted);
        i += len;
        after_replacement = true;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

// ---- pass 3: query and fragment parameters ------------------------------

std::string RedactQueryParams(std::string_view s) {
  std::string out;
  size_t copied = 0;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c != '?' && c != '&' && c != '#') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < s.size() && (IsNameChar(static_cast<unsigned char>(s[j])) || s[j] == '%')) ++j;
    // There must be a name, an equals sign and at least one byte after it. Otherwise the scan
    // moves on by one byte, so that a later mark can still open a parameter.
    if (j == i + 1 || j >= s.size() || s[j] != '=' || j + 1 >= s.size()) {
      ++i;
      continue;
    }
    std::string name;
    for (size_t k = i + 1; k < j; ++k) {
      // The name is percent-decoded before it is judged: "%74oken" becomes "token", as 7 * 16 + 4
      // is 116, the letter t. An escape that is broken or runs past the name is kept as it stands.
      // Only the copy is decoded; the output keeps the original spelling.
      if (s[k] == '%' && k + 2 < j) {
        const int hi = HexValue(static_cast<unsigned char>(s[k + 1]));
        const int lo = HexValue(static_cast<unsigned char>(s[k + 2]));
        if (hi >= 0 && lo >= 0) {
          name.push_back(static_cast<char>(hi * 16 + lo));
          k += 2;
          continue;
        }
      }
      name.push_back(s[k]);
    }
    const size_t value_start = j + 1;
    size_t value_end = value_start;
    while (value_end < s.size() && !IsValueEnd(static_cast<unsigned char>(s[value_end]), "#&")) ++value_end;
    if (IsSecretName(name) && value_end > value_start) {
      out.append(s.substr(copied, value_start - copied));
      out.append(kRedacted);
      copied = value_end;
    }
    // Scanning resumes on the byte that ended the value, so an '&' or '#' there can open the next
    // parameter.
    i = value_end > i ? value_end : i + 1;
  }
  out.append(s.substr(copied));
  return out;
}

// ---- pass 4: quoted keys -------------------------------------------------

std::string RedactQuotedKeys(std::string_view s) {
  // Looks for a quoted key, a colon and a quoted value, with blanks allowed around the colon.
  // Backslashes before the quotes are accepted as well, so JSON that was itself escaped into a
  // string is covered.
  std::string out;
  size_t copied = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    const size_t key_start = j;
    while (j < s.size() && IsNameChar(static_cast<unsigned char>(s[j]))) ++j;
    const std::string_view key = s.substr(key_start, j - key_start);
    // A quote that opens no key may be the closing quote of something else, so only this one byte
    // is skipped and the next quote gets its own try.
    auto fail = [&] { ++i; };
    if (key.empty()) { fail(); continue; }
    while (j < s.size() && s[j] == '\\') ++j;
    if (j >= s.size() || s[j] != '"') { fail(); continue; }
    ++j;
    while (j < s.size() && IsSpace(static_cast<unsigned char>(s[j]))) ++j;
    if (j >= s.size() || s[j] != ':') { fail(); continue; }
    ++j;
    while (j < s.size() && IsSpace(static_cast<unsigned char>(s[j]))) ++j;
    // The number of backslashes before the opening quote tells how deeply the JSON is escaped; the
    // closing quote must carry the same number.
    size_t depth = 0;
    while (j < s.size() && s[j] == '\\') {
      ++depth;
      ++j;
    }
    if (j >= s.size() || s[j] != '"') { fail(); continue; }
    const size_t value_start = j + 1;
    if (!IsSecretName(key)) {
      ++i;
      continue;
    }
    size_t end = value_start;
    if (depth == 0) {
      while (end < s.size() && s[end] != '"' && s[end] != '\x01') {
        // A backslash takes the next byte with it, so an escaped quote does not end the value. A
        // value cut off before its closing quote is masked up to the end.
        if (s[end] == '\\' && end + 1 < s.size()) end += 2;
        else ++end;
      }
      if (end > s.size()) end = s.size();
    } else {
      size_t k = value_start;
      end = s.size();
      while (k < s.size()) {
        if (s[k] == '\x01') {
          end = k;
          break;
        }
        if (s[k] == '"') {
          size_t n = 0;
          while (n < k - value_start && s[k - 1 - n] == '\\') ++n;
          if (n == depth) {
            end = k - depth;
            break;
          }
        }
        ++k;
      }
    }
    if (end > value_start) {
      out.append(s.substr(copied, value_start - copied));
      out.append(kRedacted);
      copied = end;
    }
    i = end > value_start ? end : value_start;
  }
  out.append(s.substr(copied));
  return out;
}

// ---- pass 5: bearer credentials ------------------------------------------

std::string RedactBearer(std::string_view s) {
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i + 6 <= s.size();) {
    const bool boundary = i == 0 || !IsAlnum(static_cast<unsigned char>(s[i - 1]));
    bool word = boundary;
    // Matches the word in any case. The loop condition i + 6 <= s.size() keeps the index in range,
    // and the blank demanded below makes sure the word ends here.
    for (size_t k = 0; word && k < 6; ++k) word = Lower(s[i + k]) == "bearer"[k];
    if (!word) {
      ++i;
      continue;
    }
    size_t j = i + 6;
    const size_t ws_start = j;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    if (j == ws_start) {
      ++i;
      continue;
    }
    const size_t cred_start = j;
    while (j < s.size() && !IsValueEnd(static_cast<unsigned char>(s[j]), "")) ++j;
    // Shorter words after "bearer" are taken as ordinary text: in "bearer of news" the candidate
    // is "of", two bytes, and nothing is masked.
    if (j - cred_start >= 8) {
      out.append(s.substr(copied, cred_start - copied));
      out.append(kRedacted);
      copied = j;
    }
    i = j > i ? j : i + 1;
  }
  out.append(s.substr(copied));
  return out;
}

// ---- pass 6: words ---------------------------------------------------------

std::string RedactLine(std::string_view line, int depth);

// Quotes and commas are dropped before comparing, so a word such as "Basic with a stray opening
// quote is still recognised. A match only means that the credential itself is yet to come in the
// next word.
bool IsAuthSchemeWord(std::string_view word) {
  std::string w;
  for (char c : word)
    if (c != '"' && c != '\'' && c != ',') w.push_back(Lower(c));
  return w == "ntlm" || w == "basic" || w == "token" || w == "bearer" || w == "digest" || w == "negotiate";
}

// Judges one word and returns it masked or unchanged; `mask` says how the next word is to be
// treated. Outer quotes are taken off first, then the word is read as optional dashes or a slash,
// a name, and a delimiter with a value.
std::string RedactToken(std::string_view word, int depth, int& mask) {
  mask = kMaskNone;
  std::string_view inner = word;
  char quote = 0;
  bool closed = false;
  if (!inner.empty() && (inner[0] == '"' || inner[0] == '\'')) {
    quote = inner[0];
    inner.remove_prefix(1);
    if (!inner.empty() && inner.back() == quote) {
      inner.remove_suffix(1);
      closed = true;
    }
  }
  // Puts back the quotes taken off above. The closing one is added only if the word had it, so an
  // unclosed quote stays unclosed.
  auto wrap = [&](std::string text) {
    if (!quote) return text;
    std::string out(1, quote);
    out += text;
    if (closed) out.push_back(quote);
    return out;
  };

  size_t name_start = 0;
  bool option = false;
  bool dash_option = false;
  if (!inner.empty() && inner[0] == '-') {
    option = dash_option = true;
    while (name_start < inner.size() && inner[name_start] == '-') ++name_start;
  } else if (!inner.empty() && inner[0] == '/') {
    option = true;
    name_start = 1;
  }
  size_t name_end = name_start;
  while (name_end < inner.size() && IsNameChar(static_cast<unsigned char>(inner[name_end]))) ++name_end;
  const std::string_view name = inner.substr(name_start, name_end - name_start);
  const bool has_delim = name_end < inner.size();
  const char delim = has_delim ? inner[name_end] : 0;
  // Meaningful only when there is a delimiter; every use below tests `delim` first.
  const size_t after = name_end + 1;  // first byte after the delimiter

  // These options take a name with an optional password, so a colon decides: --user=bob:pw is
  // masked after the equals sign, while --user=bob stays readable. Without a delimiter the
  // decision is left to the next word.
  if (option && (name == "u" || name == "user" || name == "proxy-user")) {
    if (delim == '=' && after < inner.size() && inner.find(':', name_end) != std::string_view::npos)
      return wrap(std::string(inner.substr(0, after)) + std::string(kRedacted));
    if (!has_delim) mask = kMaskUserPassword;
  }

  if (!name.empty() && IsSecretName(name)) {
    if (!has_delim) {
      // A bare secret name masks the next word only when written as an option: "--password x"
      // does, the plain word "password" does not. An assignment such as TOKEN=abc is masked below
      // with or without dashes.
      if (option) mask = kMaskSecret;
    } else if (delim == '=' && after < inner.size()) {
      return wrap(std::string(inner.substr(0, after)) + std::string(kRedacted));
    } else if (delim == ':') {
      // Blanks after the colon occur when a whole header stands in quotes; they are kept and all
      // that follows is masked. With nothing after the colon, as in an unquoted "Authorization:",
      // the value is in the next words.
      size_t k = after;
      while (k < inner.size() && inner[k] == ' ') ++k;
      if (k < inner.size()) return wrap(std::string(inner.substr(0, k)) + std::string(kRedacted));
      mask = kMaskAuthorization;
    }
  }

  // The value of an option may be an assignment or header of its own: --env=API_TOKEN=abc becomes
  // --env=API_TOKEN= and the mark. A mask the inner word asks for is handed on to the next word.
  // The depth test bounds the recursion between this method and RedactLine.
  if (dash_option && delim == '=' && after < inner.size() && depth <= 1) {
    const std::string_view value = inner.substr(after);
    int nested = kMaskNone;
    const std::string redacted = RedactToken(value, depth + 1, nested);
    if (redacted != value) return wrap(std::string(inner.substr(0, after)) + redacted);
    if (nested != kMaskNone) mask = nested;
  }

  if (quote && depth <= 1) {
    bool has_space = false;
    for (char c : inner) has_space = has_space || IsSpace(static_cast<unsigned char>(c));
    // A quoted word with blanks is read as a command line of its own, so the pair after -u inside
    // "curl -u bob:pw" is found. What that inner line expects next ends with the quote.
    if (has_space) {
      const std::string redacted = RedactLine(inner, depth + 1);
      if (redacted != inner) return wrap(redacted);
    }
  }
  return std::string(word);
}

std::string RedactLine(std::string_view line, int depth) {
  std::string out;
  out.reserve(line.size());
  int state = kMaskNone;
  size_t i = 0;
  while (i < line.size()) {
    if (IsSpace(static_cast<unsigned char>(line[i]))) {
      out.push_back(line[i++]);
      continue;
    }
    const size_t start = i;
    char quote = 0;
    // Blanks inside quotes do not end the word, even when the quote opens in the middle, as in
    // --header="a b". An unclosed quote takes in the rest of the line.
    while (i < line.size()) {
      const char c = line[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (IsSpace(static_cast<unsigned char>(c))) {
        break;
      }
      ++i;
    }
    const std::string_view word = line.substr(start, i - start);
    // Stays true when the pending state did not use up the word; the word is then examined itself,
    // so an option following an option is still recognised.
    bool as_state0 = true;
    if (state == kMaskUserPassword) {
      state = kMaskNone;
      if (word[0] != '-' && word.find(':') != std::string_view::npos) {
        out.append(kRedacted);
        as_state0 = false;
      }
    } else if (state == kMaskSecret) {
      state = kMaskNone;
      // Only "--" marks a new option here. A word with a single dash is masked, since a secret may
      // begin with one.
      if (!(word.size() >= 2 && word[0] == '-' && word[1] == '-')) {
        out.append(kRedacted);
        as_state0 = false;
      }
    } else if (state == kMaskAuthorization) {
      if (word[0] == '-') {
        state = kMaskNone;
      } else {
        out.append(kRedacted);
        // For "Authorization: Basic abc" the state is set by the first word, "Basic" is masked and
        // keeps it, and "abc" is masked and clears it.
        state = IsAuthSchemeWord(word) ? kMaskAuthorization : kMaskNone;
        as_state0 = false;
      }
    }
    if (as_state0) {
      int mask = kMaskNone;
      out.append(RedactToken(word, depth, mask));
      state = mask;
    }
  }
  return out;
}

// Each pass reads the previous one's result through a view and returns a new string, so assigning
// it back to `s` is sound. The word pass comes last and is the one that carries state from word to
// word.
std::string RedactOneLineBody(std::string_view arg) {
  std::string s = RedactUrlUserInfo(arg);
  s = RedactKnownTokens(s);
  s = RedactQueryParams(s);
  s = RedactQuotedKeys(s);
  s = RedactBearer(s);
  return RedactLine(s, 0);
}

// The marker of a cut argument is taken off before the passes and put back after them. Left in
// place, it would be swallowed when the cut fell inside a masked value, and the reader could not
// see that the argument was shortened.
std::string RedactOneLine(std::string_view arg) {
  if (arg.size() >= 4 && arg.size() >= kArgvCutMarker.size() &&
      arg.substr(arg.size() - kArgvCutMarker.size()) == kArgvCutMarker) {
    std::string out = RedactOneLineBody(arg.substr(0, arg.size() - kArgvCutMarker.size()));
    out.append(kArgvCutMarker);
    return out;
  }
  return RedactOneLineBody(arg);
}

}  // namespace

// Splits the chain at 0x01, masks each piece by itself and puts the separators back. The number
// and order of pieces are kept, empty ones included: two separators give three pieces.
std::string RedactArgvForUpload(std::string_view chain) {
  std::string out;
  out.reserve(chain.size());
  size_t start = 0;
  for (;;) {
    const size_t sep = chain.find('\x01', start);
    const std::string_view piece =
        chain.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    out.append(RedactOneLine(piece));
    if (sep == std::string_view::npos) break;
    out.push_back('\x01');
    start = sep + 1;
  }
  return out;
}

bool IsSecretArgName(std::string_view name) { return IsSecretName(name); }

// Runs the token pass and compares, so a value has a known shape exactly when that pass would mask
// part of it. New rows in the table take effect in both places.
bool HasKnownTokenShape(std::string_view value) { return RedactKnownTokens(value) != value; }

}  // namespace vantorell
