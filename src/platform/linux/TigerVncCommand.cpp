// Argument vector and output reading for TigerVNC's viewer.
#include "platform/linux/TigerVncCommand.h"

#include <QRegularExpression>

namespace plat::linuxbackend {

namespace {

QString Flag(const char* name, bool on)
{
    return QStringLiteral("-%1=%2").arg(QLatin1String(name), on ? QStringLiteral("1") : QStringLiteral("0"));
}

QString Value(const char* name, const QString& value)
{
    return QStringLiteral("-%1=%2").arg(QLatin1String(name), value);
}

bool IsKnownEncoding(const QString& encoding)
{
    return encoding == QLatin1String("Tight") || encoding == QLatin1String("ZRLE") ||
           encoding == QLatin1String("Hextile") || encoding == QLatin1String("Raw");
}

bool IsKeyName(const QString& key)
{
    static const QRegularExpression keyName(QStringLiteral("^[A-Za-z0-9_]{1,32}$"));
    return keyName.match(key).hasMatch();
}

} // namespace

std::optional<QStringList> VncViewerArguments(const QString& host, uint32_t port, const CVncViewerOptions& options)
{
    if (!IsValidViewerHost(host) || port < 1 || port > 65535) {
        return std::nullopt;
    }
    if (options.lowColourLevel < 0 || options.lowColourLevel > 2 || !IsKnownEncoding(options.preferredEncoding) ||
        !IsKeyName(options.menuKey)) {
        return std::nullopt;
    }
    return QStringList{
        Flag("FullScreen", options.fullScreen),
        Flag("FullColor", options.fullColour),
        Value("LowColorLevel", QString::number(options.lowColourLevel)),
        Value("PreferredEncoding", options.preferredEncoding),
        Flag("AutoSelect", options.autoSelect),
        Flag("Shared", options.shared),
        Flag("SendClipboard", options.sendClipboard),
        Flag("AcceptClipboard", options.acceptClipboard),
        Flag("ViewOnly", options.viewOnly),
        Value("MenuKey", options.menuKey),
        // Exit on a fatal error rather than wait in a dialog nobody answers.
        Flag("AlertOnFatalError", false),
        Flag("ReconnectOnError", false),
        // The usual messages, and the connection's own steps: the end of its
        // set-up is the one line every version prints once the desktop is
        // there (the pixel format is printed only when it changes).
        Value("Log", QStringLiteral("*:stderr:30,CConnection:stderr:100")),
        QStringLiteral("%1::%2").arg(host).arg(port),
    };
}

VncViewerEvent ClassifyVncViewerLine(const QString& line)
{
    const QString text = line.trimmed();
    if (text.startsWith(QLatin1String("CConnection:"))) {
        // "initialisation done" (1.12), "Initialisation done" (later): the
        // server's description is read and the desktop window made.
        return text.mid(12).trimmed().compare(QLatin1String("initialisation done"), Qt::CaseInsensitive) == 0
                   ? VncViewerEvent::Running
                   : VncViewerEvent::None;
    }
    if (text.startsWith(QLatin1String("CConn:"))) {
        const QString message = text.mid(6).trimmed();
        if (message.startsWith(QLatin1String("Connected to host"))) {
            return VncViewerEvent::Connecting;
        }
        if (message.startsWith(QLatin1String("Using pixel format"))) {
            return VncViewerEvent::Running;
        }
        if (message.startsWith(QLatin1String("unable to connect to socket")) ||
            message.startsWith(QLatin1String("unable to resolve host")) ||
            message.startsWith(QLatin1String("End of stream")) ||
            message.contains(QLatin1String("Authentication failure"), Qt::CaseInsensitive)) {
            return VncViewerEvent::Failed;
        }
    }
    return VncViewerEvent::None;
}

} // namespace plat::linuxbackend
