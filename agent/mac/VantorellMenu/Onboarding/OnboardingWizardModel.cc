/*
 * Reads the setup facts and the saved policy on a worker thread, collects the user's choices
 * against them, and turns both into one policy that goes out through the saver. load() fills info_
 * and current_; the derived getters work from these and choices_ on each call, while resolvedHome_
 * and blockDemoFilePresent_ are settled at load. finish() runs as a chain of callbacks: a refresh,
 * then finishAfterRefresh() builds and imports, then finishAfterSave() settles the phase. phase_
 * guards that chain, since finish() starts only from an editable phase and leaves it at once.
 * Until a load succeeds, roomLeft() is 0 and additions are refused.
 */
#include "VantorellMenu/Onboarding/OnboardingWizardModel.h"

#include <sys/stat.h>

#include <QDir>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <exception>

#include "VantorellMenu/Models/FailureSentences.h"
#include "VantorellMenu/Models/NameNotText.h"
#include "VantorellMenu/Models/ProjectFolderGuard.h"
#include "VantorellMenu/Models/WizardPolicyBuilder.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"

namespace vantorell::menu {
namespace {

// Starter rules are written for any user's home; protectedPaths() swaps this prefix for the actual
// home.
constexpr const char* kStarterPrefix = "/Users/*/";

bool inSensitiveGroup(const FileRule& r) { return r.vendorGroup == kSensitiveGroup; }

// Name shown in refusals and the export caption. Trailing slashes go first, so "/a/b/" gives "b"
// and not an empty name; "/" stays "/".
std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Avoids a double slash when the base already ends in one: "/" and "x" give "/x", "/h" and ".ssh"
// give "/h/.ssh".
std::string appendComponent(const std::string& base, const std::string& rest) {
  if (!base.empty() && base.back() == '/') return base + rest;
  return base + "/" + rest;
}

// A symbolic link to a folder gives false here, and true in isFolderFollowing(). A failed lstat
// also counts as no folder.
bool isFolderNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFolderFollowing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsFollowing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Carries a worker's answer to the GUI thread: either both values are set, or neither is and error
// says why.
struct OnboardingWizardModel::LoadResult {
  std::optional<OnboardingInfo> info;
  std::optional<GetLocalPolicyResponse> policy;
  std::string error;
};

// Checks the range before the cast, so -1 or 5 gives none instead of a Page without a name. The
// bounds must follow the enum's values, 0 to 4.
std::optional<OnboardingWizardModel::Page> OnboardingWizardModel::pageFromRaw(int raw) {
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<Page>(raw);
}

const std::vector<OnboardingWizardModel::Page>& OnboardingWizardModel::allPages() {
  static const std::vector<Page> pages = {Page::welcome, Page::tools, Page::sensitive, Page::folders, Page::done};
  return pages;
}

std::string OnboardingWizardModel::ExportStatus::caption() const {
  return isFailure ? message : "Saved to " + fileName;
}

// The saver is held by reference here, so the caller must keep it alive as long as the model.
OnboardingWizardModel::OnboardingWizardModel(std::shared_ptr<OnboardingDataSource> source, WizardPolicySaving& saver,
                                             PreferencesStore& prefs, FileExists fileExists, QObject* parent)
    : QObject(parent), source_(std::move(source)), saver_(saver), prefs_(prefs), fileExists_(std::move(fileExists)) {
  // One thread makes overlapping load() calls run one after another, in the order they were asked
  // for.
  pool_.setMaxThreadCount(1);
}

// saver_ is bound to *ownedSaver_, which works because ownedSaver_ is declared before saver_ and
// so is initialized first. The pointer must not be null.
OnboardingWizardModel::OnboardingWizardModel(std::shared_ptr<OnboardingDataSource> source,
                                             std::shared_ptr<WizardPolicySaving> saver, PreferencesStore& prefs,
                                             FileExists fileExists, QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      ownedSaver_(std::move(saver)),
      saver_(*ownedSaver_),
      prefs_(prefs),
      fileExists_(std::move(fileExists)) {
  pool_.setMaxThreadCount(1);
}

OnboardingWizardModel::~OnboardingWizardModel() {
  // Closing the wizard ends the read in flight instead of waiting for the
  // daemon's reply.
  cancel_.cancel();
  // The worker posts its answer to this object, so the object has to outlive the worker. An answer
  // already queued but not delivered is dropped by Qt together with the object.
  pool_.waitForDone();
}

void OnboardingWizardModel::setPage(Page page) {
  if (page_ == page) return;
  page_ = page;
  emit changed();
}

// Emits even when the phase stays the same, unlike setPage(). Callers update the other fields
// first, so that listeners read a consistent state.
void OnboardingWizardModel::setPhase(Phase phase) {
  phase_ = std::move(phase);
  emit changed();
}

// Stores an explicit choice, which isCatalogOn() prefers to the starter rule's own setting.
void OnboardingWizardModel::setCatalogEnabled(const std::string& ruleId, bool on) {
  choices_.catalogEnabled[ruleId] = on;
  emit changed();
}

// Compares the exact text, as addDenies() does when it looks for duplicates; project folders are
// matched with samePlace() instead.
void OnboardingWizardModel::removeDeny(const std::string& path) {
  auto& d = choices_.addedDenies;
  d.erase(std::remove_if(d.begin(), d.end(), [&](const WizardDeny& x) { return x.path == path; }), d.end());
  emit changed();
}

void OnboardingWizardModel::removeProjectFolder(const std::string& path) {
  auto& f = choices_.projectFolders;
  f.erase(std::remove_if(f.begin(), f.end(),
                         [&](const std::string& x) { return ProjectFolderGuard::samePlace(x, path); }),
          f.end());
  emit changed();
}

// --- Loading.

void OnboardingWizardModel::load(std::function<void()> done) {
  setPhase(Phase::of(Phase::Kind::loading));
  std::shared_ptr<OnboardingDataSource> source = source_;
  QPointer<OnboardingWizardModel> self(this);
  // The task holds its own copies of the source and the token, and reaches the model only by
  // posting to it. Model state is changed in applyLoad(), on the GUI thread.
  pool_.start([self, source, cancel = cancel_, done = std::move(done)] {
    LoadResult result;
    try {
      result.info = source->getOnboardingInfo(cancel);
      result.policy = source->getLocalPolicy(cancel);
    } catch (const std::exception& e) {
      // All or nothing: if the second request throws, the info from the first is dropped too, so
      // facts are not applied without a policy to go with them.
      result.info.reset();
      result.policy.reset();
      result.error = FailureSentenceOf(std::current_exception(), FailedAttempt::read).value_or(e.what());
    }
    QMetaObject::invokeMethod(
        self.data(),
        [self, result = std::move(result), done] {
          // Guards the queued call itself; with the model gone, neither the result nor `done` is
          // handled.
          if (!self) return;
          self->applyLoad(result);
          if (done) done();
        },
        Qt::QueuedConnection);
  });
}

// Publishes a load. On failure the earlier info_, current_ and choices_ stay as they were and only
// the phase changes. On success the switches are seeded anew, while added locations and project
// folders are kept.
void OnboardingWizardModel::applyLoad(const LoadResult& result) {
  if (!result.info || !result.policy) {
    setPhase(Phase::blocked(kLoadFailurePrefix + result.error));
    return;
  }
  const OnboardingInfo& info = *result.info;
  // The file is looked up only when the daemon reports the rule's target as present. The answer is
  // kept until the next load, so showsBlockDemo() does no file access.
  auto ssh = info.catalogPresent.find("deny-ssh");
  blockDemoFilePresent_ = ssh != info.catalogPresent.end() && ssh->second &&
                          fileExists_(appendComponent(info.home, ".ssh/known_hosts"));
  resolvedHome_ = ProjectFolderGuard::canonical(info.home);
  // Must come before the seeding below, because starter() reads info_.
  info_ = info;
  current_ = result.policy->policy;
  choices_.catalogEnabled = seededCatalogChoices(starter(), result.policy->policy);
  // Slot markers are tested before unsaved changes: saving or discarding a draft would not lift
  // that block.
  if (result.policy->policy.hadSlotMarkers) {
    setPhase(Phase::blocked(kSlotMarkersBlocked));
  } else if (saver_.isDirty()) {
    setPhase(Phase::blocked(kDirtyAtLoad));
  } else {
    setPhase(Phase::of(Phase::Kind::ready));
  }
}

// --- Skip and Finish.

void OnboardingWizardModel::skip() {
  // A save under way settles the phase and the onboarding mark itself in finishAfterSave().
  if (phase_.kind == Phase::Kind::saving) return;
  prefs_.setOnboardingDone(true);
  onClose_();
}

void OnboardingWizardModel::finish(std::function<void()> done) {
  // Refers to `done` in place, so it may be used only in the early exits, before `done` is moved
  // into the refresh callback.
  auto complete = [&done] {
    if (done) done();
  };
  if (!phase_.isEditable()) return complete();
  if (saver_.isDirty()) {
    setPhase(Phase::failed(kDirtyAtFinish));
    return complete();
  }
  setPhase(Phase::of(Phase::Kind::saving));
  // Kept to tell an error the refresh brings from one that was already there.
  std::optional<PolicyError> before = saver_.lastError();
  QPointer<OnboardingWizardModel> self(this);
  saver_.refresh([self, before, done = std::move(done)] {
    // The saver can outlive the model, so the callback checks for it; `done` runs either way.
    if (self) {
      self->finishAfterRefresh(before, done);
    } else if (done) {
      done();
    }
  });
}

// Second step of finish(): checks the refreshed rules, builds the new policy and hands it over as
// a draft. Each early exit goes through fail(), which leaves an editable phase, so Finish can be
// pressed again.
void OnboardingWizardModel::finishAfterRefresh(const std::optional<PolicyError>& before, std::function<void()> done) {
  auto fail = [&](std::string message) {
    setPhase(Phase::failed(std::move(message)));
    if (done) done();
  };
  std::optional<PolicyError> after = saver_.lastError();
  // Stops only on a transport error that differs from the one noted before the refresh. An
  // unchanged or other kind of error is left to the checks below.
  if (after && after != before && after->kind == PolicyErrorKind::transport) return fail(after->message);
  // Built only on saved rules as read: on none (not read yet, or the daemon
  // would not send them) the wizard would replace them with its own.
  const LocalPolicy* read = saver_.held().rules();
  if (!read) return fail(saver_.held().whyNoRules());
  // A copy, so the build does not hang on a pointer into the saver's state while that state
  // changes.
  const LocalPolicy saved = *read;
  // Updated even if a later check fails, so roomLeft() and the warnings then follow the rules just
  // read.
  current_ = saved;
  // Asked again because the user may have edited in the main window while the refresh ran. Past
  // this point a failure discards the draft, which must not be the user's own.
  if (saver_.isDirty()) return fail(kDirtyAtFinish);

  LocalPolicy built = WizardPolicyBuilder::build(starter(), saved, choices_);
  std::vector<std::string> caps = WizardPolicyBuilder::capErrors(built);
  if (!caps.empty()) {
    std::string joined;
    for (const std::string& c : caps) joined += (joined.empty() ? "" : " ") + c;
    return fail(joined);
  }
  if (!saver_.importPolicy(built)) {
    // The error is copied before the draft is discarded, so the message does not depend on what
    // discarding does to it.
    std::optional<PolicyError> e = saver_.lastError();
    std::string message = e ? e->message : kValidationFallback;
    saver_.discardDraft();
    return fail(message);
  }
  // An imported draft may still not be savable; the first invalid rule then supplies the message.
  if (!saver_.canSave()) {
    std::string message = WizardPolicyBuilder::firstInvalidRule(built).value_or(kValidationFallback);
    saver_.discardDraft();
    return fail(message);
  }
  QPointer<OnboardingWizardModel> self(this);
  saver_.saveDraft([self, done = std::move(done)](bool saved) {
    if (self) {
      self->finishAfterSave(saved, done);
    } else if (done) {
      done();
    }
  });
}

// Last step of finish(). Onboarding is marked done only after a successful save; otherwise the
// draft is discarded so the wizard's rules do not linger in the editor as unsaved changes, which
// would also stop the next Finish.
void OnboardingWizardModel::finishAfterSave(bool saved, std::function<void()> done) {
  // What the last page says of the saved rules follows them as the save's
  // answer leaves them (saved now, or changed by someone else meanwhile),
  // not as they were read before the save.
  if (const LocalPolicy* read = saver_.held().rules()) current_ = *read;
  if (saved) {
    prefs_.setOnboardingDone(true);
    setPhase(Phase::of(Phase::Kind::finished));
    onClose_();
  } else {
    std::optional<PolicyError> e = saver_.lastError();
    saver_.discardDraft();
    // Not saved but no error: there is nothing to tell, so the pages become usable again.
    if (!e) {
      setPhase(Phase::of(Phase::Kind::ready));
    } else if (e->kind == PolicyErrorKind::conflict) {
      setPhase(Phase::of(Phase::Kind::conflict));
    } else {
      setPhase(Phase::failed(e->message));
    }
  }
  if (done) done();
}

void OnboardingWizardModel::recordExport(const PolicyExport::Outcome& outcome) {
  switch (outcome.kind) {
    case PolicyExport::Outcome::Kind::saved: exportStatus_ = ExportStatus{false, lastComponent(outcome.path), {}}; break;
    case PolicyExport::Outcome::Kind::failed: exportStatus_ = ExportStatus{true, {}, outcome.message}; break;
    // Cancelling keeps the caption of an earlier export and emits nothing.
    case PolicyExport::Outcome::Kind::cancelled: return;
  }
  emit changed();
}

// --- Adding locations and folders.

std::string OnboardingWizardModel::homeForChecks() const {
  // Before the facts are loaded, the home of the user running the application stands in.
  return info_ ? info_->home : QDir::homePath().toStdString();
}

// Takes what it can and reports the rest. Room is counted again for each item: with one place left
// and three new valid paths picked, the first is added, the second yields the "list full" text,
// and the loop ends without a word on the third.
std::vector<std::string> OnboardingWizardModel::addDenies(const std::vector<std::string>& paths) {
  std::vector<std::string> refusals;
  for (const std::string& picked : paths) {
    if (roomLeft() < 1) {
      refusals.push_back(WizardPolicyBuilder::ruleListFullText());
      break;
    }
    // The dialog reads a name that is not text with "\uFFFD" in it: a rule
    // made from that would name another place.
    if (std::optional<std::string> notText = NameNotText::refusal(picked)) {
      refusals.push_back(*notText);
      continue;
    }
    const std::string path = ProjectFolderGuard::canonical(picked);
    // What is on disk decides; the trailing slash counts only when nothing exists there. The
    // picked text is used for that, not the canonical path.
    const bool isFolder = existsFollowing(path) ? isFolderFollowing(path) : (!picked.empty() && picked.back() == '/');
    // So for the place a link on it leads to.
    if (std::optional<std::string> notText = NameNotText::refusal(path)) {
      refusals.push_back(*notText);
      continue;
    }
    if (auto refusal = WizardPolicyBuilder::pickRefusal(path, isFolder)) {
      refusals.push_back(lastComponent(picked) + ": " + *refusal);
      continue;
    }
    const bool known = std::any_of(choices_.addedDenies.begin(), choices_.addedDenies.end(),
                                   [&](const WizardDeny& d) { return d.path == path; });
    if (!known) choices_.addedDenies.push_back(WizardDeny{path, isFolder});
  }
  emit changed();
  return refusals;
}

// Like addDenies(), but ProjectFolderGuard also judges each folder against the home and the
// protected paths, which include the locations added in this wizard. A folder that is already
// listed is no refusal.
std::vector<std::string> OnboardingWizardModel::addProjectFolders(const std::vector<std::string>& paths) {
  std::vector<std::string> refusals;
  const std::string home = homeForChecks();
  for (const std::string& picked : paths) {
    if (roomLeft() < 1) {
      refusals.push_back(WizardPolicyBuilder::ruleListFullText());
      break;
    }
    // The dialog reads a name that is not text with "\uFFFD" in it: a rule
    // made from that would name another place.
    if (std::optional<std::string> notText = NameNotText::refusal(picked)) {
      refusals.push_back(*notText);
      continue;
    }
    ProjectFolderGuard::Verdict verdict = ProjectFolderGuard::check(picked, home, protectedPaths());
    if (!verdict.accepted) {
      refusals.push_back(lastComponent(picked) + ": " + verdict.reason);
      continue;
    }
    if (std::optional<std::string> notText = NameNotText::refusal(verdict.path)) {
      refusals.push_back(*notText);
      continue;
    }
    if (auto refusal = WizardPolicyBuilder::pickRefusal(verdict.path, true)) {
      refusals.push_back(lastComponent(picked) + ": " + *refusal);
      continue;
    }
    storeProjectFolder(verdict.path, true);
  }
  emit changed();
  return refusals;
}

// A path that is no longer among the present suggestions is treated like a folder from the panel;
// the added "/" marks it as a folder even if it does not exist. A current suggestion already
// starts with the resolved home, so checkResolved() is used.
std::vector<std::string> OnboardingWizardModel::addSuggestedFolder(const std::string& path) {
  const std::vector<std::string> suggestions = presentSuggestions();
  if (std::find(suggestions.begin(), suggestions.end(), path) == suggestions.end()) {
    return addProjectFolders({path + "/"});
  }
  if (roomLeft() < 1) return {WizardPolicyBuilder::ruleListFullText()};
  const std::string name = lastComponent(path);
  ProjectFolderGuard::Verdict verdict = ProjectFolderGuard::checkResolved(path, homeForChecks(), protectedPaths());
  if (!verdict.accepted) return {name + ": " + verdict.reason};
  if (auto refusal = WizardPolicyBuilder::pickRefusal(path, true)) return {name + ": " + *refusal};
  storeProjectFolder(path, false);
  emit changed();
  return {};
}

// Keeps one entry per place. If the panel names a place held under a suggestion's spelling, the
// panel's spelling replaces it where it stands; in other cases the first spelling stays.
void OnboardingWizardModel::storeProjectFolder(const std::string& path, bool fromPanel) {
  for (std::string& entry : choices_.projectFolders) {
    if (!ProjectFolderGuard::samePlace(entry, path)) continue;
    if (fromPanel && entry != path) {
      const std::vector<std::string> suggestions = presentSuggestions();
      if (std::find(suggestions.begin(), suggestions.end(), entry) != suggestions.end()) entry = path;
    }
    return;
  }
  choices_.projectFolders.push_back(path);
}

// --- Derived values.

std::optional<LocalPolicy> OnboardingWizardModel::starter() const {
  // Any status but "ok" counts as no starter, whatever else the reply holds.
  if (info_ && info_->starterStatus == "ok") return info_->starter;
  return std::nullopt;
}

// False until the facts are loaded, so pages do not report missing starter rules too early.
bool OnboardingWizardModel::starterMissing() const { return info_ && !starter(); }

std::string OnboardingWizardModel::noStarterBase() const {
  if (!starterMissing() || !current_) return {};
  if (!current_->processRules.empty() || !current_->fileRules.empty() || !current_->networkRules.empty())
    return kNoStarterKeepsSaved;
  // Without a starter the sensitive protections' switches add nothing.
  if (!choices_.addedDenies.empty() || !choices_.projectFolders.empty()) return kNoStarterOnlyChosen;
  return kNoStarterNoRules;
}

bool OnboardingWizardModel::showsReplaceWarning() const {
  std::optional<LocalPolicy> s = starter();
  return s && current_ && WizardPolicyBuilder::differsFromStarter(*current_, *s);
}

// Looks first at the choice made or seeded here, then at the starter rule's own setting; an
// unknown id is off. So a starter rule that is on reads as off once setCatalogEnabled() stored
// false.
bool OnboardingWizardModel::isCatalogOn(const std::string& ruleId) const {
  if (auto it = choices_.catalogEnabled.find(ruleId); it != choices_.catalogEnabled.end()) return it->second;
  if (std::optional<LocalPolicy> s = starter()) {
    for (const FileRule& r : s->fileRules) {
      if (r.id == ruleId) return r.enabled;
    }
  }
  return false;
}

// The sensitive rules whose target the daemon reports as present. An id missing from the report
// counts as absent.
std::vector<FileRule> OnboardingWizardModel::presentCatalog() const {
  std::vector<FileRule> out;
  std::optional<LocalPolicy> s = starter();
  if (!s || !info_) return out;
  for (const FileRule& r : s->fileRules) {
    auto it = info_->catalogPresent.find(r.id);
    if (inSensitiveGroup(r) && it != info_->catalogPresent.end() && it->second) out.push_back(r);
  }
  return out;
}

// Counterpart of presentCatalog(): sensitive rules that are on though their target is absent or
// unreported. With three switched on and one of them present, the count is 2.
int OnboardingWizardModel::protectedInAdvanceCount() const {
  std::optional<LocalPolicy> s = starter();
  if (!s) return 0;
  int count = 0;
  for (const FileRule& r : s->fileRules) {
    if (!inSensitiveGroup(r) || !isCatalogOn(r.id)) continue;
    auto it = info_->catalogPresent.find(r.id);
    if (it == info_->catalogPresent.end() || !it->second) ++count;
  }
  return count;
}

std::vector<std::string> OnboardingWizardModel::protectedPaths() const {
  std::vector<std::string> out;
  const std::string home = homeForChecks();
  if (std::optional<LocalPolicy> s = starter()) {
    const std::string prefix = kStarterPrefix;
    for (const FileRule& r : s->fileRules) {
      if (!inSensitiveGroup(r) || r.path.rfind(prefix, 0) != 0) continue;
      std::string rest = r.path.substr(prefix.size());
      if (rest.rfind("Library/", 0) == 0) continue;
      if (rest.size() >= 3 && rest.compare(rest.size() - 3, 3, "/**") == 0) rest.resize(rest.size() - 3);
      out.push_back(appendComponent(home, rest));
    }
  }
  for (const WizardDeny& d : choices_.addedDenies) out.push_back(d.path);
  return out;
}

std::vector<std::string> OnboardingWizardModel::presentSuggestions() const {
  std::vector<std::string> out;
  if (!info_) return out;
  for (const auto& [key, present] : info_->suggestionsPresent) {  // a std::map: ascending already
    // These exact strings are compared in addSuggestedFolder() and storeProjectFolder(), so the
    // way they are joined must stay the same for all three.
    if (present) out.push_back(resolvedHome_ + "/" + key);
  }
  return out;
}

// Each added location and each project folder takes one place: room for 5, with 2 locations and 1
// folder, leaves 2. Nothing guards against a result below zero, so callers test for less than 1.
int OnboardingWizardModel::roomLeft() const {
  if (!current_) return 0;
  return WizardPolicyBuilder::fileRuleRoom(starter(), *current_) - static_cast<int>(choices_.addedDenies.size()) -
         static_cast<int>(choices_.projectFolders.size());
}

bool OnboardingWizardModel::showsBlockDemo() const {
  if (!starter() || !info_) return false;
  auto it = info_->catalogPresent.find("deny-ssh");
  return it != info_->catalogPresent.end() && it->second && isCatalogOn("deny-ssh") && blockDemoFilePresent_;
}

bool OnboardingWizardModel::hasProjectFolder(const std::string& path) const {
  return std::any_of(choices_.projectFolders.begin(), choices_.projectFolders.end(),
                     [&](const std::string& f) { return ProjectFolderGuard::samePlace(f, path); });
}

// lstat() spares only the last part of a path from link following, hence the separate look at the
// parent: if ".ssh" is a link, ".ssh/known_hosts" gives false. Folders further up may still be
// links.
bool OnboardingWizardModel::isRegularFileNoFollow(const std::string& path) {
  std::string parent = path;
  size_t slash = parent.rfind('/');
  // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
  parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));
  struct stat st {};
  return isFolderNoFollow(parent) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::map<std::string, bool> OnboardingWizardModel::seededCatalogChoices(const std::optional<LocalPolicy>& starter,
                                                                        const LocalPolicy& current) {
  std::map<std::string, bool> out;
  // With nothing saved yet the map stays empty, and isCatalogOn() falls back to the starter's
  // settings.
  if (!starter || current.version <= 0) return out;
  for (const FileRule& r : starter->fileRules) {
    if (!inSensitiveGroup(r)) continue;
    for (const FileRule& c : current.fileRules) {
      if (c.id == r.id) {
        // Only ids found in both policies are seeded. If the starter has a rule on and the saved
        // policy has it off, it is seeded as off; a starter rule absent from the saved policy
        // keeps the starter's setting.
        out.emplace(r.id, c.enabled);
        break;
      }
    }
  }
  return out;
}

}  // namespace vantorell::menu
