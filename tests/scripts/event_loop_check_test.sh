#!/usr/bin/env bash
# Runs scripts/check-event-loops on a small application tree: every call that
# runs a loop inside a handler is reported with its file and line; the forms
# the application uses instead, comments, strings and main.cc's own loop pass.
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
void Open(QDialog* d, QMenu* m, QToolButton* b) {
  d->open();
  m->popup(QPoint());
  b->setText("processEvents InstantPopup .exec(");
  /* QFileDialog::getOpenFileName(
     spans lines */ d->show();
}
CODE
"$python" "$check" --root "$tree"

cat > "$app/Views/Loops.cc" <<'CODE'
void Ask(QDialog* d, QMenu& m, QToolButton* b) {
  d->exec();
  m.exec(QCursor::pos());
  QMenu::exec({}, QPoint());
  QFileDialog::getSaveFileName(nullptr);
  QMessageBox::warning(nullptr, "a", "b");
  QInputDialog::getText(nullptr, "a", "b");
  b->setPopupMode(QToolButton::InstantPopup);
  QEventLoop loop;
  QCoreApplication::processEvents();
  d->show();
}
CODE
if "$python" "$check" --root "$tree" 2> "$tree/out"; then
  echo "check-event-loops passed a tree with loops" >&2
  exit 1
fi
for line in 2 3 4 5 6 7 8 9 10; do
  grep -q "agent/mac/VantorellMenu/Views/Loops.cc:$line: " "$tree/out" || {
    echo "line $line not reported:" >&2; cat "$tree/out" >&2; exit 1; }
done
if grep -q -e 'Loops.cc:1[12]: ' -e 'Loops.cc:1: ' -e 'Clean.cc' -e 'main.cc' "$tree/out"; then
  echo "an allowed form was reported:" >&2; cat "$tree/out" >&2; exit 1
fi
echo "event loop check: ok"
