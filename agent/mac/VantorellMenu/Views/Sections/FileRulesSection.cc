#include "VantorellMenu/Views/Sections/FileRulesSection.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "VantorellMenu/Models/NameNotText.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/LinkTarget.h"
#include "VantorellMenu/Utilities/VisibleText.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/ThemedPicker.h"
#include "VantorellMenu/Views/Composites/LocalFileRulesList.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/Modals/AppListAddFileRuleDialog.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
#include "VantorellMenu/Views/Modals/RuleGroupNameDialog.h"
#include "VantorellMenu/Views/Modals/SavedPolicyViewer.h"
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"
#include "VantorellMenu/Views/PolicyAlerts.h"
#include "VantorellMenu/Views/Sections/RuleTabColumn.h"

namespace vantorell::menu {
namespace {

// "Drop to protect", drawn over the list while a drag hovers; it never
// takes a click.
class DropOverlay : public QWidget {
 public:
  explicit DropOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->addStretch(1);
    QLabel* title = PlainLabel(tr("Drop to protect"), this);
    title->setFont(FontLarge());
    SetTextColour(title, ToQColor(tokens::kAccentBlue));
    column->addWidget(title, 0, Qt::AlignHCenter);
    sub_ = PlainLabel(tr("One deny rule per dropped folder/file (a link: where it leads too)"), this);
    sub_->setFont(FontSmall());
    SetTextColour(sub_, ToQColor(ThemePalette::of(parent).text().textDim));
    column->addWidget(sub_, 0, Qt::AlignHCenter);
    column->addStretch(1);
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
      SetTextColour(sub_, ToQColor(ThemePalette::of(this).text().textDim));
    }
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    p.fillPath(box, ToQColor(tokens::kAccentBlue, 0.08));
    p.strokePath(box, QPen(ToQColor(tokens::kAccentBlue), 1.5, Qt::DashLine));
  }

 private:
  QLabel* sub_;
};

// Whether a path holds no "." or ".." part and no "//".
bool PlainPath(std::string_view p) {
  return p.find("//") == std::string_view::npos && p.find("/./") == std::string_view::npos &&
         p.find("/../") == std::string_view::npos && !p.ends_with("/.") && !p.ends_with("/..");
}

// The place the system names by `path`: "." and ".." read as an open reads
// them, after every link before them (so "real/keys/.." is where the link
// "keys" leads, up one), the last name kept as it is (a link stays the
// link). None when a folder on the way is not there.
std::optional<QString> AsTheSystemNamesIt(const QString& path) {
  if (PlainPath(path.toStdString())) return path;
  const QFileInfo info(path);
  const QString leaf = info.fileName();
  if (leaf.isEmpty() || leaf == QLatin1String(".") || leaf == QLatin1String("..")) {
    const QString real = info.canonicalFilePath();
    return real.isEmpty() ? std::nullopt : std::optional<QString>(real);
  }
  const QString parent = QFileInfo(path.left(path.size() - leaf.size())).canonicalFilePath();
  if (parent.isEmpty()) return std::nullopt;
  return parent == QLatin1String("/") ? QLatin1Char('/') + leaf : parent + QLatin1Char('/') + leaf;
}

// Where an open of `path`, which is not there, would land once it is: the
// deepest folder on its way that is there, read through every link to the
// place it is (as bytes: a name need not be text), and the rest of the path
// after it. None when no folder on the way can be read.
std::optional<std::string> WhereAnAbsentPathLands(const std::string& path) {
  std::string there = path;
  std::string rest;
  struct stat st {};
  while (::lstat(there.c_str(), &st) != 0) {
    const size_t slash = there.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    rest = there.substr(slash) + rest;
    there.resize(slash);
  }
  char* real = ::realpath(there.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = real;
  std::free(real);
  if (out == "/") out.clear();
  return out + rest;
}

std::vector<DroppedItem> ItemsOf(const QMimeData* mime) {
  std::vector<DroppedItem> out;
  if (!mime || !mime->hasUrls()) return out;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    // The name as the system holds it: bytes, which need not be text. Read
    // as a QString, each stray byte would become "\uFFFD", naming another
    // file; such a name gets no rule, and the notice says so.
    std::string raw = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    while (raw.size() > 1 && raw.back() == '/') raw.pop_back();
    if (NameNotText::refusal(raw)) {
      out.push_back({raw, false, std::string(), false, false, std::string()});
      continue;
    }
    const QString path = url.toLocalFile();
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    std::string droppedAs;
    if (const std::optional<QString> named = AsTheSystemNamesIt(trimmed); !named) {
      out.push_back({std::string(), false, std::string(), false, false, trimmed.toStdString()});
      continue;
    } else if (*named != trimmed) {
      droppedAs = trimmed.toStdString();
      trimmed = *named;
    }
    // Opens name the place a link leads to, so that place is denied too.
    const QFileInfo link(trimmed);
    // Read as bytes: Qt reads a stray byte of a name as "\uFFFD", which
    // could name another place.
    QString real;
    if (char* resolved = ::realpath(trimmed.toStdString().c_str(), nullptr)) {
      real = QString::fromStdString(resolved);
      std::string bytes = resolved;
      std::free(resolved);
      if (NameNotText::refusal(bytes)) {
        out.push_back({trimmed.toStdString(), false, bytes, false, false, droppedAs});
        continue;
      }
    }
    // Asked of the link itself: Qt may read one in a loop of links as nothing there.
    std::error_code noLink;
    const bool isLink = std::filesystem::is_symlink(std::filesystem::symlink_status(trimmed.toStdString(), noLink));
    if (isLink && (real.isEmpty() || !ResolveLinks(trimmed.toStdString()))) {
      // A link to a place not there yet: what comes there may be a file or a
      // folder, so the link and where it leads are denied as both. Where it
      // leads is read as an open would: through every link on the way (a
      // folder of the target may itself be a link), from the link's folder
      // when relative. A chain that never ends leads nowhere an open reaches.
      const std::optional<std::string> leads = ResolveLinks(trimmed.toStdString());
      out.push_back({trimmed.toStdString(), true, leads.value_or(std::string()), true, !leads.has_value(), droppedAs});
      continue;
    }
    DroppedItem item{trimmed.toStdString(), QFileInfo(trimmed).isDir(),
                     real.isEmpty() || real == trimmed ? std::string() : real.toStdString(), false, false, droppedAs};
    // Nothing there is no file: what comes there is denied as either, and
    // where an open through a link on its way would land, as either too.
    item.absent = !isLink && !QFileInfo::exists(trimmed);
    if (item.absent) {
      const std::optional<std::string> lands = WhereAnAbsentPathLands(trimmed.toStdString());
      if (lands && *lands != trimmed.toStdString()) item.realPath = *lands;
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

FileRulesSection::FileRulesSection(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  setAcceptDrops(true);
  FileRulesSectionModel::Hooks hooks;
  hooks.policy = in_.policy;
  hooks.caps = in_.caps;
  hooks.canSubmitEdits = in_.canSubmitEdits;
  hooks.timer = in_.timer;
  hooks.otherSheetActive = [this] { return dialog_ || deleteAlert_ || renameDialog_ || mergedViewer_; };
  model_ = new FileRulesSectionModel(std::move(hooks), this);

  testOperation_ = new ThemedPicker;
  for (FileOperation op : {FileOperation::any, FileOperation::read, FileOperation::modify}) {
    std::string_view t = FileOperationText(op);
    testOperation_->addItem(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())), static_cast<int>(op));
  }
  testOperation_->setFixedWidth(88);
  testOperation_->setAccessibleName(tr("op"));
  SetPlainToolTip(testOperation_,
                  tr("Operation context. \"read\" and \"modify\" mirror daemon-accurate dimming for that op "
                     "(op-mismatched rules are skipped). \"any\" is a preview \u2014 shows the first rule that could "
                     "match for SOME op; the daemon evaluates read and modify separately, so pick a specific op for "
                     "daemon-accurate dimming."));
  connect(testOperation_, &QComboBox::activated, this, [this](int i) {
    model_->setTestOperation(static_cast<FileOperation>(testOperation_->itemData(i).toInt()));
  });
  testBar_ = new TestPathBar(tr("~/path/to/file"), testOperation_, this);
  connect(testBar_, &TestPathBar::inputChanged, this,
          [this](const QString& text) { model_->setTestInput(text.toStdString()); });
  QVBoxLayout* area = LayOutRuleTab(this, testBar_);
  dropNotice_ = PlainLabel(QString(), area->parentWidget());
  dropNotice_->setObjectName(QStringLiteral("drop-notice"));
  dropNotice_->setWordWrap(true);
  dropNotice_->hide();
  area->addWidget(dropNotice_);
  list_ = new LocalFileRulesList({}, area->parentWidget());
  area->addWidget(list_);
  overlay_ = new DropOverlay(this);
  overlay_->hide();

  connect(model_, &FileRulesSectionModel::changed, this, &FileRulesSection::render);
  connect(model_, &FileRulesSectionModel::addRuleToGroupRequested, this, [this](const std::string& key) {
    openAddDialog(GroupChoice::existing(key));
  });
  render();
  consumeRequests();
}

FileRulesSection::WindowShown FileRulesSection::windowShown() const {
  return {model_->caps(), in_.modifiedAt ? in_.modifiedAt() : std::string(),
          in_.modifiedBy ? in_.modifiedBy() : std::string()};
}

void FileRulesSection::consumeRequests() {
  // The edition, the rights and the last modification reach the tab from
  // the window, not from the policy.
  if (windowShown() != windowShown_) render();
  if (in_.takeHighlight) model_->consumePendingHighlight(in_.takeHighlight());
  if (in_.takePrefill) {
    if (std::optional<PendingAddRulePrefill> p = in_.takePrefill()) openPrefillDialog(*p);
  }
}

void FileRulesSection::render() {
  windowShown_ = windowShown();
  const ModeCapabilities& caps = windowShown_.caps;
  const bool edit = caps.canEditDenyRules;
  LocalFileRulesList::Inputs in;
  in.rules = model_->rules();
  in.modifiedAt = windowShown_.modifiedAt;
  in.modifiedBy = windowShown_.modifiedBy;
  in.caps = caps;
  in.highlightedRuleId = model_->highlightedRuleId();
  const std::optional<PolicyTestSimulator::Hit> hit = model_->hit();
  if (hit && hit->index >= 0) {
    in.hitIndex = FileRulesSectionModel::rowIndexOfRule(in.rules, static_cast<size_t>(hit->index));
  }
  if (hit) in.hitRuleId = hit->ruleId;
  in.expandedGroupKeys = model_->expandedGroupKeys();
  in.shadows = model_->shadows();
  in.setExpandedGroupKeys = [this](std::set<std::string> keys) { model_->setExpandedGroupKeys(std::move(keys)); };
  in.onDelete = [this](const std::string& id) { model_->deleteRule(id); };
  in.onEdit = [this](const std::string& id, const std::function<void(FileRule&)>& change) { model_->mutate(id, change); };
  in.onAddRule = [this] { openAddDialog(false); };
  in.onViewJson = [this] {
    if (in_.policy) showDialog(NewSavedPolicyViewer(in_.policy->held().viewer(), [this] { closeDialog(); }, this));
  };
  in.onSmartOptimize = [this] { model_->runSmartOptimize(); };
  if (FileRulesSectionModel::offersMergedJson(caps)) in.onViewMergedJson = [this] { model_->fetchMergedJson(); };
  if (edit) {
    in.onAddRuleAtTop = [this] { openAddDialog(true); };
    in.onCloneVendor = [this](const VendorRunRef& run) { model_->cloneVendor(run); };
    in.onToggleEnabled = [this](const std::string& id, bool on) { model_->setEnabled(id, on); };
    in.onToggleVendorEnabled = [this](const VendorRunRef& run, bool on) { model_->setVendorEnabled(run, on); };
    in.onEditDialog = [this](const std::string& id) { openEditDialog(id); };
    in.onUserGroupAction = [this](const UserGroupAction& a) { model_->userGroupAction(a); };
    in.onMove = [this](const std::set<size_t>& from, long to) { model_->move(from, to); };
    in.onNewGroup = [this] { openAddDialog(GroupChoice::newGroup("")); };
  }
  list_->setInputs(std::move(in));
  // The notes quote the paths dropped: their invisible characters shown.
  dropNotice_->setText(VisibleText(model_->dropNotice()));
  dropNotice_->setVisible(!model_->dropNotice().empty());
  const MatchGrammar grammar = model_->grammar();
  std::optional<RulesAbsence> absent = model_->absence();
  testBar_->setResult(hit, grammar.isApproximate(), grammar.volumesCut,
                      absent ? std::optional<std::string>(absent->testLine) : std::nullopt);
  syncGroupDialogs();
  syncToolSheets();
  if (auto* viewer = qobject_cast<JsonViewerDialog*>(dialog_.data()); viewer && in_.policy) {
    FollowSavedPolicy(*viewer, in_.policy->held().viewer());
  }
}

void FileRulesSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The window keeps this tab for the rows it shows when another section is
  // chosen; what the user did in it (the path test, the open groups, the
  // selected row, the row in inline edit and the suggestions added by smart
  // optimise) starts anew on the next visit, and what it still waited for
  // (an analysis, the merged policy) is dropped when it comes.
  // A window that closes or minimises with the tab on it hides the tab too,
  // but leaves it not hidden itself.
  if (!isHidden()) return;
  if (list_->selectedRowID() || list_->editingRowID()) list_->select(std::nullopt);
  model_->leave();
  const bool changed = !model_->testInput().empty() || model_->testOperation() != FileOperation::any ||
                       !model_->expandedGroupKeys().empty();
  if (!changed) return;
  {
    // One render for the three.
    QSignalBlocker quiet(model_);
    testBar_->setInput({});
    model_->setTestInput({});
    testOperation_->setCurrentIndex(testOperation_->findData(static_cast<int>(FileOperation::any)));
    model_->setTestOperation(FileOperation::any);
    model_->setExpandedGroupKeys({});
  }
  render();
}

void FileRulesSection::showDialog(QWidget* dialog) {
  closeDialog();
  dialog_ = dialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}

void FileRulesSection::closeDialog() {
  if (dialog_) {
    dialog_->hide();
    dialog_->deleteLater();
  }
  dialog_.clear();
}

void FileRulesSection::openAddDialog(bool atTop) { openAddDialog(atTop, GroupChoice::none()); }

void FileRulesSection::openAddDialog(const GroupChoice& groupPreset) { openAddDialog(false, groupPreset); }

void FileRulesSection::submitGrouped(const FileRule& rule, bool isEdit, const GroupChoice& group) {
  closeDialog();
  if (in_.canSubmitEdits && !in_.canSubmitEdits()) return;
  if (!in_.policy) return;
  // The group that holds the rule afterwards opens, so the rule stays in sight.
  model_->expandAfterSubmit(in_.policy->submitFileRule(rule, isEdit, group));
}

void FileRulesSection::openAddDialog(bool atTop, const GroupChoice& groupPreset) {
  AppListAddFileRuleDialog::Inputs in;
  if (!atTop) {
    // Allow-at-top rules go first and so never into a group.
    in.groupField = RuleGroupFieldConfig{UserRuleGroups::list(model_->rules()), groupPreset};
    in.onSubmitGrouped = [this](const FileRule& rule, bool isEdit, const GroupChoice& group) {
      submitGrouped(rule, isEdit, group);
    };
  }
  in.pathGrammar = static_cast<int>(model_->caps().pathGrammar);
  in.initialChoice = atTop ? RuleActionChoice::allow : RuleActionChoice::deny;
  in.onCancel = [this] { closeDialog(); };
  in.onSubmit = [this, atTop](const FileRule& rule, bool) {
    closeDialog();
    if (in_.canSubmitEdits && !in_.canSubmitEdits()) return;
    if (!in_.policy) return;
    if (atTop && rule.action != RuleAction::deny) {
      in_.policy->addAllowFile(rule, std::nullopt, true);
    } else {
      // New rules, deny or not, go after every rule outside the at-top flow.
      in_.policy->submitFileRule(rule, false, GroupChoice::unchanged());
    }
  };
  showDialog(new AppListAddFileRuleDialog(std::move(in), ThemePalette::of(this).scheme(), this));
}

void FileRulesSection::openEditDialog(const std::string& ruleId) {
  const FileRule* target = nullptr;
  for (const FileRule& r : model_->rules()) {
    if (r.id == ruleId) {
      target = &r;
      break;
    }
  }
  if (!target) return;
  AppListAddFileRuleDialog::Inputs in;
  in.prefill = *target;
  in.editing = true;
  in.pathGrammar = static_cast<int>(model_->caps().pathGrammar);
  in.onCancel = [this] { closeDialog(); };
  in.onSubmit = [this, openedOn = *target](const FileRule& rule, bool) {
    closeDialog();
    if (in_.canSubmitEdits && !in_.canSubmitEdits()) return;
    if (in_.policy && !in_.policy->editStillCurrent(openedOn)) return;
    if (rule == openedOn) return;  // answered unchanged: no change, no draft
    model_->mutate(rule.id, [rule](FileRule& r) { r = rule; });
  };
  const std::optional<std::string> key = target->groupKey();
  in.groupField = RuleGroupFieldConfig{UserRuleGroups::list(model_->rules()),
                                       IsUserGroupKey(key) ? GroupChoice::existing(*key) : GroupChoice::none()};
  in.onSubmitGrouped = [this, openedOn = *target](const FileRule& rule, bool isEdit, const GroupChoice& group) {
    if (in_.policy && !in_.policy->editStillCurrent(openedOn)) {
      closeDialog();
      return;
    }
    submitGrouped(rule, isEdit, group);
  };
  showDialog(new AppListAddFileRuleDialog(std::move(in), ThemePalette::of(this).scheme(), this));
}

void FileRulesSection::openPrefillDialog(const PendingAddRulePrefill& prefill) {
  const FileRule* rule = std::get_if<FileRule>(&prefill.payload);
  if (!rule) return;
  AppListAddFileRuleDialog::Inputs in;
  in.prefill = *rule;
  in.pathGrammar = static_cast<int>(model_->caps().pathGrammar);
  in.onCancel = [this] { closeDialog(); };
  in.onSubmit = [this, before = prefill.insertBefore](const FileRule& r, bool) {
    closeDialog();
    if (in_.canSubmitEdits && !in_.canSubmitEdits()) return;
    if (!in_.policy) return;
    if (r.action == RuleAction::deny) {
      in_.policy->addDenyFile(r);
    } else {
      in_.policy->addAllowFile(r, before, PolicyViewModel::prefillAllowAtTop(before));
    }
  };
  showDialog(new AppListAddFileRuleDialog(std::move(in), ThemePalette::of(this).scheme(), this));
}

void FileRulesSection::syncGroupDialogs() {
  if (model_->deleteTarget() && !deleteAlert_) {
    deleteAlert_ = MakeDeleteGroupConfirm(model_->deleteConfirmTitle(), this);
    deleteAlert_->setAttribute(Qt::WA_DeleteOnClose);
    connect(deleteAlert_, &QMessageBox::finished, this, [this] {
      QMessageBox* box = deleteAlert_;
      const bool confirmed =
          box && box->clickedButton() && box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole;
      deleteAlert_.clear();
      if (confirmed) {
        model_->confirmDeleteGroup();
      } else {
        model_->cancelDeleteGroup();
      }
    });
    deleteAlert_->open();
  }
  if (model_->renameTarget() && !renameDialog_) {
    RuleGroupNameDialog::Inputs in;
    in.title = "Rename group";
    in.confirmTitle = "Rename";
    in.initialName = model_->renameTarget()->label;
    in.validate = [this](const std::string& name) { return model_->renameError(name); };
    in.onCancel = [this] {
      if (renameDialog_) renameDialog_->deleteLater();
      model_->cancelRename();
    };
    in.onConfirm = [this](const std::string& name) {
      if (renameDialog_) renameDialog_->deleteLater();
      model_->confirmRename(name);
    };
    auto* dialog = new RuleGroupNameDialog(std::move(in), ThemePalette::of(this).scheme(), this);
    renameDialog_ = dialog;
    dialog->show();
  } else if (auto* dialog = qobject_cast<RuleGroupNameDialog*>(renameDialog_.data())) {
    dialog->revalidate();
  }
}

void FileRulesSection::syncToolSheets() {
  if (smartSheet_ && !model_->smartOptimizeVisible()) {
    smartSheet_->hide();
    smartSheet_->deleteLater();
    smartSheet_.clear();
  }
  if (model_->smartOptimizeVisible() && !smartSheet_) {
    SmartOptimizeDialog::Inputs s;
    s.domainTitle = tr("File");
    if (const std::optional<AnalyzeNoiseResponse>& r = model_->smartOptimizeResult()) {
      s.total = r->total;
      s.suggestions = r->suggestions;
    }
    s.addedPaths = model_->smartAddedPaths();
    s.displayLabel = [](const NoiseSuggestion& n) { return NoiseSuggestion::displayPath(n.path); };
    s.addBlockedReason = &FileRulesSectionModel::suggestionBlockedReason;
    s.onAdd = [this](const NoiseSuggestion& n) {
      const bool added = model_->addSuggestion(n);
      if (auto* sheet = qobject_cast<SmartOptimizeDialog*>(smartSheet_.data())) {
        sheet->setAddedPaths(model_->smartAddedPaths());
      }
      return added;
    };
    s.onClose = [this] { model_->closeSmartOptimize(); };
    auto* sheet = new SmartOptimizeDialog(std::move(s), this);
    smartSheet_ = sheet;
    sheet->open();
  }
  if (mergedViewer_ && !model_->mergedJsonVisible()) {
    mergedViewer_->hide();
    mergedViewer_->deleteLater();
    mergedViewer_.clear();
  }
  if (model_->mergedJsonVisible() && !mergedViewer_) {
    auto* viewer = new JsonViewerDialog(tr("Merged policy \u00B7 raw JSON"), tr("Daemon-computed effective view"),
                                        QString::fromStdString(model_->mergedJson()),
                                        [this] { model_->closeMergedJson(); }, this);
    mergedViewer_ = viewer;
    viewer->show();
  }
}

void FileRulesSection::dragEnterEvent(QDragEnterEvent* event) {
  if (!model_->canEdit() || ItemsOf(event->mimeData()).empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  overlay_->setGeometry(list_->geometry().translated(list_->parentWidget()->pos()));
  overlay_->raise();
  overlay_->show();
}

void FileRulesSection::dragLeaveEvent(QDragLeaveEvent* event) {
  overlay_->hide();
  QWidget::dragLeaveEvent(event);
}

void FileRulesSection::dropEvent(QDropEvent* event) {
  overlay_->hide();
  if (model_->drop(ItemsOf(event->mimeData()))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void FileRulesSection::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (overlay_->isVisible()) overlay_->setGeometry(list_->geometry().translated(list_->parentWidget()->pos()));
}

void FileRulesSection::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(ThemePalette::of(this).surface().bg));
}

}  // namespace vantorell::menu
