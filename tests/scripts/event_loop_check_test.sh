#!/usr/bin/env bash
# Runs scripts/check-event-loops on a small application tree: every call that
# runs a loop inside a handler is reported with its file and line, however it
# is written (split over lines, joined by a backslash, taken by address,
# through an alias declared in another file, after a quote or a raw string);
# the forms the application uses instead, comments, strings and main.cc's
# own loop pass.
set -euo pipefail
repo=$1
python=${2:-python3}  # the interpreter that runs the check
check="$repo/scripts/check-event-loops"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
app="$tree/agent/mac/VantorellMenu"
mkdir -p "$app/Views"

cat > "$app/main.cc" <<'CODE'
int main() { return QApplication::exec(); }
CODE
cat > "$app/Views/Clean.cc" <<'CODE'
// Never box->exec() here, nor QEventLoop: open() and a slot.
void Open(QDialog* d, QMenu* m, QToolButton* b, QProcess& p) {
  d->open();
  m->popup(QPoint());
  b->setText("processEvents InstantPopup .exec( setMenu( sendPostedEvents");
  /* QFileDialog::getOpenFileName(
     spans lines */ d->show();
  tray->setContextMenu(m);
  p.execute("ls");
  auto* bar = new QProgressBar;
  QMetaObject::invokeMethod(d, "open", Qt::QueuedConnection);
  d->setWindowTitle("exec a command");  // "exec"
  w->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* files = new LoopFreeFileDialog(d);
  files->setFileMode(QFileDialog::ExistingFile);
  box->setIcon(QMessageBox::Warning);
  view->setDragEnabled(false);
  char quote = '"';  // and "d->exec(); inside a comment
  b->setText(R"x(a " b )" d->exec(); QEventLoop)x");
}
CODE
# The one place the file dialog is built, and an alias another file uses.
cat > "$app/Views/LoopFreeFileDialog.cc" <<'CODE'
LoopFreeFileDialog::LoopFreeFileDialog(QWidget* parent) : QFileDialog(parent) {}
CODE
cat > "$app/Views/Aliases.h" <<'CODE'
class Tool : public QToolButton {};
using MB = QMessageBox;
typedef ::QFileDialog Files;
using Box = MB;
CODE
"$python" "$check" --root "$tree"

# One shape a line: "loop" lines must be reported, "ok" lines must not.
table=(
  "ok   |void Ask(QDialog* d, QMenu& m, QToolButton* b, QPushButton* p) {"
  "loop |  d->exec();"
  "loop |  m.exec(QCursor::pos());"
  "loop |  QMenu::exec({}, QPoint());"
  "loop |  exec();"
  "ok   |  d"
  "loop |      ->exec();"
  "ok   |  d->"
  "loop |      exec();"
  "loop |  connect(b, &QAbstractButton::clicked, d, &QDialog::exec);"
  "loop |  QFileDialog::getSaveFileName(nullptr);"
  "loop |  QMessageBox::warning(nullptr, \"a\", \"b\");"
  "loop |  QInputDialog::getText(nullptr, \"a\", \"b\");"
  "loop |  QColorDialog::getColor(Qt::red, nullptr);"
  "loop |  QFontDialog::getFont(nullptr);"
  "loop |  b->setPopupMode(QToolButton::InstantPopup);"
  "loop |  p->setMenu(&m);"
  "loop |  auto* progress = new QProgressDialog(\"a\", \"b\", 0, 9, d);"
  "loop |  QEventLoop loop;"
  "loop |  QCoreApplication::processEvents();"
  "loop |  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);"
  "loop |  QMetaObject::invokeMethod(d, \"exec\", Qt::QueuedConnection);"
  "ok   |  QMetaObject::invokeMethod("
  "loop |      d, \"exec()\");"
  "loop |  p->showMenu();"
  "loop |  b->setContextMenuPolicy(Qt::ActionsContextMenu);"
  "loop |  auto* spin = new QSpinBox(d);"
  "loop |  QAbstractSpinBox* box = nullptr;"
  "loop |  auto* when = new QDateTimeEdit(d);"
  "loop |  QCalendarWidget calendar;"
  "ok   |  /* a comment */ d->open(); /* then"
  "ok   |     p->showMenu(); still a comment */"
  "loop |  /* one */ d->exec(); // and QEventLoop"
  "ok   |  d->show();"
  "loop |  MB::question(nullptr, \"a\", \"b\");"
  "loop |  Box::warning(nullptr, \"a\", \"b\");"
  "loop |  Files::getOpenFileName(nullptr);"
  "loop |  auto ask = &QMessageBox::question;"
  "loop |  using QMessageBox::critical;"
  "loop |  char quote = '\"'; d->exec();"
  "loop |  b->setText(\"\\\"\"); d->exec();"
  "loop |  b->setText(R\"x(a \")x\" \"b\"); d->exec();"
  "ok   |  b->setText(R\"("
  "ok   |    d->exec(); QEventLoop loop; )\");"
  "loop |  int many = 1'000; d->exec();"
  "loop |  d->ex\\"
  "ok   |ec();"
  "ok   |  // a comment that goes on \\"
  "ok   |  d->exec(); on the next line"
  "loop |  b->setPopupMode(QToolButton::MenuButtonPopup);"
  "loop |  b->setPopupMode(QToolButton::DelayedPopup);"
  "loop |  QTest::qWait(10);"
  "loop |  QTest::qWaitFor([] { return true; });"
  "loop |  auto* files = new QFileDialog(d);"
  "loop |  QFileDialog files;"
  "loop |  auto owned = std::make_unique<Files>(d);"
  "ok   |  auto* mine = new LoopFreeFileDialog(d);"
  "ok   |  QFileDialog* shown = findChild<QFileDialog*>();"
  "loop |  view->setDragEnabled(true);"
  "loop |  view->setDragDropMode(QAbstractItemView::DragDrop);"
  "loop |  view->setDragEnabled(rows > 1);"
  "loop |  view->setDragEnabled(!locked);"
  "loop |  view->setDragDropMode(mode);"
  "ok   |  view->setDragDropMode(QAbstractItemView::NoDragDrop); view->setDragEnabled(::false);"
  "loop |  list->setViewMode(QListView::IconMode);"
  "loop |  list->setViewMode(grid ? shown : QListView::ListMode);"
  "ok   |  list->setViewMode(QListView::ListMode); list->setMovement(QListView::Static);"
  "loop |  list->setMovement(QListView::Snap);"
  "loop |  list->setMovement(moves);"
  "loop |  const auto moves = QListWidget::Free;"
  "loop |  QMetaObject::invokeMethod(qApp, \"processEvents\");"
  "loop |  QMetaObject::invokeMethod(d, u8\"exec\");"
  "loop |  QMetaObject::invokeMethod(d, \"ex\" \"ec\");"
  "loop |  connect(b, SIGNAL(clicked()), d, SLOT(exec()));"
  "loop |  connect(b, \"2clicked()\", d, \"1exec()\");"
  "loop |  QMetaObject::invokeMethod(d, &QDialog::exec, Qt::QueuedConnection);"
  "loop |  auto* tool = new QToolButton(d); tool->addAction(first);"
  "loop |  tool->addActions({first, second});"
  "loop |  Tool other; other.insertAction(nullptr, first);"
  "ok   |  tool->setDefaultAction(first); m.addAction(second);"
  "loop |  d->setWhatsThis(\"help\");"
  "loop |  auto* colours = new QColorDialog(d); colours->open();"
  "loop |  input->setInputMode(QInputDialog::IntInput);"
  "loop |  input->setIntValue(3);"
  "ok   |  input->setTextValue(\"3\"); input->open();"
  "loop |  view->setEditTriggers(QAbstractItemView::DoubleClicked);"
  "ok   |  view->setEditTriggers(QAbstractItemView::NoEditTriggers);"
  "loop |  item->setFlags(item->flags() | Qt::ItemIsEditable);"
  "loop |  auto* rows = new QStandardItemModel(d);"
  "loop |  view->openPersistentEditor(index);"
  "ok   |}"
)
: > "$app/Views/Loops.cc"
for row in "${table[@]}"; do printf '%s\n' "${row#*|}" >> "$app/Views/Loops.cc"; done
if "$python" "$check" --root "$tree" 2> "$tree/out"; then
  echo "check-event-loops passed a tree with loops" >&2
  exit 1
fi
if grep -q -e 'Clean.cc' -e 'main.cc' -e 'LoopFreeFileDialog.cc' -e 'Aliases.h' "$tree/out"; then
  echo "an allowed file was reported:" >&2; cat "$tree/out" >&2; exit 1
fi
# Every source form of the application is read.
for ext in mm cxx inc hh hxx ipp tpp inl; do
  printf 'void Run(QDialog* d) {\n  d->exec();\n}\n' > "$app/Views/Other.$ext"
done
if "$python" "$check" --root "$tree" 2> "$tree/out"; then
  echo "check-event-loops passed a tree with loops" >&2
  exit 1
fi
for ext in mm cxx inc hh hxx ipp tpp inl; do
  if ! grep -q "agent/mac/VantorellMenu/Views/Other.$ext:2: " "$tree/out"; then
    echo "Other.$ext not read" >&2; cat "$tree/out" >&2; exit 1
  fi
  rm "$app/Views/Other.$ext"
done

line=0
for row in "${table[@]}"; do
  line=$((line + 1))
  kind=${row%%|*}
  reported=no
  grep -q "agent/mac/VantorellMenu/Views/Loops.cc:$line: " "$tree/out" && reported=yes
  if [ "${kind// /}" = loop ] && [ $reported = no ]; then
    echo "line $line not reported: ${row#*|}" >&2; cat "$tree/out" >&2; exit 1
  fi
  if [ "${kind// /}" = ok ] && [ $reported = yes ]; then
    echo "line $line reported: ${row#*|}" >&2; cat "$tree/out" >&2; exit 1
  fi
done
echo "event loop check: ok"
