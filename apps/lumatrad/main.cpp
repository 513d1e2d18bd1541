// The wireless service: owns every Wi-Fi change and serves lumatra's two
// channels; with a command word it installs, removes or cleans up itself.
#include "service/LumatradApp.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMATRA_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }
    return CLumatradApp::Run(arguments, QCoreApplication::applicationDirPath());
}
