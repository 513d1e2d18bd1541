#pragma once

#include "platform/Paths.h"

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

// The desktop's notification area as the tray window uses it: one icon with
// a tooltip, one balloon at a time (a desktop notification on Linux) and the
// mouse and balloon clicks of the icon, reported as the raw events the tray
// window's click logic tells apart (a button going down and up, a double
// click, a right click, a click on the balloon).
//
// Rule kept: texts are plain text; what a phone sent is never read as markup.
// Calls and events happen on the thread that made the object (the UI thread).
// Failures are returned and change nothing; the next update tries again.
//
// Backends: sim/SimNotificationArea.h (a recording area that tests click on,
// make vanish and come back), linux/QtNotificationArea.h (QSystemTrayIcon and
// org.freedesktop.Notifications over D-Bus).

namespace plat {

enum class TrayEvent {
    LeftDown,        // the left button went down on the icon
    LeftUp,          // it went up again
    LeftDoubleClick, // the second press of a double click (an LeftUp follows)
    RightUp,         // right click (context menu request)
    BalloonClick,    // the user clicked the balloon
    AreaCreated,     // the notification area (re)appeared: icons must be added again
};

enum class TrayAction { Add, Modify, Delete };

// One update of the icon; what is absent is left as it is.
struct TrayUpdate {
    std::optional<QIcon> icon;
    std::optional<QString> tooltip;
    // A balloon: the title and its text. An empty text removes the balloon
    // that is showing.
    std::optional<QString> balloonTitle;
    std::optional<QString> balloonText;
};

class INotificationArea {
public:
    virtual ~INotificationArea() = default;

    // Where the icon's events go; set before the first Notify.
    virtual void SetListener(std::function<void(TrayEvent)> listener) = 0;
    // False where the desktop has no notification area (the program runs on
    // without an icon).
    virtual bool IsAvailable() const = 0;
    // Adds, changes or removes the icon; false when the area refused it.
    virtual bool Notify(TrayAction action, const TrayUpdate& update) = 0;
    // Opens the menu at the pointer (the menu stays the caller's).
    virtual void PopupMenu(QMenu* menu) = 0;
    // The desktop's double-click time in milliseconds.
    virtual int DoubleClickTimeMs() const = 0;
};

std::unique_ptr<INotificationArea> CreateNotificationArea(PlatformKind kind);

} // namespace plat
