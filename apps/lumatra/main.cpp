// The main program: a tray-resident application, one per user.
#include "automation/LumatraBusService.h"
#include "platform/SingleInstance.h"
#include "shell/ShellWiring.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

const char kHelp[] =
    "Usage: lumatra [/STARTUP | /DBOARD | /STOP]\n"
    "Links this PC with a smartphone that runs the Lumatra companion app.\n"
    "\n"
    "  /STARTUP   started at logon: stays in the tray (ends at once when you\n"
    "             have no paired phone yet)\n"
    "  /DBOARD    shows the main window (or the setup wizard without a profile)\n"
    "  /STOP      asks the running Lumatra of this user to exit\n"
    "  --version  prints the version and exits\n"
    "  --help     prints this text and exits\n"
    "\n"
    "One Lumatra runs per user; a second start hands its option to it.\n";

// The options that only print: --version and --help. Returns the exit code
// when one was given, -1 otherwise.
int PrintOnlyOption(int argc, char** argv)
{
    if (argc != 2) {
        return -1;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("lumatra %s\n", LUMATRA_VERSION);
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int code = PrintOnlyOption(argc, argv); code >= 0) {
        return code;
    }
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
    return shell::RunLumatra(arguments, automation::CreateBusService);
}
