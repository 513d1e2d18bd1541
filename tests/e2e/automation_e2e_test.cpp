// The automation interface between the processes: lumatra on the simulated
// system with a private session bus, lumatra-phone waiting as the profile's
// phone, and lumatra-cli as the script that drives them: the profiles, the
// choice of one, a copy started on the PC with the password answered over
// the bus, the signals in order, a refusal while a copy waits, and cancel.
#include "E2EProgram.h"
#include "SimSystem.h"

#include "support/PrivateBus.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

QString CliProgram()
{
    return QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra-cli");
}

struct CliRun {
    int exit = -1;
    QString out;
};

class AutomationE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SetUpSimSystem(&m_sim));
        ASSERT_TRUE(m_bus.Start()) << qPrintable(m_bus.Error());
        m_sim.env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.Address());
        QString problem;
        ASSERT_TRUE(StartSimService(m_sim, &m_service, &problem)) << qPrintable(problem);
        QFile secret(m_sim.env.value(QStringLiteral("LUMATRA_SIM_PASSWORD_FILE")));
        ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
        m_password = QString::fromUtf8(secret.readLine()).trimmed();
    }
    void TearDown() override
    {
        if (!m_sim.root.isEmpty()) {
            QDir(m_sim.root).removeRecursively();
        }
    }

    void StartPhoneAndLumatra()
    {
        ASSERT_TRUE(StartListeningPhone(&m_sim, &m_phone,
                                        {QStringLiteral("--timeout"), QStringLiteral("60"),
                                         QStringLiteral("--scenario"), QStringLiteral("copy"),
                                         QStringLiteral("--profile"), m_sim.profileName, QStringLiteral("--share"),
                                         m_sim.shareName, QStringLiteral("--folder"),
                                         m_sim.root + QStringLiteral("/phone/DCIM")},
                                        m_sim.env))
            << qPrintable(m_phone.Output());
        m_lumatra.Start(LumatraProgram(), {}, m_sim.env);
        ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CLumatraBusService::Register com.quillmark.Lumatra")))
            << qPrintable(m_lumatra.Output());
    }

    CliRun Cli(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        QProcess cli;
        cli.setProcessEnvironment(m_sim.env);
        cli.start(CliProgram(), arguments);
        cli.write(input);
        cli.closeWriteChannel();
        CliRun run;
        if (cli.waitForFinished(90000) && cli.exitStatus() == QProcess::NormalExit) {
            run.exit = cli.exitCode();
        } else {
            cli.kill();
            cli.waitForFinished(5000);
        }
        run.out = QString::fromUtf8(cli.readAllStandardOutput());
        return run;
    }

    // The JSON objects of lumatra-cli's lines.
    static std::vector<QJsonObject> JsonLines(const QString& out)
    {
        std::vector<QJsonObject> objects;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        }
        return objects;
    }

    QString StatusState()
    {
        const CliRun status = Cli({QStringLiteral("--json"), QStringLiteral("status")});
        return QJsonDocument::fromJson(status.out.toUtf8()).object().value(QStringLiteral("state")).toString();
    }

    SimSystem m_sim;
    CPrivateBus m_bus;
    QString m_password;
    Program m_service;
    Program m_phone;
    Program m_lumatra;
};

} // namespace

TEST_F(AutomationE2E, ProfilesAreListedAndChosenByUuidOrName)
{
    StartPhoneAndLumatra();
    const CliRun list = Cli({QStringLiteral("--json"), QStringLiteral("profiles")});
    ASSERT_EQ(list.exit, 0) << qPrintable(list.out);
    const QJsonArray profiles = QJsonDocument::fromJson(list.out.toUtf8()).array();
    ASSERT_EQ(profiles.size(), 1) << qPrintable(list.out);
    const QJsonObject demo = profiles.first().toObject();
    EXPECT_EQ(demo.value(QStringLiteral("name")).toString(), m_sim.profileName);
    EXPECT_EQ(demo.value(QStringLiteral("phoneName")).toString(), QStringLiteral("PhoneA"));
    EXPECT_EQ(demo.value(QStringLiteral("phoneAddress")).toString(), QStringLiteral("11:22:33:44:55:66"));
    EXPECT_EQ(demo.value(QStringLiteral("protocolVersion")).toInt(), 2);
    EXPECT_TRUE(demo.value(QStringLiteral("current")).toBool());

    EXPECT_EQ(Cli({QStringLiteral("select"), demo.value(QStringLiteral("uuid")).toString()}).exit, 0);
    EXPECT_EQ(Cli({QStringLiteral("select"), m_sim.profileName}).exit, 0);
    EXPECT_EQ(Cli({QStringLiteral("select"), QStringLiteral("nobody's phone")}).exit, 4);
    EXPECT_EQ(Cli({QStringLiteral("cancel")}).exit, 6) << "nothing runs";
    EXPECT_EQ(Cli({QStringLiteral("copy"), QStringLiteral("--policy"), QStringLiteral("7")}).exit, 64);
}

// A copy started on the PC: the password goes over the bus when the copy
// window asks for it; the signals come in order and the files arrive.
TEST_F(AutomationE2E, CopyAnswersThePasswordOverTheBusAndReportsItsEnd)
{
    StartPhoneAndLumatra();
    const CliRun copy = Cli({QStringLiteral("--json"), QStringLiteral("copy"), QStringLiteral("--direction"),
                             QStringLiteral("to-pc"), QStringLiteral("--password-stdin")},
                            m_password.toUtf8() + '\n');
    ASSERT_EQ(copy.exit, 0) << qPrintable(copy.out) << qPrintable(m_lumatra.Output());
    QStringList events;
    for (const QJsonObject& line : JsonLines(copy.out)) {
        const QString event = line.value(QStringLiteral("event")).toString();
        if (events.isEmpty() || events.last() != event) {
            events << event;
        }
    }
    EXPECT_EQ(events, (QStringList{QStringLiteral("password-requested"), QStringLiteral("progress"),
                                   QStringLiteral("finished")}))
        << qPrintable(copy.out);
    const QJsonObject finished = JsonLines(copy.out).back();
    EXPECT_EQ(finished.value(QStringLiteral("result")).toInt(), 0);
    EXPECT_EQ(finished.value(QStringLiteral("text")).toString(), QStringLiteral("ファイルのコピーが完了しました。"));

    EXPECT_EQ(QDir(m_sim.root + QStringLiteral("/home/share")).entryList(QDir::Files).size(), 3);
    ASSERT_TRUE(m_phone.Finish(30000));
    EXPECT_TRUE(m_phone.Output().contains(QStringLiteral("RECV FILESYNC_START direction=1 policy=0")))
        << qPrintable(m_phone.Output());
    EXPECT_FALSE(m_lumatra.Output().contains(m_password)) << "the password reached the trace";
}

// While a copy waits for its password, another is refused as busy; cancel
// ends the waiting copy, reported as cancelled to a watcher.
TEST_F(AutomationE2E, BusyRefusalAndCancelOfAWaitingCopy)
{
    StartPhoneAndLumatra();
    ASSERT_EQ(Cli({QStringLiteral("copy"), QStringLiteral("--no-wait")}).exit, 0);
    QDeadlineTimer deadline(kDeadlineMs);
    while (StatusState() != QLatin1String("password") && !deadline.hasExpired()) {
        QThread::msleep(100);
    }
    ASSERT_EQ(StatusState(), QStringLiteral("password")) << qPrintable(m_lumatra.Output());
    EXPECT_EQ(Cli({QStringLiteral("copy")}).exit, 3);
    EXPECT_EQ(Cli({QStringLiteral("select"), m_sim.profileName}).exit, 3);

    Program watch;
    watch.Start(CliProgram(), {QStringLiteral("--json"), QStringLiteral("watch")}, m_sim.env);
    ASSERT_TRUE(watch.WaitFor(QStringLiteral("\"event\":\"watching\""))) << qPrintable(watch.Output());
    EXPECT_EQ(Cli({QStringLiteral("cancel")}).exit, 0);
    ASSERT_TRUE(watch.WaitFor(QStringLiteral("\"event\":\"finished\""))) << qPrintable(watch.Output());
    EXPECT_TRUE(watch.Output().contains(QStringLiteral("\"result\":%1").arg(0x81000005u))) << qPrintable(watch.Output());
    deadline = QDeadlineTimer(kDeadlineMs);
    while (StatusState() != QLatin1String("idle") && !deadline.hasExpired()) {
        QThread::msleep(100);
    }
    EXPECT_EQ(StatusState(), QStringLiteral("idle"));
}
