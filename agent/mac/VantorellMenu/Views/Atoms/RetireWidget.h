// Taking a rendered subtree down while one of its widgets may still be inside
// its own event. A button whose `clicked` makes its model emit `changed` is
// still in `mouseReleaseEvent` when the view renders again; deleting it there
// frees the object Qt is about to read. Retiring it instead makes it vanish at
// once (hidden, out of its layout, so the new content takes its place in the
// same frame) and deletes it once control is back in the event loop.
#pragma once

class QLayout;
class QWidget;

namespace vantorell::menu {

// Hides `widget`, takes it out of its parent's layout (nested layouts too) and
// deletes it later. Null does nothing.
void RetireWidget(QWidget* widget);

// Empties `layout` and the layouts nested in it, retiring every widget they
// hold.
void RetireLayoutItems(QLayout* layout);

}  // namespace vantorell::menu
