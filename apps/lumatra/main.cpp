// The main program: a tray-resident application, one per user.
#include "platform/SingleInstance.h"
#include "shell/ShellWiring.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Without a display the program runs headless rather than failing.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The toolkit looks for the user's runtime directory as it starts: give
    // it a private one of our choosing rather than let it guess.
    plat::PrepareUserRuntimeDir();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }
    return shell::RunLumatra(arguments);
}
