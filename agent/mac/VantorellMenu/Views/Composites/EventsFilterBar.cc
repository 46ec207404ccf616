/*
 * Shows the event filters, the live switch and the export menu, with the view model as the one
 * holder of their state. A gesture is written straight to the view model; the controls are set
 * from it in sync(), which also applies the scheme's colours. sync() blocks the signals of the
 * fields it sets, so showing a state does not come back as a new filter change. It runs at the end
 * of the constructor and again when the palette or the parent changes.
 */
#include "VantorellMenu/Views/Composites/EventsFilterBar.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Atoms/ThemedPicker.h"

namespace vantorell::menu {
namespace {

// A string view need not end in a null character, so its length is passed along.
QString Raw(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The kit's pop-up picker: drawn in the scheme's colours like the other
// controls of the bar, where the platform's combo box draws its own face.
QComboBox* Picker(const QString& name, int width, QWidget* parent) {
  auto* box = new ThemedPicker(parent);
  box->setObjectName(name);
  box->setAccessibleName(name);
  box->setFixedWidth(width);
  return box;
}

}  // namespace

std::vector<SourceFilter> EventsFilterBar::sourceFilters(Edition edition) {
  // Only the team edition offers the org source. The order here is also the order of the items in
  // the picker.
  if (edition == Edition::team) return {SourceFilter::all, SourceFilter::org, SourceFilter::local};
  return {SourceFilter::all, SourceFilter::local};
}

EventsFilterBar::EventsFilterBar(EventsViewModel& vm, Edition edition, QWidget* parent)
    : QWidget(parent), vm_(vm) {
  // The view model is held by reference and so must outlive the bar.
  ThemePalette theme = ThemePalette::of(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);

  auto* searchBox = new QWidget(this);
  searchBox_ = searchBox;
  searchBox->setObjectName(QStringLiteral("search-box"));
  auto* searchRow = new QHBoxLayout(searchBox);
  searchRow->setContentsMargins(8, 5, 8, 5);
  searchRow->setSpacing(4);
  searchIcon_ = new SymbolView(Icons::search, ToQColor(theme.text().textFaint), 12, searchBox);
  searchRow->addWidget(searchIcon_);
  search_ = new QLineEdit(searchBox);
  search_->setFrame(false);
  search_->setPlaceholderText(QStringLiteral("search events, paths, rules\u2026"));
  search_->setMinimumWidth(200);
  search_->setMaximumWidth(240);
  search_->setStyleSheet(QStringLiteral("background: transparent;"));
  searchRow->addWidget(search_);
  row->addWidget(searchBox);
  // Fires at every change of the text, including one made by code, which is why sync() blocks this
  // signal when it sets the field.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { vm_.setSearch(t.toStdString()); });

  action_ = Picker(QStringLiteral("Action"), 110, this);
  // Items are added in the order of the array, so an item's index leads back to its filter.
  for (ActionFilter f : kAllActionFilters) action_->addItem(Raw(RawValue(f)));
  row->addWidget(action_);
  // Connected only after the items are in: the first item added to an empty combo box becomes
  // current, and that would overwrite the view model's filter. An index of -1 means no selection
  // and is passed over.
  connect(action_, &QComboBox::currentIndexChanged, this,
          [this](int i) { if (i >= 0) vm_.setActionFilter(kAllActionFilters[static_cast<size_t>(i)]); });

  range_ = Picker(QStringLiteral("Range"), 130, this);
  for (RangeFilter f : kAllRangeFilters) range_->addItem(Raw(RawValue(f)));
  row->addWidget(range_);
  connect(range_, &QComboBox::currentIndexChanged, this,
          [this](int i) { if (i >= 0) vm_.setRangeFilter(kAllRangeFilters[static_cast<size_t>(i)]); });

  // Other editions get no source picker, so source_ has to be tested before use.
  if (edition == Edition::team) {
    // Kept as a member because the handler below turns the picker's index into a filter through
    // it, long after the constructor is done.
    sources_ = sourceFilters(edition);
    source_ = Picker(QStringLiteral("Source"), 110, this);
    for (SourceFilter f : sources_) source_->addItem(Raw(RawValue(f)));
    row->addWidget(source_);
    connect(source_, &QComboBox::currentIndexChanged, this,
            [this](int i) { if (i >= 0) vm_.setSourceFilter(sources_[static_cast<size_t>(i)]); });
  }
  row->addStretch(1);

  live_ = new QPushButton(this);
  live_->setObjectName(QStringLiteral("live-tail"));
  live_->setFlat(true);
  live_->setCursor(Qt::PointingHandCursor);
  row->addWidget(live_);
  // The click changes only the view model; the button's text and colours are set in sync().
  connect(live_, &QPushButton::clicked, this, [this] { vm_.setLiveTailEnabled(!vm_.liveTailEnabled()); });

  export_ = new QToolButton(this);
  export_->setObjectName(QStringLiteral("export"));
  export_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  export_->setAccessibleName(QStringLiteral("Export"));
  // The label: the download symbol, "Export" and a small chevron, 4 apart;
  // the pieces let every click through to the button.
  auto* label = new QHBoxLayout(export_);
  label->setContentsMargins(6, 0, 6, 0);
  label->setSpacing(4);
  label->addStretch(1);
  // Made without a colour, like the chevron below; sync() at the end of the constructor gives both
  // theirs.
  exportSymbol_ = new SymbolView(QStringLiteral("square.and.arrow.down"), QColor(), 12, export_);
  exportText_ = PlainLabel(QStringLiteral("Export"), export_);
  exportChevron_ = new SymbolView(QStringLiteral("chevron.down"), QColor(), 9, export_);
  for (QWidget* piece : {static_cast<QWidget*>(exportSymbol_), static_cast<QWidget*>(exportText_),
                         static_cast<QWidget*>(exportChevron_)}) {
    piece->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(piece, 0, Qt::AlignVCenter);
  }
  label->addStretch(1);
  export_->setAutoRaise(true);
  // The button has no text or icon of its own to take a width from, since the label lies on it as
  // child widgets.
  export_->setFixedWidth(100);
  // Popped up from the click, never run in a loop of its own inside it: an
  // edition change while the menu or the save panel is up rebuilds this bar,
  // and its deletion must wait for the main loop. The menu goes with the bar.
  exportActions_ = new QMenu(this);
  exportActions_->setObjectName(QStringLiteral("export-menu"));
  exportActions_->addAction(QStringLiteral("Export CSV\u2026"), this, [this] { vm_.exportCSV(); });
  exportActions_->addAction(QStringLiteral("Export JSON\u2026"), this, [this] { vm_.exportJSON(); });
  connect(export_, &QToolButton::clicked, this,
          [this] { exportActions_->popup(export_->mapToGlobal(QPoint(0, export_->height()))); });
  row->addWidget(export_);
  // Has to come last: sync() uses the controls without testing for null, apart from the source
  // picker.
  sync();
}

QList<QWidget*> EventsFilterBar::exportLabel() const { return {exportSymbol_, exportText_, exportChevron_}; }

void EventsFilterBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Built: the export label is the last thing the constructor makes.
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && exportChevron_) sync();
}

void EventsFilterBar::sync() {
  ThemePalette theme = ThemePalette::of(this);
  const QString box = QStringLiteral("#search-box { background: %1; border-radius: 6px; }")
                          .arg(ToQColor(theme.surface().bgAlt).name(QColor::HexArgb));
  // Setting a style sheet makes Qt style the box and its children again, so an unchanged one is
  // left alone.
  if (searchBox_->styleSheet() != box) searchBox_->setStyleSheet(box);
  searchIcon_->setColor(ToQColor(theme.text().textFaint));
  const QColor label = ToQColor(theme.text().text);
  exportSymbol_->setColor(label);
  exportChevron_->setColor(label);
  SetTextColour(exportText_, label);
  const EventFilterState& f = vm_.filters();
  {
    QSignalBlocker block(search_);
    QString text = QString::fromStdString(f.search);
    // Setting the text moves the cursor to the end. Leaving equal text alone keeps the cursor in
    // place while the user types in the middle of a word.
    if (search_->text() != text) search_->setText(text);
  }
  auto select = [](QComboBox* box, int index) {
    QSignalBlocker block(box);
    box->setCurrentIndex(index);
  };
  // The enum value serves directly as the index, so the enums of action and range must keep the
  // order of their arrays; otherwise the picker would show another filter than the one in force.
  select(action_, static_cast<int>(f.action));
  select(range_, static_cast<int>(f.range));
  if (source_) {
    // The source is looked up by value, since sources_ has an order of its own. A source not in
    // the list leaves the picker as it was.
    for (size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i] == f.source) select(source_, static_cast<int>(i));
    }
  }
  bool on = vm_.liveTailEnabled();
  QColor ok = ToQColor(theme.semantic().ok);
  live_->setText(on ? QStringLiteral("\u25CF  Live \u00B7 tail") : QStringLiteral("\u25CF  Paused"));
  // Live gives a ground of the ok colour at 12 percent with text in the full colour; paused falls
  // back to the neutral ground and dim text.
  QColor fill = on ? ToQColor(theme.semantic().ok, 0.12) : ToQColor(theme.surface().bgAlt);
  QColor ink = on ? ok : ToQColor(theme.text().textDim);
  QFont font = FontSmall();
  font.setWeight(QFont::DemiBold);
  live_->setFont(font);
  live_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 0.5px solid %3; "
                                      "border-radius: 5px; padding: 5px 10px; }")
                           .arg(ink.name(QColor::HexArgb), fill.name(QColor::HexArgb),
                                ToQColor(theme.text().border).name(QColor::HexArgb)));
}

}  // namespace vantorell::menu
