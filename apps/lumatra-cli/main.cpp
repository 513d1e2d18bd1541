// lumatra-cli: scripts drive the running lumatra over the session bus.
#include "cli/LumatraCli.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMATRA_VERSION));
    return cli::RunLumatraCli(QCoreApplication::arguments().mid(1));
}
