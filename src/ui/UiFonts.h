#pragma once

// The fonts of the program's windows: the face named by string 500, with a
// CJK face of the system behind it for the Japanese texts when that face is
// not installed.

#include <QFont>

namespace ui {

// The window font at pointSize (9 for page text, 12 for page headers, 10
// for the small dialogs), normal weight.
QFont WindowFont(int pointSize);

} // namespace ui
