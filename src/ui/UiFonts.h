#pragma once

// The fonts of the program's windows: the face named by string 500, and when
// that face is not installed a CJK face of the system for Japanese texts, or
// the desktop's own face for English ones.

#include <QFont>

namespace ui {

// The window font at pointSize (9 for page text, 12 for page headers, 10
// for the small dialogs), normal weight.
QFont WindowFont(int pointSize);

} // namespace ui
