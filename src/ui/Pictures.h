#pragma once

// The main program's pictures by resource number, drawn from the SVG files
// of resources/pictures at the size asked for.

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace ui {

constexpr int IDI_APPLICATION_ICON = 128; // the application
constexpr int IDI_LINK_PC = 129;          // PC end of the moving-icon row
constexpr int IDI_LINK_PHONE = 130;       // phone end of the moving-icon row
constexpr int IDI_LINK_MOVING = 131;      // the small travelling marker
constexpr int IDB_LINK_LINE = 132;        // the line between the ends
constexpr int IDI_ELEVATION_SHIELD = 133; // on a button that asks for elevation
constexpr int IDB_FEATURE_COPY = 150;          // the main window's file copy button
constexpr int IDB_FEATURE_REMOTE = 154;        // its remote smartphone button
constexpr int IDB_FEATURE_TETHERING_ON = 158;  // its tethering button while tethering is on
constexpr int IDB_FEATURE_TETHERING_OFF = 162; // and while it is off

// The picture drawn at size (device-independent pixels); a null pixmap for
// an unknown number.
QPixmap Picture(int id, QSize size);
// The application icon at the usual window-icon sizes.
QIcon ApplicationIcon();

} // namespace ui
