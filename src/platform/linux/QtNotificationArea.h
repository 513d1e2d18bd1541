#pragma once

#include "platform/NotificationArea.h"
#include "platform/linux/DesktopNotifications.h"

#include <QDBusServiceWatcher>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

namespace plat::linuxbackend {

// The notification area of a Linux desktop: the icon is a QSystemTrayIcon
// (a StatusNotifierItem where the desktop offers one, else the X11 tray), the
// balloon is a desktop notification that replaces the previous one. Qt's
// clicks become the raw events (a click is down and up, a double click is the
// double-click press and up, the context request is a right click); a click
// on the notification is the balloon click; a StatusNotifierWatcher appearing
// on the session bus is a new notification area.
class CQtNotificationArea : public QObject, public INotificationArea {
    Q_OBJECT
public:
    // The session bus's notification daemon and tray.
    CQtNotificationArea();
    // For tests: the daemon on the given bus.
    explicit CQtNotificationArea(const QDBusConnection& bus);
    ~CQtNotificationArea() override;

    void SetListener(std::function<void(TrayEvent)> listener) override;
    bool IsAvailable() const override;
    bool Notify(TrayAction action, const TrayUpdate& update) override;
    void PopupMenu(QMenu* menu) override;
    int DoubleClickTimeMs() const override;

private:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    void Fire(TrayEvent event);
    void ShowBalloon(const QString& title, const QString& text);

    std::function<void(TrayEvent)> m_listener;
    QSystemTrayIcon m_icon;
    CDesktopNotifications m_notifications;
    QDBusServiceWatcher m_watcher;
    uint32_t m_balloonId = 0; // the notification showing, 0 for none
};

} // namespace plat::linuxbackend
