#include "platform/RemoteViewer.h"

#include "platform/linux/TigerVncViewer.h"
#include "platform/sim/SimRemoteViewer.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace plat {

namespace {

bool IsDottedIpv4(const QString& host)
{
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    if (!dotted.match(host).hasMatch()) {
        return false;
    }
    QHostAddress address;
    return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

bool IsHostName(const QString& host)
{
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

} // namespace

bool IsValidViewerHost(const QString& host)
{
    if (host.isEmpty()) {
        return false;
    }
    // A name made only of digits and dots must be a real IPv4 address.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (numeric.match(host).hasMatch()) {
        return IsDottedIpv4(host);
    }
    return IsHostName(host);
}

std::unique_ptr<IRemoteViewer> CreateRemoteViewer(PlatformKind kind)
{
    // A demonstration on the simulated platform may show the simulated
    // phone's screen in the real viewer.
    if (kind == PlatformKind::Sim && qEnvironmentVariable("LUMATRA_SIM_VIEWER") != QLatin1String("vncviewer")) {
        return std::make_unique<sim::CSimRemoteViewer>();
    }
    return std::make_unique<linuxbackend::CTigerVncViewer>();
}

} // namespace plat
