/*
 * Decides whether an installer package may be used by running an external assessment tool on it
 * and reading the signing team from the tool's output. verify needs a zero exit status first and
 * only then compares the team. Each refusal comes back as text for the log or the error, and an
 * empty optional means acceptance.
 */
#include "VantorellMenu/Updates/PkgSignatureVerifier.h"

#include <QString>
#include <QStringDecoder>

#include <vector>

#include "VantorellMenu/Utilities/BundledTool.h"
#include "VantorellMenu/Utilities/ChildProcess.h"

namespace vantorell::menu {
namespace {

// One malformed byte discards that whole stream. The two streams are checked separately, so the
// other one still counts.
std::string utf8OrEmpty(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return decoder.hasError() ? std::string() : bytes;
}

std::string trimmed(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

std::string RealPkgSignatureVerifier::defaultSpctlPath() { return BundledToolPath("orvane-pkgverify"); }

std::optional<std::string> RealPkgSignatureVerifier::verify(const std::string& pkgPath) {
  const ChildProcessRun run = RunChildProcess(spctlPath_, {"--assess", "--type", "install", "-vv", "--", pkgPath});
  if (!run.started) return "spctl launch failed: " + run.startError;
  const std::string output = utf8OrEmpty(run.standardError) + utf8OrEmpty(run.standardOutput);
  if (run.exitStatus != 0)
    return "Gatekeeper rejected the pkg (spctl exit " + std::to_string(run.exitStatus) + "): " + trimmed(output);
  const std::optional<std::string> team = extractTeamIDFromOriginLine(output);
  // A missing team fails just like a wrong one: acceptance needs an exact match.
  if (team && *team == kMakerTeamID) return std::nullopt;
  return "pkg signed by wrong Team ID — expected Q8MD4T7HXN on spctl origin= line; got: " + team.value_or("<missing>") +
         ". Full spctl output: " + trimmed(output);
}

std::optional<std::string> RealPkgSignatureVerifier::extractTeamIDFromOriginLine(std::string_view output) {
  // Every line break Unicode knows, as the tool's output may carry any.
  const QString text = QString::fromUtf8(output.data(), static_cast<qsizetype>(output.size()));
  qsizetype start = 0;
  auto isBreak = [](QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
  };
  // The first line starting with "origin=" decides, and later ones are not tried if it is badly
  // formed.
  while (start <= text.size()) {
    qsizetype end = start;
    while (end < text.size() && !isBreak(text[end])) ++end;
    const QString line = text.mid(start, end - start);
    if (line.startsWith(QStringLiteral("origin="))) {
      const qsizetype open = line.lastIndexOf(QLatin1Char('('));
      if (open < 0 || !line.endsWith(QLatin1Char(')'))) return std::nullopt;
      // For "origin=Acme (AB12)", open is 12 and the size 18, so 18 - 12 - 2 = 4 characters are
      // taken from position 13: "AB12".
      return line.mid(open + 1, line.size() - open - 2).toStdString();
    }
    if (end >= text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace vantorell::menu
