/*
 * Reads the configured PAM service names and the kernel's table of Unix sockets to tell which
 * sessions are the server's and which displays it is connected to now. DisplayNumber turns a
 * session's X display into the number ConnectedDisplays reports, so a caller can match the two.
 * The only state is the service list and the table's path, both fixed at construction, and the
 * table is read again on every call.
 */
#include "platform/linux/XrdpClients.h"

#include "platform/Registry.h"

#include <QFile>
#include <QRegularExpression>

namespace plat::linuxbackend {

namespace {

const QString kDefaultService = QStringLiteral("xrdp-sesman");
const QString kUnixSocketTable = QStringLiteral("/proc/net/unix");
const QString kDisplaySocket = QStringLiteral("/xrdp_display_");
// The socket state of a connected end (SS_CONNECTED) in the kernel's table.
const QString kConnected = QStringLiteral("03");
// A table bigger than this is not read further (thousands of sockets).
constexpr qint64 kMaxTableBytes = 8 * 1024 * 1024;

} // namespace

CXrdpClients::CXrdpClients() : CXrdpClients(ConfiguredServices(), kUnixSocketTable) {}

CXrdpClients::CXrdpClients(QStringList services, QString unixSocketTable)
    : m_services(std::move(services)), m_table(std::move(unixSocketTable))
{
}

QStringList CXrdpClients::ConfiguredServices()
{
    const QString configured = QueryRegString(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Quillmark\\Lumatra"),
                                              QStringLiteral("RemoteDesktopPamService"));
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList services = configured.split(separators, Qt::SkipEmptyParts);
    // An empty value, or one of separators only, gives the default. For example, "a, b" gives {a,
    // b}.
    return services.isEmpty() ? QStringList{kDefaultService} : services;
}

bool CXrdpClients::IsServerService(const QString& service) const
{
    return !service.isEmpty() && m_services.contains(service);
}

std::optional<int> CXrdpClients::DisplayNumber(const QString& display)
{
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        return std::nullopt;
    }
    // Only the part after the last colon counts, up to the screen: "host:10.0" gives "10".
    const QString number = display.mid(colon + 1).section(QLatin1Char('.'), 0, 0);
    bool ok = false;
    const int value = number.toInt(&ok);
    // The leading-digit test refuses text such as "+5" or " 5", which toInt would accept.
    if (!ok || value < 0 || number.isEmpty() || !number.front().isDigit()) {
        return std::nullopt;
    }
    return value;
}

QSet<int> CXrdpClients::ConnectedDisplays() const
{
    QSet<int> displays;
    QFile table(m_table);
    if (!table.open(QIODevice::ReadOnly)) {
        return displays;
    }
    // "Num RefCount Protocol Flags Type St Inode Path": the connected end of
    // a display socket has state 03 and the socket's path.
    qint64 read = 0;
    while (!table.atEnd() && read < kMaxTableBytes) {
        const QByteArray raw = table.readLine(4096);
        read += raw.size();
        // simplified() collapses runs of spaces, so field 5 is the state and fields 7 onward are
        // the path, joined back together when it holds spaces.
        const QStringList fields = QString::fromUtf8(raw).simplified().split(QLatin1Char(' '));
        if (fields.size() < 8 || fields.at(5) != kConnected) {
            continue;
        }
        const QString path = fields.mid(7).join(QLatin1Char(' '));
        // The last occurrence is used, and whatever follows it must be a whole number. For
        // example, ".../xrdp_display_10" gives 10, and a name with a non-digit tail is skipped.
        const qsizetype at = path.lastIndexOf(kDisplaySocket);
        if (at < 0) {
            continue;
        }
        bool ok = false;
        const int display = path.mid(at + kDisplaySocket.size()).toInt(&ok);
        if (ok && display >= 0) {
            displays.insert(display);
        }
    }
    return displays;
}

} // namespace plat::linuxbackend
