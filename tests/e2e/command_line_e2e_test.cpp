// The programs' command lines as a user of Linux tools meets them:
// lumatra-cli's exit code and streams for each kind of command line (help,
// version, usage errors, lumatra not running, no session bus), its bash
// completion offering what its help names, lumatra refusing an argument it
// does not know while its own options and the toolkit's pass, and lumatrad's
// help.
#include "SimSystem.h"

#include "support/PrivateBus.h"

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// The version the programs report: what follows "lumatra " in lumatra --version.
QString ProgramVersion()
{
    // lumatra runs with the caller's own environment. section(' ', 1) drops the first field and
    // keeps the rest, so "lumatra V" gives "V".
    return RunProgram(LumatraProgram(), {QStringLiteral("--version")}, QProcessEnvironment::systemEnvironment())
        .out.trimmed()
        .section(QLatin1Char(' '), 1);
}

// Each test gets its own session bus, on which no lumatra is registered, and its own empty root.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.Start()) << qPrintable(m_bus.Error());
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.Address());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("LUMATRA_ROOT"), m_root.path());
        // The C locale keeps the messages the tables compare untranslated.
        m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    }

    CPrivateBus m_bus; // a session bus on which no lumatra runs
    QTemporaryDir m_root;
    // The fixture starts from the caller's environment; SetUp then overrides the bus, the
    // platform, the root and the locale.
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
};

TEST_F(CommandLine, LumatraCliExitCodesAndStreams)
{
    // noBus points at a socket path inside the fresh temporary root, and no test creates anything
    // there, so connecting to the bus fails.
    QProcessEnvironment noBus = m_env;
    noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/no-bus").arg(m_root.path()));
    const QString help = QStringLiteral("Usage: lumatra-cli [--json] COMMAND");
    const QString hint = QStringLiteral("Try 'lumatra-cli --help' for more information.");
    const QString notRunning = QStringLiteral("lumatra-cli: lumatra is not running\n");
    enum Stream { Out, Err };
    // Exit 64 marks a command line that lumatra-cli rejects, 0 marks help and version, and 2 marks
    // a valid command that finds no lumatra.
    const struct {
        QStringList arguments;
        int exit;
        Stream stream;         // where the text goes; the other stream stays empty
        QStringList contains;  // lines the stream holds
        // Only the last row sets this; it is what picks noBus in the loop.
        bool withoutBus = false;
    } table[] = {
        {{}, 64, Err, {help}},
        {{QStringLiteral("--json")}, 64, Err, {help}},
        {{QStringLiteral("--help")}, 0, Out, {help, QStringLiteral("Exit status:")}},
        {{QStringLiteral("-h")}, 0, Out, {help}},
        {{QStringLiteral("help")}, 0, Out, {help}},
        {{QStringLiteral("copy"), QStringLiteral("--help")}, 0, Out, {help}},
        {{QStringLiteral("--version")}, 0, Out, {QStringLiteral("lumatra-cli %1\n").arg(ProgramVersion())}},
        {{QStringLiteral("frobnicate")}, 64, Err, {QStringLiteral("lumatra-cli: unknown command 'frobnicate'\n"), hint}},
        {{QStringLiteral("--bogus"), QStringLiteral("status")}, 64, Err, {QStringLiteral("unknown option '--bogus'"), hint}},
        {{QStringLiteral("copy"), QStringLiteral("--bogus")},
         64,
         Err,
         {QStringLiteral("lumatra-cli: unknown option '--bogus'\nusage: lumatra-cli [--json] copy [--direction"), hint}},
        {{QStringLiteral("copy"), QStringLiteral("--policy")}, 64, Err, {QStringLiteral("option '--policy' needs a value")}},
        {{QStringLiteral("copy"), QStringLiteral("--policy=7")}, 64, Err, {QStringLiteral("invalid value '7' for '--policy'")}},
        {{QStringLiteral("copy"), QStringLiteral("--direction"), QStringLiteral("sideways")},
         64,
         Err,
         {QStringLiteral("invalid value 'sideways' for '--direction'")}},
        {{QStringLiteral("select")}, 64, Err, {QStringLiteral("UUID|NAME is missing"), QStringLiteral("select UUID|NAME")}},
        {{QStringLiteral("status"), QStringLiteral("extra")}, 64, Err, {QStringLiteral("unexpected argument 'extra'")}},
        {{QStringLiteral("tether"), QStringLiteral("sideways")}, 64, Err, {QStringLiteral("invalid value 'sideways' for 'tether'")}},
        {{QStringLiteral("view"), QStringLiteral("--stop"), QStringLiteral("--no-wait")},
         64,
         Err,
         {QStringLiteral("'--no-wait' does not go with '--stop'")}},
        {{QStringLiteral("pair"), QStringLiteral("--device"), QStringLiteral("11:22:33:44:55:66"), QStringLiteral("--name"),
          QStringLiteral("Phone"), QStringLiteral("--folder"), QStringLiteral("/tmp")},
         64,
         Err,
         {QStringLiteral("option '--password-stdin' is required")}},
        {{QStringLiteral("answer")}, 64, Err, {QStringLiteral("option '--password-stdin' is required")}},
        // A command line that fits reaches the bus, where no lumatra answers.
        {{QStringLiteral("status")}, 2, Err, {notRunning}},
        {{QStringLiteral("--json"), QStringLiteral("copy"), QStringLiteral("--policy=2"), QStringLiteral("--no-wait")},
         2,
         Err,
         {notRunning}},
        {{QStringLiteral("select"), QStringLiteral("--"), QStringLiteral("--odd name")}, 2, Err, {notRunning}},
        {{QStringLiteral("status")}, 2, Err, {QStringLiteral("lumatra is not running: there is no session bus")}, true},
    };
    // SCOPED_TRACE labels each failure with its command line. Every row also checks that the other
    // stream stays empty and that no raw D-Bus error name shows up in stderr.
    for (const auto& row : table) {
        const ProgramRun run = RunProgram(CliProgram(), row.arguments, row.withoutBus ? noBus : m_env);
        SCOPED_TRACE(qPrintable(QStringLiteral("lumatra-cli ") + row.arguments.join(QLatin1Char(' '))));
        EXPECT_EQ(run.exit, row.exit) << qPrintable(run.out + run.err);
        const QString& text = row.stream == Out ? run.out : run.err;
        const QString& other = row.stream == Out ? run.err : run.out;
        for (const QString& expected : row.contains) {
            EXPECT_TRUE(text.contains(expected)) << qPrintable(text);
        }
        EXPECT_TRUE(other.isEmpty()) << qPrintable(other);
        EXPECT_FALSE(run.err.contains(QLatin1String("org.freedesktop"))) << "the bus's own error leaked";
    }
}

// The completion offers every command the help names, and for each command
// every option its synopsis names.
TEST_F(CommandLine, BashCompletionOffersWhatTheHelpNames)
{
    const QString help = RunProgram(CliProgram(), {QStringLiteral("--help")}, m_env).out;
    QMap<QString, QSet<QString>> synopses; // command -> its options
    // Only the text before "\nOptions:" is scanned. Each line with two leading spaces and a
    // lowercase word gives a command (capture 1), and every --word in the rest of that line is one
    // of its options. For example, "  copy [--direction DIR]" adds "--direction" to
    // synopses["copy"].
    static const QRegularExpression synopsisLine(QStringLiteral("^  ([a-z]+)(.*)$"), QRegularExpression::MultilineOption);
    static const QRegularExpression option(QStringLiteral("--[a-z-]+"));
    for (auto lines = synopsisLine.globalMatch(help.section(QStringLiteral("\nOptions:"), 0, 0)); lines.hasNext();) {
        const auto line = lines.next();
        // operator[] creates an empty set, so a command whose synopsis has no options is still
        // counted as a command.
        QSet<QString>& options = synopses[line.captured(1)];
        for (auto found = option.globalMatch(line.captured(2)); found.hasNext();) {
            options.insert(found.next().captured());
        }
    }
    // If the help layout stopped matching the pattern, every later check would pass vacuously;
    // this assertion stops that.
    ASSERT_TRUE(synopses.contains(QStringLiteral("copy"))) << qPrintable(help);

    // Completes "lumatra-cli WORDS" at its last (possibly empty) word.
    auto complete = [](const QStringList& words) {
        // In bash -c, $0 is the completion file and "$@" holds the words. lumatra-cli takes index
        // 0, so $# is the index of the last word. For {"copy", "--"}, COMP_CWORD is 2, and
        // COMP_WORDS[2] is "--".
        const QStringList script{
            QStringLiteral("-c"),
            QStringLiteral("source \"$0\"; COMP_WORDS=(lumatra-cli \"$@\"); COMP_CWORD=$#; _lumatra_cli; "
                           "printf '%s\\n' \"${COMPREPLY[@]}\""),
            QStringLiteral(LUMATRA_SOURCE_DIR "/data/completion/lumatra-cli")};
        // SkipEmptyParts drops the empty piece after printf's final newline. An empty COMPREPLY
        // still prints one blank line, and that is dropped too.
        const QStringList offered =
            RunProgram(QStringLiteral("bash"), script + words, QProcessEnvironment::systemEnvironment())
                .out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return QSet<QString>(offered.begin(), offered.end());
    };
    const QStringList commands = synopses.keys();
    // With one empty word, the commands offered must be exactly the commands in the help, no more
    // and no fewer.
    EXPECT_EQ(complete({QString()}), QSet<QString>(commands.begin(), commands.end()));
    for (auto it = synopses.constBegin(); it != synopses.constEnd(); ++it) {
        const QSet<QString> offered = complete({it.key(), QStringLiteral("--")});
        // This is a subset check: the completion may offer more options than the synopsis names,
        // but none may be missing.
        EXPECT_TRUE(offered.contains(it.value())) << qPrintable(it.key());
    }
    EXPECT_EQ(complete({QStringLiteral("copy"), QStringLiteral("--direction"), QString()}),
              (QSet<QString>{QStringLiteral("to-pc"), QStringLiteral("to-phone")}));
    // A leading --json must not shift where the command is found.
    EXPECT_EQ(complete({QStringLiteral("--json"), QStringLiteral("show"), QString()}),
              (QSet<QString>{QStringLiteral("main"), QStringLiteral("version"), QStringLiteral("help")}));
}

// lumatra refuses what it does not know before it starts anything; its own
// options and the toolkit's pass.
TEST_F(CommandLine, LumatraRefusesUnknownArgumentsAndKeepsItsOwn)
{
    // An empty err or out text is contained in any string, so it puts no limit on that stream.
    const struct {
        QStringList arguments;
        int exit;
        const char* err;
        const char* out;
    } table[] = {
        {{QStringLiteral("--bogus")}, 64, "lumatra: unknown option '--bogus'\nTry 'lumatra --help'", ""},
        {{QStringLiteral("/STARTUP"), QStringLiteral("extra")}, 64, "unknown option 'extra'", ""},
        {{QStringLiteral("/startup"), QStringLiteral("--help")}, 0, "", "/STARTUP"},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--version")}, 0, "", "lumatra "},
        {{QStringLiteral("/stop")}, 0, "", ""}, // no lumatra runs: the call simply ends
    };
    for (const auto& row : table) {
        const ProgramRun run = RunProgram(LumatraProgram(), row.arguments, m_env);
        SCOPED_TRACE(qPrintable(QStringLiteral("lumatra ") + row.arguments.join(QLatin1Char(' '))));
        EXPECT_EQ(run.exit, row.exit) << qPrintable(run.out + run.err);
        EXPECT_TRUE(run.err.contains(QLatin1String(row.err))) << qPrintable(run.err);
        EXPECT_TRUE(run.out.contains(QLatin1String(row.out))) << qPrintable(run.out);
        // On a rejected command line, nothing may go to stdout.
        if (row.exit == 64) {
            EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
        }
    }
}

TEST_F(CommandLine, LumatradPrintsItsUsageAndVersion)
{
    const ProgramRun help = RunProgram(ServiceProgram(), {QStringLiteral("--help")}, m_env);
    EXPECT_EQ(help.exit, 0);
    EXPECT_TRUE(help.out.startsWith(QLatin1String("Usage: lumatrad"))) << qPrintable(help.out);
    EXPECT_TRUE(help.out.contains(QLatin1String("/unshare")));
    EXPECT_TRUE(help.err.isEmpty()) << qPrintable(help.err);

    const ProgramRun version = RunProgram(ServiceProgram(), {QStringLiteral("--version")}, m_env);
    EXPECT_EQ(version.exit, 0);
    // The comparison is exact: lumatrad must report the same version as lumatra, followed by one
    // newline.
    EXPECT_EQ(version.out, QStringLiteral("lumatrad %1\n").arg(ProgramVersion()));
}

} // namespace
