#pragma once

// The remote-desktop server on Linux: a systemd service (xrdp, or GNOME's
// remote desktop service) that must be installed and enabled. Asked of
// systemd over D-Bus (org.freedesktop.systemd1, GetUnitFileState).

#include "platform/RemoteDesktopServer.h"

#include <QDBusConnection>
#include <QString>

namespace plat::linuxbackend {

class CSystemdRemoteDesktopServer : public IRemoteDesktopServer {
public:
    // The unit named by the machine value "RemoteDesktopService" on the
    // system bus.
    CSystemdRemoteDesktopServer();
    // For tests: a given bus and unit.
    CSystemdRemoteDesktopServer(const QDBusConnection& bus, const QString& unit);

    // True when the unit file's state is "enabled" (or "enabled-runtime");
    // false for any other state, an unknown unit, a unit name that is not a
    // plain service name, or no systemd on the bus.
    bool IsAvailable() override;

    // The unit used when the machine value is absent.
    static QString DefaultUnit() { return QStringLiteral("xrdp.service"); }
    // A plain service unit name: letters, digits, ":-_.@\" and ".service".
    static bool IsServiceName(const QString& unit);

private:
    QDBusConnection m_bus;
    QString m_unit;
};

} // namespace plat::linuxbackend
