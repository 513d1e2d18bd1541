#include "platform/Paths.h"

#include <QDir>

namespace plat {

PlatformKind CurrentPlatform()
{
    const QByteArray value = qgetenv("LUMATRA_PLATFORM");
    if (value.isEmpty()) {
        // An installed program runs on the machine's own facilities; one
        // under a relocated root is a test, a demonstration or development.
        return IsRootRelocated() ? PlatformKind::Sim : PlatformKind::Linux;
    }
    return value == "linux" ? PlatformKind::Linux : PlatformKind::Sim;
}

bool IsRootRelocated()
{
    return !qEnvironmentVariableIsEmpty("LUMATRA_ROOT");
}

QString RootDir()
{
    if (!IsRootRelocated()) {
        return QStringLiteral("/");
    }
    QString root = QDir::cleanPath(QDir(qEnvironmentVariable("LUMATRA_ROOT")).absolutePath());
    return root;
}

QString SystemPath(const QString& absolutePath)
{
    const QString root = RootDir();
    if (root == QLatin1String("/")) {
        return QDir::cleanPath(absolutePath);
    }
    return QDir::cleanPath(root + QLatin1Char('/') + absolutePath);
}

QString CommonAppDataDir()
{
    return SystemPath(QStringLiteral("/var/lib"));
}

} // namespace plat
