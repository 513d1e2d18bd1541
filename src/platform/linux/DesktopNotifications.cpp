/*
 * Sends notifications to the desktop's notification daemon and turns its signals into callbacks.
 * Notify and CloseNotification are blocking calls bounded by kCallTimeoutMs. The constructor
 * subscribes to ActionInvoked and NotificationClosed, which reach the click and closed handlers
 * with the daemon's id. Whether bodies need escaping is asked once through GetCapabilities and
 * kept in m_bodyMarkup until a Notify call fails.
 */
#include "platform/linux/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace plat::linuxbackend {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The daemon's own expiry: the notification stays as long as the desktop
// keeps such notices.
constexpr int kDefaultExpiry = -1;

} // namespace

CDesktopNotifications::CDesktopNotifications(const QDBusConnection& bus, const QString& appName)
    : m_bus(bus), m_appName(appName)
{
    // The SLOT signatures match the signals' argument types; Qt D-Bus delivers a signal only to a
    // slot whose parameters fit its signature.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(OnNotificationClosed(uint, uint)));
}

bool CDesktopNotifications::BodyTakesMarkup()
{
    // Only a successful answer is cached; after a failed query the next Show asks again.
    if (!m_bodyMarkup) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
        const QDBusReply<QStringList> reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (!reply.isValid()) {
            return true; // unknown: escaping is the safe reading
        }
        m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    }
    return *m_bodyMarkup;
}

uint32_t CDesktopNotifications::Show(const QString& summary, const QString& body, uint32_t replacesId)
{
    // With markup, "a<b" is sent as "a&lt;b", so the daemon shows the text as given.
    const QString shownBody = BodyTakesMarkup() ? body.toHtmlEscaped() : body;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // A click on the notification is its "default" action.
    const QStringList actions{QStringLiteral("default"), summary};
    // Notify's arguments in order: application name, id to replace (0 for a new one), empty icon,
    // summary, body, actions, no hints, expiry.
    call << m_appName << replacesId << QString() << summary << shownBody << actions << QVariantMap()
         << kDefaultExpiry;
    const QDBusReply<uint> reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
        m_bodyMarkup.reset(); // the daemon may have changed; ask it again next time
        return 0;
    }
    return reply.value();
}

bool CDesktopNotifications::Close(uint32_t id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << id;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    // Only whether the daemon replied is reported; the id is not checked against ids this object
    // showed.
    return reply.type() == QDBusMessage::ReplyMessage;
}

void CDesktopNotifications::OnActionInvoked(uint id, const QString& actionKey)
{
    // Other action keys are ignored, and nothing is called while no click handler is set.
    if (actionKey == QLatin1String("default") && m_onClick) {
        m_onClick(id);
    }
}

void CDesktopNotifications::OnNotificationClosed(uint id, uint reason)
{
    // The closing reason is dropped; the handler gets only the id.
    Q_UNUSED(reason);
    if (m_onClosed) {
        m_onClosed(id);
    }
}

} // namespace plat::linuxbackend
