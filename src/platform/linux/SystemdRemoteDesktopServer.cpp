/*
 * Reports whether a systemd service unit is installed and enabled by asking systemd's manager over
 * the system bus. The unit comes from a machine registry value or DefaultUnit, and its name is
 * checked before any call is made.
 */
#include "platform/linux/SystemdRemoteDesktopServer.h"

#include "platform/Registry.h"

#include <QDBusMessage>
#include <QRegularExpression>

namespace plat::linuxbackend {

namespace {

constexpr int kCallTimeoutMs = 5000;

QString ConfiguredUnit()
{
    const QString unit = QueryRegString(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Quillmark\\Lumatra"),
                                        QStringLiteral("RemoteDesktopService"));
    // An empty value gives DefaultUnit.
    return unit.isEmpty() ? CSystemdRemoteDesktopServer::DefaultUnit() : unit;
}

} // namespace

CSystemdRemoteDesktopServer::CSystemdRemoteDesktopServer()
    : CSystemdRemoteDesktopServer(QDBusConnection::systemBus(), ConfiguredUnit())
{
}

CSystemdRemoteDesktopServer::CSystemdRemoteDesktopServer(const QDBusConnection& bus, const QString& unit)
    : m_bus(bus), m_unit(unit)
{
}

bool CSystemdRemoteDesktopServer::IsServiceName(const QString& unit)
{
    // E.g. xrdp.service matches, while foo.socket, a name of more than 248 characters before
    // .service, or -x.service are refused.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9:_.@\\\\-]{1,248}\\.service$"));
    return name.match(unit).hasMatch() && !unit.startsWith(QLatin1Char('-'));
}

bool CSystemdRemoteDesktopServer::IsAvailable()
{
    if (!IsServiceName(m_unit) || !m_bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
        QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("GetUnitFileState"));
    call << m_unit;
    // A blocking call of at most 5 s; an error reply, or a reply without arguments, counts as
    // unavailable.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    const QString state = reply.arguments().first().toString();
    return state == QLatin1String("enabled") || state == QLatin1String("enabled-runtime");
}

} // namespace plat::linuxbackend
