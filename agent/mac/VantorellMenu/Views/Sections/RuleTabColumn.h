// The file and process rule tabs' column: the test bar across the top, then
// an area that takes the rest and holds the list in a 16-point margin.
#pragma once

class QVBoxLayout;
class QWidget;

namespace vantorell::menu {

// Lays `tab` out with `testBar` on top; returns the area's layout, whose
// parent widget the list is made in.
QVBoxLayout* LayOutRuleTab(QWidget* tab, QWidget* testBar);

}  // namespace vantorell::menu
