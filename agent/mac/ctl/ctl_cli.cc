/*
 * Turns a command line into one request to the daemon over its Unix socket and prints the reply,
 * with an exit code of 0 or 1. Parse fills the shared Options; Execute then checks that they go
 * together, has BuildRequest make the request text, adds any authorisation reference and hands the
 * line to Exchange. Replies go to standard output, failure replies and messages to standard error.
 * Order matters in Execute: the request is built before a password is asked for, and a right
 * obtained for the run is released only after the exchange.
 */
#include "ctl/ctl_cli.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "ctl/ctl_auth.h"
#include "ctl/ctl_payloads.h"
#include "ctl/ctl_transport.h"
#include "shared/protocol/ctl_verb_table.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::ctl_main {

namespace {

using protocol::CtlVerb;
using protocol::CtlVerbInfo;

struct UsageEntry {
  std::string command;
  std::vector<std::string> texts;
  bool blank_after = false;
};

// A verb's usage entry from its help in the verb table: one text per line; a
// trailing line break asks for a blank line after the entry.
UsageEntry VerbUsageEntry(const CtlVerbInfo& verb) {
  UsageEntry entry{protocol::CliWord(verb), {}, false};
  std::string_view help = verb.cli_help;
  // Help of "a\nb\n" gives the texts "a" and "b" and sets blank_after, because nothing is left
  // after the second break. "a\nb" gives the same texts without the blank line: the last search
  // finds no break and the loop stops there.
  while (!help.empty()) {
    size_t end = help.find('\n');
    entry.texts.emplace_back(help.substr(0, end));
    if (end == std::string_view::npos) break;
    help.remove_prefix(end + 1);
    if (help.empty()) entry.blank_after = true;
  }
  return entry;
}

const std::vector<UsageEntry>& UsageEntries() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<UsageEntry> entries = [] {
    std::vector<UsageEntry> out;
    // The daemon's verbs this tool offers, in their usage order, then a blank line.
    for (int position = 1;; ++position) {
      const CtlVerbInfo* found = nullptr;
      for (const CtlVerbInfo& verb : protocol::kCtlVerbs) {
        if (verb.cli_position == position) found = &verb;
      }
      // The first position no verb holds ends the list, so positions must run from 1 without a
      // gap: with 1, 2 and 4 taken, the verb at 4 would not be listed. If two verbs share a
      // position, the later one in the table is shown.
      if (found == nullptr) break;
      out.push_back(VerbUsageEntry(*found));
    }
    if (!out.empty()) out.back().blank_after = true;
    // Added by hand because this command is carried out by the tool itself and is no verb of the
    // daemon, which is also why parsing and execution compare it by name.
    out.push_back({"authorize",
                   {"Obtain the policy-write right (asks for your password) and", "print its auth_ref for --auth-ref"},
                   true});
    return out;
  }();
  return entries;
}

void Message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Message(const char* fmt, ...) {
  std::string line = "vantorell-ctl: ";
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  // Cuts the text at 4095 characters; the line break is added afterwards, so even a shortened
  // message ends its line.
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  line += buf;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A number a flag takes, read whole, or the line saying why it is refused.
template <typename Int>
bool WholeFlag(std::string_view flag, const char* value, long long lo, long long hi, Int& out) {
  long long n = 0;
  if (!ReadWholeNumber(value, lo, hi, n)) {
    // The flag is a string_view and need not end in a null byte, so its length is passed along.
    // `out` keeps its old value on refusal.
    Message("%.*s takes a whole number%s, not \"%s\"", static_cast<int>(flag.size()), flag.data(),
            lo == 0 ? " of 0 or more" : "", value);
    return false;
  }
  // Callers must pass bounds that fit Int, since the cast itself checks nothing.
  out = static_cast<Int>(n);
  return true;
}

void WriteFd(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A short write moves on by what was taken: if 4 of 10 bytes went out, the next call offers
    // the remaining 6.
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// Where a gated write's authorisation reference may come from besides the
// command line, which every process on the machine can read.
constexpr char kAuthRefEnv[] = "VANTORELL_AUTH_REF";

// What the command line said, filled by Parse and read by Execute. `auth_ref` is also written
// later, when the reference comes from the password exchange, standard input or the environment.
struct Options {
  std::string socket_path;
  bool has_command = false;  // an empty word is a command too (an unknown one)
  std::string command;
  GetEventsArgs events;
  SetLocalPolicyArgs policy;
  SetBreakGlassArgs glass;
  // Optional, so that a missing --days can be told from --days 0.
  std::optional<int32_t> retention_days;
  std::string auth_ref;
  // Kept apart from the text because an empty --auth-ref value still counts as given and keeps the
  // environment from being consulted.
  bool auth_ref_flag = false;
  bool auth_ref_stdin = false;
  bool authorize = false;
  bool password_stdin = false;
  std::string authority_socket;
};

// One run of the tool: constructed from the arguments, then Run once. The steps share `options_`,
// and those that can end the run hand back an exit code after printing their own message.
class Cli {
 public:
  Cli(int argc, char** argv) : argc_(argc), argv_(argv) {
    // The argument list may be empty or start with a null pointer, so the usage text needs a
    // fallback name.
    program_ = argc > 0 && argv[0] != nullptr ? argv[0] : "orvanectl";
    options_.socket_path = DefaultSocketPath();
  }

  int Run() {
    // No arguments is an error with code 1, whereas asking for --help prints the same text and
    // ends with 0.
    if (argc_ <= 1) return Usage(1);
    if (std::optional<int> done = Parse()) return *done;
    if (!options_.has_command) return Usage(1);
    return Execute();
  }

 private:
  int Usage(int code) {
    std::string text = UsageText(program_, DefaultSocketPath());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return code;
  }

  // nullopt: go on; a value: the run ends with that exit code.
  std::optional<int> Parse() {
    // The general options are tested first and so work before or after the command word. Values
    // are skipped by moving `i`, so they are not taken for options: for an event query, "--search
    // --help" searches for the text "--help" instead of printing the usage.
    for (int i = 1; i < argc_; ++i) {
      std::string_view arg = argv_[i];
      bool has_next = i + 1 < argc_;
      if (arg == "--help" || arg == "-h") return Usage(0);
      if (arg == "--socket") {
        if (!has_next) {
          Message("--socket requires a PATH argument");
          return 1;
        }
        // A repeated option overwrites the earlier value, so the last one wins.
        options_.socket_path = argv_[++i];
        continue;
      }
      if (arg == "--auth-ref" || arg == "--authority-socket") {
        if (!has_next) {
          Message("%s requires a value", argv_[i]);
          return 1;
        }
        if (arg == "--auth-ref") options_.auth_ref_flag = true;
        (arg == "--auth-ref" ? options_.auth_ref : options_.authority_socket) = argv_[++i];
        continue;
      }
      if (arg == "--auth-ref-stdin") {
        options_.auth_ref_stdin = true;
        continue;
      }
      if (arg == "--authorize") {
        options_.authorize = true;
        continue;
      }
      if (arg == "--password-stdin") {
        options_.password_stdin = true;
        continue;
      }
      // The first word that is not an option or its value becomes the command; whatever follows is
      // judged by that command's rules.
      if (!options_.has_command) {
        if (!arg.empty() && arg[0] == '-') {
          Message("unknown option: %s", argv_[i]);
          return Usage(1);
        }
        options_.has_command = true;
        options_.command = argv_[i];
        continue;
      }
      if (std::optional<int> done = ParseCommandArgument(i)) return done;
    }
    return std::nullopt;
  }

  // Handles one flag after the command word, moving `i` onto the flag's value when it takes one.
  // The checks run from general to specific, so that the message names the first thing wrong: an
  // unknown command, then a stray word, then an option on a command that takes none.
  std::optional<int> ParseCommandArgument(int& i) {
    std::string_view arg = argv_[i];
    const bool is_flag = !arg.empty() && arg[0] == '-';
    const std::string& cmd = options_.command;
    const CtlVerbInfo* verb = protocol::FindCliVerb(cmd);
    const bool takes_flags = verb != nullptr && verb->request == protocol::CtlRequestForm::kArguments;
    // What follows a word that names no command is no argument of anything.
    if (!takes_flags && cmd != "authorize" && verb == nullptr) {
      Message("unknown command: %s", cmd.c_str());
      return Usage(1);
    }
    if (!is_flag) {
      Message("unexpected argument: %s", argv_[i]);
      return Usage(1);
    }
    if (!takes_flags) {
      Message("unknown option: %s", argv_[i]);
      return Usage(1);
    }
    // `takes_flags` holds from here on, which implies that `verb` is set. --disable is the one
    // flag without a value, so it must be matched before a value is demanded.
    if (verb->verb == CtlVerb::set_break_glass && arg == "--disable") {
      options_.glass.disable = true;
      return std::nullopt;
    }
    if (i + 1 >= argc_) {
      Message("%s requires a value", argv_[i]);
      return 1;
    }
    // From here `i` stands on the value, which is why the messages below name the flag as argv_[i
    // - 1].
    const char* value = argv_[++i];
    if (verb->verb == CtlVerb::get_events) {
      GetEventsArgs& e = options_.events;
      if (arg == "--event-type") {
        e.event_type = value;
      } else if (arg == "--action") {
        e.action = value;
      } else if (arg == "--since") {
        e.since = value;
      } else if (arg == "--source") {
        e.source_prefix = value;
      } else if (arg == "--search") {
        e.search = value;
      } else if (arg == "--limit") {
        if (!WholeFlag(arg, value, INT32_MIN, INT32_MAX, e.limit)) return 1;
      } else if (arg == "--offset") {
        if (!WholeFlag(arg, value, INT32_MIN, INT32_MAX, e.offset)) return 1;
      } else if (arg == "--after-id") {
        // The full range is accepted first and the sign checked after, so that a negative id gets
        // its own message. 0 is allowed here, while --before-id starts at 1.
        if (!WholeFlag(arg, value, INT64_MIN, INT64_MAX, e.after_id)) return 1;
        if (e.after_id < 0) {
          Message("--after-id must be >= 0");
          return Usage(1);
        }
      } else if (arg == "--before-id") {
        if (!WholeFlag(arg, value, INT64_MIN, INT64_MAX, e.before_id)) return 1;
        if (e.before_id < 1) {
          Message("--before-id must be >= 1");
          return Usage(1);
        }
      } else {
        Message("unknown %s flag: %s", cmd.c_str(), argv_[i - 1]);
        return Usage(1);
      }
    } else if (verb->verb == CtlVerb::set_break_glass) {
      if (arg == "--justification") {
        options_.glass.justification = value;
      } else if (arg == "--ttl-seconds") {
        if (!WholeFlag(arg, value, INT32_MIN, INT32_MAX, options_.glass.ttl_seconds)) return 1;
      } else {
        Message("unknown %s flag: %s", cmd.c_str(), argv_[i - 1]);
        return Usage(1);
      }
    } else if (verb->verb == CtlVerb::set_event_retention && arg == "--days") {
      long long days = 0;
      if (!ReadWholeNumber(value, INT32_MIN, INT32_MAX, days)) {
        Message("--days takes a whole number of days, not \"%s\"", value);
        return 1;
      }
      options_.retention_days = static_cast<int32_t>(days);
    } else if (verb->verb == CtlVerb::set_local_policy) {
      if (arg == "--file") {
        options_.policy.file_path = value;
      } else if (arg == "--expected-version") {
        // The lower bound of 0 also makes a refusal say "of 0 or more".
        if (!WholeFlag(arg, value, 0, INT32_MAX, options_.policy.expected_version)) return 1;
      } else {
        Message("unknown %s flag: %s", cmd.c_str(), argv_[i - 1]);
        return Usage(1);
      }
    } else {
      Message("unknown %s flag: %s", cmd.c_str(), argv_[i - 1]);
      return Usage(1);
    }
    return std::nullopt;
  }

  // The command word names this verb.
  bool CommandIs(CtlVerb verb) const {
    // Unknown words and "authorize" are not in the verb table, so they match no verb.
    const CtlVerbInfo* named = protocol::FindCliVerb(options_.command);
    return named != nullptr && named->verb == verb;
  }

  // The request text, or nullopt after printing the error.
  std::optional<std::string> BuildRequest(int& exit_code) {
    // Commands with arguments get their own builders, the others a fixed payload. `exit_code` is
    // meaningful only when nullopt comes back.
    const std::string& cmd = options_.command;
    std::string error;
    if (CommandIs(CtlVerb::get_events)) return build_get_events_payload(options_.events);
    if (CommandIs(CtlVerb::set_break_glass)) {
      std::string request = build_set_break_glass_payload(options_.glass, error);
      // The builder reports failure as an empty string with the reason in `error`, so the string
      // has to be tested before it is used.
      if (request.empty()) {
        Message("%s", error.c_str());
        exit_code = 1;
        return std::nullopt;
      }
      return request;
    }
    if (CommandIs(CtlVerb::set_event_retention)) {
      // Parse accepts the command without its flags, so a required one can only be missed here,
      // once all arguments have been seen.
      if (!options_.retention_days) {
        Message("%s requires --days N", cmd.c_str());
        exit_code = 1;
        return std::nullopt;
      }
      return build_set_event_retention_payload(*options_.retention_days);
    }
    if (CommandIs(CtlVerb::set_local_policy)) {
      if (options_.policy.file_path.empty()) {
        Message("%s requires --file PATH", cmd.c_str());
        exit_code = 1;
        return std::nullopt;
      }
      std::string content;
      if (!ReadPolicyText(options_.policy.file_path, content)) {
        Message("cannot open file: %s", options_.policy.file_path.c_str());
        exit_code = 1;
        return std::nullopt;
      }
      std::string request =
          build_set_local_policy_payload_from_content(content, options_.policy.expected_version, error);
      if (request.empty()) {
        Message("%s", error.c_str());
        exit_code = 1;
        return std::nullopt;
      }
      return request;
    }
    std::optional<std::string> fixed = find_payload(cmd.c_str());
    // An unknown word with nothing after it is caught here, because ParseCommandArgument runs only
    // for the words that follow a command.
    if (!fixed) {
      Message("unknown command: %s", cmd.c_str());
      exit_code = Usage(1);
      return std::nullopt;
    }
    return fixed;
  }

  static bool ReadPolicyText(const std::string& path, std::string& out) {
    // "-" reads standard input to its end, leaving nothing for a password or reference; Execute
    // refuses those combinations before getting here.
    if (path == "-") {
      out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
      return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    out = buf.str();
    return true;
  }

  vantorell::mac::AuthorityClient MakeAuthority() const {
    // Each call makes a new client, but for the same socket, so a right is released at the
    // authority that granted it.
    return options_.authority_socket.empty() ? vantorell::mac::AuthorityClient()
                                             : vantorell::mac::AuthorityClient(options_.authority_socket);
  }

  // Obtains the right interactively; false after printing the error.
  bool Authorize(std::string& auth_ref, vantorell::mac::ExternalForm& form) {
    std::string password;
    std::string error;
    if (!ReadPassword(options_.password_stdin, "Password: ", password, error)) {
      Message("%s", error.c_str());
      return false;
    }
    vantorell::mac::AuthorityClient authority = MakeAuthority();
    bool ok = ObtainPolicyWriteRef(authority, password, auth_ref, form, error);
    // Overwritten before the result is looked at, so it happens on refusal as well as on success.
    std::fill(password.begin(), password.end(), '\0');
    if (!ok) Message("%s", error.c_str());
    return ok;
  }

  int Execute() {
    const std::string& cmd = options_.command;
    // Handled before the option checks and without contacting the daemon. Only the reference goes
    // to standard output, so a shell can capture it, and the right is not released because the
    // reference is meant for a later command.
    if (cmd == "authorize") {
      std::string auth_ref;
      vantorell::mac::ExternalForm form{};
      if (!Authorize(auth_ref, form)) return 1;
      auth_ref += '\n';
      WriteFd(STDOUT_FILENO, auth_ref.data(), auth_ref.size());
      return 0;
    }
    const bool ref_given = !options_.auth_ref.empty() || options_.auth_ref_stdin;
    const bool wants_auth = options_.authorize || ref_given;
    const CtlVerbInfo* verb = protocol::FindCliVerb(cmd);
    const bool known = verb != nullptr;
    // An unknown command is let through, so that BuildRequest reports the command and not the
    // option.
    if (wants_auth && !CommandTakesAuthRef(cmd) && known) {
      Message("--auth-ref and --authorize apply only to set-local-policy, set-break-glass, set-event-retention "
              "and reload");
      return 1;
    }
    if (options_.auth_ref_flag && options_.auth_ref_stdin) {
      Message("use either --auth-ref or --auth-ref-stdin");
      return 1;
    }
    if (options_.authorize && ref_given) {
      Message("use either --auth-ref or --authorize");
      return 1;
    }
    // Both would read the same standard input. Without --authorize no password is read, so there
    // is no clash.
    if (options_.authorize && options_.password_stdin && options_.policy.file_path == "-") {
      Message("--password-stdin cannot be combined with --file -");
      return 1;
    }
    if (options_.auth_ref_stdin && options_.policy.file_path == "-") {
      Message("--auth-ref-stdin cannot be combined with --file -");
      return 1;
    }
    int exit_code = 1;
    // Built before any authorisation, so a missing flag or an unreadable policy file ends the run
    // without a password prompt or a right left to release.
    std::optional<std::string> request = BuildRequest(exit_code);
    if (!request) return exit_code;

    vantorell::mac::ExternalForm form{};
    bool obtained = false;
    if (options_.authorize) {
      // The reference lands in the same field as a given one, so a single step below adds it to
      // the request. `form` is kept for the release at the end.
      if (!Authorize(options_.auth_ref, form)) return 1;
      obtained = true;
    } else if (options_.auth_ref_stdin) {
      std::string error;
      if (!ReadAuthRef(options_.auth_ref, error)) {
        Message("%s", error.c_str());
        return 1;
      }
    } else if (!options_.auth_ref_flag && CommandTakesAuthRef(cmd)) {
      // The environment is the fallback: an explicit option always wins, and
      // commands that take no reference never look at it.
      const char* from_env = std::getenv(kAuthRefEnv);
      // An unset variable leaves the reference empty, and the request then goes out without one.
      if (from_env != nullptr) options_.auth_ref = from_env;
    }
    if (!options_.auth_ref.empty()) *request = AppendAuthRef(*request, options_.auth_ref);
    // The network state is read whole, up to its own limit.
    const size_t reply_limit = verb != nullptr && verb->verb == protocol::CtlVerb::get_network_state
                                   ? orvane::protocol::kMaxNetworkStateBytes
                                   : kReplyLimit;
    int rc = Exchange(*request + "\n", verb != nullptr && verb->call == protocol::CtlCall::kStream, reply_limit);
    // Runs whether or not the exchange succeeded, and not earlier, since the daemon is handed the
    // reference in that exchange.
    if (obtained) MakeAuthority().Free(form);
    return rc;
  }

  int Exchange(const std::string& line, bool streaming, size_t reply_limit) {
    const char* stage = "connect";
    int fd = ConnectUnixSocket(options_.socket_path, &stage);
    if (fd < 0) {
      // Saved at once, because later calls may change errno before it is printed. `stage` tells
      // which step of connecting failed.
      int err = errno;
      if (std::strcmp(stage, "socket") == 0) {
        Message("socket(): %s", std::strerror(err));
      } else if (std::strcmp(stage, "setsockopt") == 0) {
        Message("setsockopt(SO_NOSIGPIPE): %s", std::strerror(err));
      } else {
        Message("connect(%s): %s", options_.socket_path.c_str(), std::strerror(err));
      }
      return 1;
    }
    int send_err = 0;
    int sent = SendRequest(fd, line, send_err);
    // Of the send results, 0 means the whole request went out and 2 ends the run. With 1 the
    // connection closed early, but the daemon may already have answered, so the reply is still
    // read.
    if (sent == 2) {
      Message("write(): %s", std::strerror(send_err));
      ::close(fd);
      return 1;
    }
    // A stream is copied as it arrives and is not bound by `reply_limit`; after a partial send the
    // connection is read as a single reply instead.
    if (streaming && sent == 0) {
      int rc = Stream(fd);
      ::close(fd);
      return rc;
    }
    // Closing the sending side tells the daemon that the request is complete while leaving the
    // reply readable.
    if (sent == 0) ::shutdown(fd, SHUT_WR);
    std::string reply;
    int read_err = 0;
    int got = RecvResponse(fd, reply, reply_limit, read_err);
    ::close(fd);
    if (got == 1) {
      Message("response too large (over %zu bytes)", reply_limit);
      return 1;
    }
    // Tested before the plain read error, so that a request cut short is reported with the write's
    // error. If a reply did arrive, it is treated like any other.
    if (sent == 1 && (got != 0 || reply.empty())) {
      Message("daemon closed the connection before reading the whole request (write(): %s)",
              std::strerror(send_err));
      return 1;
    }
    if (got == 2) {
      Message("read(): %s", std::strerror(read_err));
      return 1;
    }
    if (reply.empty()) {
      Message("empty response from daemon");
      return 1;
    }
    if (reply.back() != '\n') reply += '\n';
    // A failure reply is still printed in full, but on standard error and with exit code 1, so
    // scripts can rely on either sign.
    if (IsFailureReply(reply)) {
      std::fflush(stderr);
      WriteFd(STDERR_FILENO, reply.data(), reply.size());
      return 1;
    }
    WriteFd(STDOUT_FILENO, reply.data(), reply.size());
    return 0;
  }

  // Copies the daemon's lines to standard output until it ends the stream.
  static int Stream(int fd) {
    char buf[kChunkSize];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n < 0) {
        if (errno == EINTR) continue;
        Message("read(): %s", std::strerror(errno));
        return 1;
      }
      // End of input is the normal end of a stream and counts as success; only a read error gives
      // 1.
      if (n == 0) return 0;
      WriteFd(STDOUT_FILENO, buf, static_cast<size_t>(n));
    }
  }

  int argc_;
  // Borrowed, like `program_` when it comes from here: the argument array must outlive the Cli
  // object.
  char** argv_;
  const char* program_;
  Options options_;
};

}  // namespace

std::string UsageText(const char* program, const std::string& default_socket) {
  std::string out = "Usage: ";
  out += program;
  out += " [--socket PATH] <command> [command-options]\n\nCommands:\n";
  for (const UsageEntry& entry : UsageEntries()) {
    char head[64];
    // Two spaces and a field of 23 put the help text at column 25, which the continuation lines
    // match with 25 spaces: "authorize" has 9 letters and gets 14 spaces of padding. A longer
    // command pushes its first line to the right.
    std::snprintf(head, sizeof(head), "  %-23s", entry.command.c_str());
    out += head;
    for (size_t i = 0; i < entry.texts.size(); ++i) {
      if (i > 0) out += std::string(25, ' ');
      out += entry.texts[i];
      out += '\n';
    }
    if (entry.blank_after) out += '\n';
  }
  out += "Options:\n";
  out += "  --socket PATH    Unix socket path (default: " + default_socket + ")\n";
  out += "  --help, -h       Show this help\n";
  out += "  --auth-ref REF   Authorisation for set-local-policy, set-break-glass,\n";
  out += "                   set-event-retention (shorter), reload\n";
  out += "                   (other processes can read it; the two forms below are safer)\n";
  out += "  --auth-ref-stdin Read that authorisation from standard input (one line)\n";
  out += "  " + std::string(kAuthRefEnv) + "=REF  The same from the environment, used when\n";
  out += "                   neither option is given\n";
  out += "  --authorize      Obtain the authorisation first (asks for your password)\n";
  out += "  --password-stdin Read that password from standard input\n";
  out += "  --authority-socket PATH  Authorization authority socket\n";
  return out;
}

int RunCtl(int argc, char** argv) { return Cli(argc, argv).Run(); }

}  // namespace vantorell::ctl_main
