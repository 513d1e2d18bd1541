#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace plat::linuxbackend {

// A client of the desktop's notification daemon
// (org.freedesktop.Notifications on the session bus): shows a notification
// with a title and a body, replaces or closes it, and reports a click on it
// (the "default" action) and its closing.
//
// Rule kept: the body is plain text. Where the daemon reads markup in bodies
// ("body-markup" capability) the text is escaped, so "<b>" from a phone shows
// as those three characters. A missing or silent daemon costs a bounded wait
// and an id of 0, never a hang.
class CDesktopNotifications : public QObject {
    Q_OBJECT
public:
    // The daemon on this bus; the application name it is shown under.
    CDesktopNotifications(const QDBusConnection& bus, const QString& appName);

    // Shows the notification (in place of replacesId when that is not 0);
    // returns the daemon's id, or 0 when it could not be shown.
    uint32_t Show(const QString& summary, const QString& body, uint32_t replacesId = 0);
    // Closes a notification; false when the daemon did not take the call.
    bool Close(uint32_t id);

    // Called with the notification's id when the user clicks it.
    void SetClickHandler(std::function<void(uint32_t)> handler) { m_onClick = std::move(handler); }
    // Called with the id when a notification closed (expired, dismissed, closed).
    void SetClosedHandler(std::function<void(uint32_t)> handler) { m_onClosed = std::move(handler); }

    // The bound of one call to the daemon.
    static constexpr int kCallTimeoutMs = 3000;

private Q_SLOTS:
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnNotificationClosed(uint id, uint reason);

private:
    // Whether the daemon reads markup in bodies (asked once per daemon).
    bool BodyTakesMarkup();

    QDBusConnection m_bus;
    QString m_appName;
    std::optional<bool> m_bodyMarkup;
    std::function<void(uint32_t)> m_onClick;
    std::function<void(uint32_t)> m_onClosed;
};

} // namespace plat::linuxbackend
