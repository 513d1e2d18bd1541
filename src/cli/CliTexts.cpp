/*
 * Builds every text lumatra-cli shows: the full help from a command table, a command's usage line,
 * the version line, and the messages for usage and runtime errors. Texts are translated in the
 * "lumatra-cli" context. The table marks its descriptions with QT_TRANSLATE_NOOP so translation
 * tools can collect them, while Tr translates them when they are used. Command synopses and names
 * are never translated.
 */
#include "cli/CliTexts.h"

#include <QCoreApplication>

namespace cli::text {
namespace {

// The context must match the one in the QT_TRANSLATE_NOOP marks, or the table's translations are
// not found.
QString Tr(const char* text)
{
    return QCoreApplication::translate("lumatra-cli", text);
}

struct CommandHelp {
    // Matched by FindCommand to build one command's usage line.
    const char* name;
    const char* synopsis; // command syntax: never translated
    // May span lines with '\n'; Indented lines each one up under the first.
    const char* description;
};

// In the order the help lists them.
const CommandHelp kCommands[] = {
    {"profiles", "profiles", QT_TRANSLATE_NOOP("lumatra-cli", "List the user's profiles; * marks the current one.")},
    {"select", "select UUID|NAME", QT_TRANSLATE_NOOP("lumatra-cli", "Make a profile the current one.")},
    {"delete", "delete UUID|NAME",
     QT_TRANSLATE_NOOP("lumatra-cli", "Delete a profile (and its share) as the main window's menu does.")},
    {"copy", "copy [--direction to-pc|to-phone] [--policy 0|1|2] [--password-stdin] [--no-wait]",
     QT_TRANSLATE_NOOP("lumatra-cli",
                       "Copy files between the current profile's folder and the phone, and wait for the end\n"
                       "(policy for files that exist: 0 replace, 1 keep, 2 keep both). When the copy asks\n"
                       "for the PC password, the next line of standard input answers.")},
    {"view", "view [--stop] [--no-wait]",
     QT_TRANSLATE_NOOP("lumatra-cli",
                       "Show the phone's screen in the viewer and wait until the viewer ends;\n"
                       "--stop closes the running viewer.")},
    {"pair", "pair --device ADDR --name NAME --folder DIR --password-stdin [--replace]",
     QT_TRANSLATE_NOOP("lumatra-cli",
                       "Pair the phone of that address through the setup wizard, with that profile name\n"
                       "and folder, and wait for the end. The PC password is the first line of standard\n"
                       "input, the next line each time the phone asks again. --replace replaces the\n"
                       "phone's existing profile.")},
    {"answer", "answer --password-stdin [--no-wait]",
     QT_TRANSLATE_NOOP("lumatra-cli",
                       "Answer the password request of the running copy or pairing with the first line of\n"
                       "standard input (the request that waits, else the next one; \"waiting\" is printed\n"
                       "first when none waits yet), then wait for the end. --no-wait answers only a\n"
                       "request that waits now.")},
    {"cancel", "cancel", QT_TRANSLATE_NOOP("lumatra-cli", "Cancel the running copy or pairing, or close the viewer.")},
    {"tether", "tether on|off [--no-wait]",
     QT_TRANSLATE_NOOP("lumatra-cli",
                       "Switch tethering on or off as the main window's switch does, and wait for the\n"
                       "tethering window's end.")},
    {"status", "status", QT_TRANSLATE_NOOP("lumatra-cli", "Print the program's state.")},
    {"show", "show main|version|help",
     QT_TRANSLATE_NOOP("lumatra-cli", "Show the main window, the version dialog or the manual.")},
    {"exit", "exit", QT_TRANSLATE_NOOP("lumatra-cli", "End lumatra as the tray menu's Exit does.")},
    {"watch", "watch",
     QT_TRANSLATE_NOOP("lumatra-cli",
                       "Print the program's signals until interrupted (the first line, \"watching\", says\n"
                       "the subscription stands).")},
    {"help", "help", QT_TRANSLATE_NOOP("lumatra-cli", "Print this help.")},
};

// Searches this help table, which is separate from the option parser's table; a name missing here
// gets no usage line.
const CommandHelp* FindCommand(const QString& name)
{
    for (const CommandHelp& command : kCommands) {
        if (name == QLatin1String(command.name)) {
            return &command;
        }
    }
    return nullptr;
}

// Indents the first line and every line after a newline: "a\nb" with 2 spaces becomes "  a\n  b".
QString Indented(const QString& text, int spaces)
{
    const QString indent(spaces, QLatin1Char(' '));
    // replace changes the string in place, so it works on a copy of the const argument.
    return indent + QString(text).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
}

} // namespace

QString Help()
{
    QString help = Tr("Usage: lumatra-cli [--json] COMMAND [OPTIONS]\n"
                      "Drives the running lumatra of this user over the session bus.\n"
                      "\n"
                      "Commands:\n");
    for (const CommandHelp& command : kCommands) {
        // The synopsis goes at 2 spaces and its description below it at 6.
        help += Indented(QString::fromLatin1(command.synopsis), 2) + QLatin1Char('\n');
        help += Indented(Tr(command.description), 6) + QLatin1Char('\n');
    }
    help += Tr("\n"
               "Options:\n"
               "  --json       print JSON: one array or object for a listing, one object per line\n"
               "               for events\n"
               "  -h, --help   print this help and exit\n"
               "  --version    print the version and exit\n"
               "\n"
               "A password is read from standard input only, never from the command line.\n"
               "\n"
               "Exit status: 0 done; 1 the feature ended with a failure; 2 lumatra is not running\n"
               "(or there is no session bus); 3 busy with another feature; 4 no such profile, or\n"
               "none selected; 5 not offered for this profile, or lumatra is exiting; 6 nothing\n"
               "waits for that request; 7 lumatra did not answer; 10 cancelled; 64 usage error.\n");
    return help;
}

QString Version()
{
    // Uses whatever version string the application object was given.
    return QStringLiteral("lumatra-cli %1").arg(QCoreApplication::applicationVersion());
}

QString Hint()
{
    return Tr("Try 'lumatra-cli --help' for more information.");
}

// Returns empty for a name not in the table, so the caller can leave the line out.
QString CommandUsage(const QString& command)
{
    const CommandHelp* found = FindCommand(command);
    if (!found) {
        return {};
    }
    // Only the frame around the synopsis is translated; the synopsis itself stays as written.
    return Tr("usage: lumatra-cli [--json] %1").arg(QString::fromLatin1(found->synopsis));
}

QString UnknownCommand(const QString& command)
{
    return Tr("unknown command '%1'").arg(command);
}

QString UnknownOption(const QString& option)
{
    return Tr("unknown option '%1'").arg(option);
}

QString MissingValue(const QString& option)
{
    return Tr("option '%1' needs a value").arg(option);
}

QString InvalidValue(const QString& option, const QString& value)
{
    // arg(option, value) fills %1 with the option and %2 with the value, giving "invalid value 'x'
    // for '--policy'"; translators may reorder the two.
    return Tr("invalid value '%2' for '%1'").arg(option, value);
}

QString MissingOption(const QString& option)
{
    return Tr("option '%1' is required").arg(option);
}

QString MissingArgument(const QString& what)
{
    // The argument is the operand's syntax name, for example "UUID|NAME is missing".
    return Tr("%1 is missing").arg(what);
}

QString UnexpectedArgument(const QString& argument)
{
    return Tr("unexpected argument '%1'").arg(argument);
}

QString OptionsExclude(const QString& option, const QString& other)
{
    // Called as ("--no-wait", "--stop"), which gives "'--no-wait' does not go with '--stop'".
    return Tr("'%1' does not go with '%2'").arg(option, other);
}

QString NotRunning()
{
    return Tr("lumatra is not running");
}

QString NoSessionBus()
{
    return Tr("lumatra is not running: there is no session bus");
}

QString NoAnswer(const QString& detail)
{
    return Tr("lumatra did not answer (%1)").arg(detail);
}

QString Ended()
{
    return Tr("lumatra ended");
}

QString PasswordFirstLine()
{
    return Tr("give the password as the first line of standard input");
}

QString PasswordAskedWithoutStdin()
{
    return Tr("the password is asked for: give it, one line each time, with --password-stdin");
}

QString NoPasswordAsked()
{
    return Tr("no password is asked for");
}

// Two whole sentences instead of an inserted word, so each one translates as a unit.
QString TetheringAlready(bool on)
{
    return on ? Tr("tethering is already on") : Tr("tethering is already off");
}

} // namespace cli::text
