// The main program: a tray-resident application, one per user.
#include "automation/LumatraBusService.h"
#include "platform/SingleInstance.h"
#include "shell/FileSharingUtilityApp.h"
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
    "  -h, --help prints this text and exits\n"
    "\n"
    "One Lumatra runs per user; a second start hands its option to it.\n"
    "The manual opens from the Help menu; lumatra-cli(1) drives the running\n"
    "Lumatra from scripts.\n";

// The usage error's exit code, as command-line tools use it.
constexpr int kExitUsage = 64;

// The options that only print: --version and --help. Returns the exit code
// when the argument is one, -1 otherwise.
int PrintOnlyOption(const char* argument)
{
    if (std::strcmp(argument, "--version") == 0) {
        std::printf("lumatra %s\n", LUMATRA_VERSION);
        return 0;
    }
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    // Alone, the options that only print are answered before the toolkit
    // starts, so they work without a display.
    if (argc == 2) {
        if (const int code = PrintOnlyOption(argv[1]); code >= 0) {
            return code;
        }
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
    // The toolkit has taken its own options (-platform, ...) out by now.
    const QStringList arguments = QApplication::arguments().mid(1);
    if (const std::optional<QString> unknown = FirstUnknownOption(arguments)) {
        std::fprintf(stderr, "lumatra: unknown option '%s'\nTry 'lumatra --help' for the options.\n",
                     qUtf8Printable(*unknown));
        return kExitUsage;
    }
    for (const QString& argument : arguments) {
        if (const int code = PrintOnlyOption(qUtf8Printable(argument)); code >= 0) {
            return code;
        }
    }
    return shell::RunLumatra(arguments, automation::CreateBusService);
}
