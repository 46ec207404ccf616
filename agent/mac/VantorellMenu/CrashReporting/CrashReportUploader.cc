/*
 * Sweeps the crash-report folders and posts the reports that were not sent before. A sweep asks
 * the status fetcher for permission, loads the ledger of hashes, then reads, hashes, redacts and
 * uploads one report after another. A hash enters the ledger only after its upload returned
 * without throwing, so a failed report is tried again in the next sweep. Background sweeps queue
 * on a pool of one thread, and an atomic flag turns away a sweep that overlaps a running one.
 */
#include "VantorellMenu/CrashReporting/CrashReportUploader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QRunnable>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/VersionCompat.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "platform/fsroot/root_path.h"
#include "shared/fs/append_line.h"
#include "shared/fs/open_regular_file.h"

namespace vantorell::menu {
namespace fs = std::filesystem;
namespace {

std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// How reading one report ended.
enum class ReadOutcome { ok, notRegular, oversized, failed };

// Reads a report without following a symlink planted in its place and
// without reading more than one byte past the cap, whatever the file claims:
// a link or a device under a report's name must never feed the upload.
ReadOutcome readReport(const std::string& path, std::string* bytes, uint64_t* size) {
  struct stat st {};
  // A failed lstat does not settle the outcome: the size is set to 0 and the open below decides.
  if (::lstat(path.c_str(), &st) != 0) {
    *size = 0;
  } else {
    // lstat looks at the name itself, so a symlink is refused here even when it leads to a regular
    // file.
    if (!S_ISREG(st.st_mode)) return ReadOutcome::notRegular;
    *size = static_cast<uint64_t>(st.st_size);
    if (*size > CrashReportUploader::kSizeCap) return ReadOutcome::oversized;
  }
  // The file may have been swapped since the lstat. O_NOFOLLOW then fails with ELOOP on a symlink,
  // and O_NONBLOCK keeps the open from waiting for a writer on a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP ? ReadOutcome::notRegular : ReadOutcome::failed;
  struct stat opened {};
  // Checks the opened file rather than its name, so a later swap no longer matters.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return ReadOutcome::notRegular;
  }
  bytes->clear();
  // The extra byte tells a file of exactly the cap, which is accepted, from a longer one.
  const size_t limit = CrashReportUploader::kSizeCap + 1;
  // One byte more than the stated size leaves room for the read that finds the end: a 1000-byte
  // file gets 1001 bytes, filled by 1000, and the next read returns 0 without growing the buffer.
  bytes->resize(std::min<uint64_t>(limit, static_cast<uint64_t>(opened.st_size) + 1));
  size_t got = 0;
  while (got < limit) {
    // Only a file longer than fstat said gets here. A full buffer of 1001 bytes grows to 6098, and
    // growth stops at `limit`.
    if (got == bytes->size()) bytes->resize(std::min(limit, bytes->size() * 2 + 4096));
    ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadOutcome::failed;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes->resize(got);
  // Catches a file that grew past the cap after its size was taken. `size` is then the cap plus
  // one, not the full length.
  if (got > CrashReportUploader::kSizeCap) {
    *size = got;
    return ReadOutcome::oversized;
  }
  return ReadOutcome::ok;
}

// The text of valid UTF-8 bytes; empty for anything else.
QString utf8OrEmpty(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // A single malformed sequence empties the whole text, so bytes that could not be redacted as
  // text are not sent.
  return decoder.hasError() ? QString() : text;
}

QString redactWith(const QString& pattern, const QString& replacement, const QString& input) {
  QRegularExpression re(pattern);
  if (!re.isValid()) return input;
  // The replacement is literal text: no back-references in it.
  QString out;
  // `from` is the end of the previous match. The text between matches is copied unchanged, and the
  // rest after the last match follows once the loop ends.
  qsizetype from = 0;
  auto it = re.globalMatch(input);
  while (it.hasNext()) {
    QRegularExpressionMatch m = it.next();
    out += QStringView(input).mid(from, m.capturedStart() - from);
    out += replacement;
    from = m.capturedEnd();
  }
  out += QStringView(input).mid(from);
  return out;
}

}  // namespace

const std::vector<std::string_view>& CrashReportUploader::reportPrefixes() {
  static const std::vector<std::string_view> prefixes{"orvaned-", "Orvane-", "vantorell-guardian-", "VantorellMenu-"};
  return prefixes;
}

CrashReportUploader::Config CrashReportUploader::productionConfig(const std::string& socketPath) {
  Config c;
  const std::string homeDir = vantorell::mac::UserHomeFolder();
  c.diagnosticReportsDirs.push_back(vantorell::mac::ResolveBuiltinPath("/Library/Logs/DiagnosticReports"));
  c.diagnosticReportsDirs.push_back(homeDir + "/Library/Logs/DiagnosticReports");
  c.ledgerPath = homeDir + "/Library/Caches/com.brantova.orvane.menu/uploaded-crashes";
  c.session = MakeCurlUploadSession();
  // Each sweep asks over a client of its own. A failed connection or an undecodable reply becomes
  // "no answer", and a reply without the setting counts as false; runOnce stops on either.
  c.statusFetcher = [socketPath]() -> std::optional<bool> {
    try {
      CtlClient client(socketPath);
      DaemonStatus s = DaemonStatus::decodeReply(client.send(CtlRequest{"status", {}}));
      return s.announcementsEnabled.value_or(false);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  c.appVersion = VersionCompat::menuBundleVersionRaw().value_or("unknown");
  return c;
}

// One thread makes background sweeps run one after another instead of being turned away by the
// running flag.
CrashReportUploader::CrashReportUploader(Config config) : config_(std::move(config)) { worker_.setMaxThreadCount(1); }

CrashReportUploader::~CrashReportUploader() {
  // Queued sweeps are dropped, and their `done` never runs; a sweep already under way is waited
  // for. Both are needed because the tasks hold `this`.
  worker_.clear();
  worker_.waitForDone();
}

void CrashReportUploader::runOnceInBackground(std::function<void()> done) {
  worker_.start(QRunnable::create([this, done = std::move(done)] {
    runOnce();
    // Also runs when the sweep stopped early, so it says that the sweep is over, not that anything
    // was sent.
    if (done) done();
  }));
}

void CrashReportUploader::runOnce() {
  bool expected = false;
  // Only the caller that turns the flag from false to true goes on. `idle` turns it back on every
  // way out, exceptions included.
  if (!isRunning_.compare_exchange_strong(expected, true)) return;
  struct Idle {
    std::atomic<bool>& flag;
    ~Idle() { flag = false; }
  } idle{isRunning_};

  std::optional<bool> allowed;
  try {
    allowed = config_.statusFetcher ? config_.statusFetcher() : std::nullopt;
  } catch (const std::exception&) {
    allowed = std::nullopt;
  }
  // An empty optional also differs from true, so only a clear yes lets the sweep continue.
  if (allowed != true) return;

  std::set<std::string> ledger = readLedgerFromDisk();
  std::string bytes;
  for (const std::string& path : scanReports()) {
    // This encoded name is for the log lines only.
    const std::string name = headerSafeName(lastComponent(path));
    uint64_t size = 0;
    switch (readReport(path, &bytes, &size)) {
      case ReadOutcome::notRegular:
        AppLog("CrashReportUploader: skipping %s: not a regular file", name.c_str());
        continue;
      case ReadOutcome::oversized:
        AppLog("CrashReportUploader: skipping oversized .ips %s (%llu bytes > %llu cap)", name.c_str(),
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(kSizeCap));
        continue;
      case ReadOutcome::failed:
        AppLog("CrashReportUploader: could not read %s — skipping", name.c_str());
        continue;
      case ReadOutcome::ok:
        break;
    }
    // The hash covers the raw bytes, so it does not depend on the redaction rules, and the same
    // content under two names is sent once.
    const std::string sha = sha256Hex(bytes);
    if (ledger.count(sha)) continue;
    const std::string body = redactUserPaths(utf8OrEmpty(bytes).toStdString());
    try {
      // Takes the plain name because upload() encodes it itself; encoding twice would turn "a%b"
      // into "a%2525b".
      upload(lastComponent(path), body, sha);
    } catch (const std::exception& e) {
      AppLog("CrashReportUploader: upload failed for %s: %s", name.c_str(), e.what());
      continue;
    }
    // The set in memory is updated too, so a second copy later in this sweep is skipped even if
    // the ledger on disk could not be written.
    ledger.insert(sha);
    appendLedger(sha);
  }
}

std::vector<std::string> CrashReportUploader::scanReports() const {
  std::vector<std::pair<std::string, std::string>> found;  // name, path
  for (const std::string& dir : config_.diagnosticReportsDirs) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that is missing or cannot be read is passed over, and the others are still scanned.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      // A name that is nothing but ".ips" is not a report.
      if (!endsWith(name, ".ips") || name.size() == 4) continue;
      bool ours = std::any_of(reportPrefixes().begin(), reportPrefixes().end(),
                              [&](std::string_view p) { return name.compare(0, p.size(), p) == 0; });
      if (ours) found.emplace_back(name, it->path().string());
    }
  }
  // Directory order is unspecified, so reports are sorted by file name across the folders. Equal
  // names keep the order in which the folders are configured.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
}

// Collects the hashes, one per line. A ledger that is missing, cannot be read to its end or is not
// valid UTF-8 gives an empty set, which makes every report count as unsent.
std::set<std::string> CrashReportUploader::readLedgerFromDisk() const {
  std::set<std::string> hashes;
  std::string text;
  std::string why;
  int fd = vantorell::fs::OpenRegularFile(config_.ledgerPath, O_RDONLY | O_NOFOLLOW, 0, &why);
  if (fd < 0) {
    // A missing ledger is normal before the first upload and is not logged.
    if (errno != ENOENT) AppLog("CrashReportUploader: ledger %s %s; skipping it", config_.ledgerPath.c_str(), why.c_str());
    return hashes;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (decoder.hasError()) return {};
  size_t start = 0;
  // "aa\nbb" gives both hashes, the last one without needing a line break. With "aa\n" the final
  // round starts at the end of the text, finds an empty line, adds nothing and stops.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    if (end > start) hashes.insert(text.substr(start, end - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return hashes;
}

void CrashReportUploader::appendLedger(const std::string& sha) const {
  std::error_code ec;
  // The error is not looked at here: without the folder the open below fails and logs why.
  fs::create_directories(fs::path(config_.ledgerPath).parent_path(), ec);
  std::string why;
  int fd = vantorell::fs::OpenRegularFile(config_.ledgerPath, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0600, &why);
  if (fd < 0) {
    AppLog("CrashReportUploader: appendLedger: could not open ledger %s for appending (%s) — sha %s will be "
           "re-uploaded on next sweep",
           config_.ledgerPath.c_str(), why.c_str(), sha.c_str());
    return;
  }
  // A hash the disk took only in part is cut back: glued to the next one,
  // neither would be recognised again.
  if (!vantorell::fs::AppendLine(fd, sha + "\n")) {
    AppLog("CrashReportUploader: appendLedger: could not append to ledger %s (%s) — sha %s will be re-uploaded on "
           "next sweep",
           config_.ledgerPath.c_str(), std::strerror(errno), sha.c_str());
  }
  ::close(fd);
}

void CrashReportUploader::upload(const std::string& reportName, const std::string& redactedBody,
                                 const std::string& sha) const {
  CrashUploadRequest request;
  request.url = config_.baseURL + std::string(kUploadPath);
  request.idleTimeoutSeconds = 60;
  request.headers = {
      {"Content-Type", "application/octet-stream"},
      {"X-Crash-Sha256", sha},
      {"X-Orvane-Version", config_.appVersion},
      {"X-Quellmarch-Version", config_.appVersion},
      {"X-MacOS-Version", config_.macOSVersion},
      {"X-Report-Filename", headerSafeName(reportName)},
  };
  // Thrown rather than ignored, because a normal return would make the caller record the report as
  // sent.
  if (!config_.session) throw CrashUploadError("no upload session");
  CrashUploadResponse response = config_.session->uploadCrash(request, redactedBody);
  // A response that is not HTTP has no status to judge. It counts as sent, and the caller records
  // the hash.
  if (!response.isHttp) return;
  // 204 passes, while 302 and 500 throw, which leaves the report for the next sweep.
  if (response.status < 200 || response.status > 299) throw std::runtime_error("HTTP " + std::to_string(response.status));
}

std::string CrashReportUploader::sha256Hex(std::string_view bytes) {
  QByteArray digest = QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                               QCryptographicHash::Sha256);
  return digest.toHex().toStdString();
}

// Replaces the folder name after /Users/ and keeps the rest of the path. The lookahead spares
// exactly "Shared": /Users/Shared/x stays, while /Users/Shared2/x is redacted. The second pass
// handles JSON text whose slashes are written as \/, which the first pattern does not match.
std::string CrashReportUploader::redactUserPaths(const std::string& text) {
  QString out = QString::fromStdString(text);
  out = redactWith(QStringLiteral("/Users/(?!Shared(?:/|$))[A-Za-z0-9._-]+"), QStringLiteral("/Users/<redacted>"), out);
  out = redactWith(QStringLiteral("\\\\/Users\\\\/(?!Shared(?:\\\\/|$))[A-Za-z0-9._-]+"),
                   QStringLiteral("\\/Users\\/<redacted>"), out);
  return out.toStdString();
}

std::string CrashReportUploader::headerSafeName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    // Line breaks would split a header or a log line. "%" is encoded as well, so that a literal
    // "%0A" in a name stays distinct from an encoded line break: "a%b" becomes "a%25b". Bytes from
    // 0x80 up pass unchanged, which keeps UTF-8 names whole.
    if (c < 0x20 || c == 0x7f || c == '%') {
      out += '%';
      // The high four bits come first, then the low four: byte 0x1F becomes "%1F".
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace vantorell::menu
