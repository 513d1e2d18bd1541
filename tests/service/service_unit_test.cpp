// The service's unit file passes the service manager's own check, and keeps
// what the service relies on.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Reads the unit file from the source tree. A file that cannot be opened gives an empty string, so
// the contract test then fails on every expected line instead of stopping early.
QString UnitText()
{
    QFile unit(QStringLiteral(LUMATRA_SOURCE_DIR "/data/systemd/lumatrad.service"));
    return unit.open(QIODevice::ReadOnly) ? QString::fromUtf8(unit.readAll()) : QString();
}

TEST(ServiceUnit, KeepsTheServicesContract)
{
    const QString unit = UnitText();
    // The newline after the ExecStart path means the program must end that line, so arguments
    // added after it would fail the check.
    for (const char* line : {"Type=notify", "RuntimeDirectory=lumatrad", "RuntimeDirectoryMode=0755",
                             "LogsDirectoryMode=0700", "ExecStart=/usr/sbin/lumatrad\n"}) {
        EXPECT_TRUE(unit.contains(QLatin1String(line))) << line;
    }
}

TEST(ServiceUnit, PassesTheServiceManagersCheck)
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    // The check wants the program to exist: point it at the one just built.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile copy(dir.filePath(QStringLiteral("lumatrad.service")));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    // Every occurrence of the installed path is replaced before the copy is written, so verify
    // checks the unit against the program from this build.
    copy.write(UnitText()
                   .replace(QStringLiteral("/usr/sbin/lumatrad"), QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatrad"))
                   .toUtf8());
    copy.close();
    QProcess verify;
    verify.start(analyze, {QStringLiteral("verify"), copy.fileName()});
    // A verify run that takes more than 60 seconds fails the test instead of hanging it.
    ASSERT_TRUE(verify.waitForFinished(60000));
    const QString complaints = QString::fromUtf8(verify.readAllStandardError() + verify.readAllStandardOutput());
    EXPECT_EQ(verify.exitCode(), 0) << qPrintable(complaints);
    // A zero exit code is not enough: any text on either stream, such as a warning, also fails the
    // test.
    EXPECT_TRUE(complaints.trimmed().isEmpty()) << qPrintable(complaints);
}

} // namespace
