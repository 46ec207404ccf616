/*
 * Turns audit entries into single JSON lines and back, and adds them to a log on disk. An append
 * makes the folder, encodes the entry and tries the existing log first; only when the open finds
 * no log does it create one through a temporary file and a hard link. Losing the race to create it
 * leads back to the append path. Failures travel up as text, so an empty string means the line was
 * written.
 */
#include "VantorellMenu/Authorization/BreakGlassAuditLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>

#include <cerrno>
#include <cstring>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/fsroot/root_path.h"
#include "shared/fs/append_line.h"
#include "shared/fs/make_directories.h"
#include "shared/fs/open_regular_file.h"
#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

std::string ErrnoText(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

// A bare "audit.log" gives ".", "/audit.log" gives "/" and "/a/b/audit.log" gives "/a/b".
std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// gmtime_r gives UTC, which makes the literal Z true: 0 becomes "1970-01-01T00:00:00Z". Those 20
// characters fit the 32-byte buffer; if a result did not fit, strftime would return 0 and the text
// would be empty.
std::string FormatTimestamp(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::optional<std::time_t> ParseTimestamp(std::string_view text) {
  QDateTime dt = QDateTime::fromString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                       Qt::ISODateWithMs);
  // Qt also accepts local times and offsets such as "+02:00", so the final Z is checked
  // separately. A fraction of a second is accepted but lost, since the entry holds whole seconds.
  if (!dt.isValid() || !text.ends_with('Z')) return std::nullopt;
  return static_cast<std::time_t>(dt.toSecsSinceEpoch());
}

// write() may take only part of the bytes, so the loop goes on from `done`, and an interrupted
// call is repeated. On false, errno is still that of the failed write, which CreateNew reports.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Appends to an existing log. -1 and errno ENOENT when there is none yet.
// Anything but a regular file at the name (a FIFO would hold the append
// until a reader came) is refused at once. A line the disk took only in
// part is cut back, so the next entry is never glued to it.
int AppendExisting(const std::string& path, const std::string& bytes, std::string& error) {
  std::string why;
  int fd = vantorell::fs::OpenRegularFile(path, O_RDWR | O_APPEND | O_NOFOLLOW, 0, &why);
  if (fd < 0) {
    // ENOENT leaves `error` empty. The caller takes -1 with an empty error as leave to create the
    // log, and -1 with a text as the end of the attempt.
    if (errno != ENOENT) error = "cannot open " + path + ": " + why;
    return -1;
  }
  if (!vantorell::fs::AppendLine(fd, bytes)) error = ErrnoText("cannot write", path, errno);
  ::close(fd);
  // 0 means that a log was there, even if the write failed; `error` then tells which. A failed
  // write therefore never leads on to creating a file.
  return 0;
}

// Creates the log holding `bytes`, never replacing one that appeared
// meanwhile: EEXIST from link() is returned as errno for the caller.
bool CreateNew(const std::string& path, const std::string& bytes, std::string& error, bool& raced) {
  // The temporary file lies beside the log because link() cannot cross file systems. mkostemp
  // fills in the X's in place, so `tmpl` holds the real name afterwards.
  std::string tmpl = ParentFolder(path) + "/.audit.log.XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("cannot create a temporary file in", ParentFolder(path), errno);
    return false;
  }
  // The first line is written and synced before the file gets its final name, so nobody finds an
  // empty or half-written log there.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // Saved at once, because close() may overwrite errno.
  int writeErr = errno;
  ::close(fd);
  if (!ok) {
    error = ErrnoText("cannot write", tmpl, writeErr);
    ::unlink(tmpl.c_str());
    return false;
  }
  // Unlike rename(), link() fails when the name is taken. On success both names lead to the same
  // file, and the unlink below removes only the temporary one.
  if (::link(tmpl.c_str(), path.c_str()) != 0) {
    int linkErr = errno;
    ::unlink(tmpl.c_str());
    if (linkErr == EEXIST) {
      raced = true;
      return false;
    }
    error = ErrnoText("cannot create", path, linkErr);
    return false;
  }
  ::unlink(tmpl.c_str());
  return true;
}

}  // namespace

std::string_view BreakGlassAuditActionName(BreakGlassAuditAction action) {
  return action == BreakGlassAuditAction::endNow ? "endNow" : "enable";
}

// Lengths are passed explicitly, so a NUL inside the justification does not cut it short. The
// writer escapes control characters, so a line break in the justification cannot split the entry
// over two lines.
std::string BreakGlassAuditEntry::encode() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("timestamp");
  std::string ts = FormatTimestamp(timestamp);
  w.String(ts.data(), static_cast<rapidjson::SizeType>(ts.size()));
  w.Key("action");
  std::string_view name = BreakGlassAuditActionName(action);
  w.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
  w.Key("justification");
  w.String(justification.data(), static_cast<rapidjson::SizeType>(justification.size()));
  w.Key("ttlSeconds");
  w.Int64(ttlSeconds);
  w.Key("succeeded");
  w.Bool(succeeded);
  w.EndObject();
  // The writer leaves '/' bare; it can only stand inside a string here, and
  // the log's readers expect it escaped.
  return vantorell::json::EscapeSolidus(std::string_view(buffer.GetString(), buffer.GetSize()));
}

std::optional<BreakGlassAuditEntry> BreakGlassAuditEntry::decode(std::string_view line) {
  rapidjson::Document doc;
  doc.Parse(line.data(), line.size());
  // Text after the closing brace counts as a parse error, so two entries glued together on one
  // line are refused.
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  // The pointer leads into `doc` and is valid only as long as it. Of a repeated key the first one
  // counts.
  auto member = [&](const char* key) -> const rapidjson::Value* {
    auto it = doc.FindMember(key);
    return it == doc.MemberEnd() ? nullptr : &it->value;
  };
  const auto* ts = member("timestamp");
  const auto* action = member("action");
  const auto* just = member("justification");
  const auto* ttl = member("ttlSeconds");
  const auto* ok = member("succeeded");
  // The types are strict: a ttlSeconds of 900 passes, while 900.0 or "900" makes the whole line
  // undecodable.
  if (!ts || !ts->IsString() || !action || !action->IsString() || !just || !just->IsString() || !ttl ||
      !ttl->IsInt64() || !ok || !ok->IsBool()) {
    return std::nullopt;
  }
  BreakGlassAuditEntry e;
  std::string_view a(action->GetString(), action->GetStringLength());
  if (a == "enable") {
    e.action = BreakGlassAuditAction::enable;
  } else if (a == "endNow") {
    e.action = BreakGlassAuditAction::endNow;
  } else {
    return std::nullopt;
  }
  auto when = ParseTimestamp(std::string_view(ts->GetString(), ts->GetStringLength()));
  if (!when) return std::nullopt;
  e.timestamp = *when;
  e.justification.assign(just->GetString(), just->GetStringLength());
  e.ttlSeconds = ttl->GetInt64();
  e.succeeded = ok->GetBool();
  return e;
}

std::string BreakGlassAuditLog::defaultPath() {
  return vantorell::mac::UserHomeFolder() + "/Library/Application Support/Orvane/audit.log";
}

std::string BreakGlassAuditLog::append(const BreakGlassAuditEntry& entry) const {
  std::string folder = ParentFolder(path_);
  std::string failed;
  if (!fs::MakeDirectories(folder, 0700, &failed)) return ErrnoText("cannot create", failed, errno);
  std::string bytes = entry.encode();
  bytes += '\n';
  // Two rounds: a log that appears between the failed open and the link is
  // appended to, never replaced.
  for (int round = 0; round < 2; ++round) {
    std::string error;
    // Returns `error` even when it is empty, since that is the success value of this method too.
    if (AppendExisting(path_, bytes, error) == 0) return error;
    if (!error.empty()) return error;
    bool raced = false;
    if (CreateNew(path_, bytes, error, raced)) return {};
    if (!raced) return error;
  }
  // Reached when in both rounds the log was missing at the open and present at the link, for
  // instance because something keeps removing and recreating it.
  return "cannot append to " + path_ + ": it keeps changing";
}

}  // namespace vantorell::menu
