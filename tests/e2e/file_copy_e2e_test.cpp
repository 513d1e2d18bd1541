// A phone-started file copy between the processes, on the demonstration's
// simulated system as scripts/sim-setup prepares it: lumatra-phone connects
// as the profile's phone, logs in to the simulated share with the login it
// remembers and copies its folder into the profile folder.
#include "E2EProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

const QString kLumatra = QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra");
const QString kPhone = QStringLiteral(LUMATRA_BINARY_DIR "/tools/phone/lumatra-phone");

// The simulated system of scripts/sim-setup: its root and its environment.
struct SimSystem {
    QString root;
    QProcessEnvironment env;
    QString shareName;
    QString profileName;
};

bool SetUpSimSystem(SimSystem* system)
{
    QProcess bash;
    bash.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("-c"),
                QStringLiteral("source \"$1\" && sim_setup 1 && echo \"SIM_ROOT=$SIM_ROOT\" && "
                               "echo \"SHARE_NAME=$SHARE_NAME\" && echo \"PROFILE_NAME=$PROFILE_NAME\" && env"),
                QStringLiteral("sim-setup"), QStringLiteral(LUMATRA_SOURCE_DIR "/scripts/sim-setup")});
    if (!bash.waitForFinished(kDeadlineMs) || bash.exitCode() != 0) {
        return false;
    }
    system->env = QProcessEnvironment::systemEnvironment();
    for (const QString& line : QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString name = line.left(equals);
        const QString value = line.mid(equals + 1);
        if (name == QLatin1String("SIM_ROOT")) {
            system->root = value;
        } else if (name == QLatin1String("SHARE_NAME")) {
            system->shareName = value;
        } else if (name == QLatin1String("PROFILE_NAME")) {
            system->profileName = value;
        } else if (name.startsWith(QLatin1String("LUMATRA_")) || name == QLatin1String("QT_QPA_PLATFORM")) {
            system->env.insert(name, value);
        }
    }
    system->env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    return !system->root.isEmpty() && QFileInfo(system->root).isDir();
}

class FileCopyE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetUpSimSystem(&m_sim)); }
    void TearDown() override
    {
        if (!m_sim.root.isEmpty()) {
            QDir(m_sim.root).removeRecursively();
        }
    }

    void StartLumatra()
    {
        m_lumatra.Start(kLumatra, {}, m_sim.env);
        ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CBluetoothCommunication::StartBluetoothServer()")))
            << qPrintable(m_lumatra.Output());
    }

    // The phone connects as the profile's phone; a refused connection (the
    // server still coming up) is retried.
    int RunPhone(const QStringList& options, QString* output)
    {
        const QString port = m_sim.env.value(QStringLiteral("LUMATRA_SIM_BT_LISTEN")).section(QLatin1Char(':'), 1);
        QDeadlineTimer deadline(kDeadlineMs);
        for (;;) {
            Program phone;
            phone.Start(kPhone,
                        QStringList{QStringLiteral("--connect"), QStringLiteral("--port"), port,
                                    QStringLiteral("--bind"), QStringLiteral("127.0.0.2"),
                                    QStringLiteral("--timeout"), QStringLiteral("60")} +
                            options,
                        m_sim.env);
            const bool finished = phone.Finish(90000);
            *output = phone.Output();
            if (!finished) {
                return -1;
            }
            if (output->contains(QLatin1String("CONNECTED")) || deadline.hasExpired()) {
                return phone.ExitCode();
            }
            QThread::msleep(100);
        }
    }

    QStringList CopyOptions(const QString& passwordFile) const
    {
        return {QStringLiteral("--scenario"),
                QStringLiteral("copy"),
                QStringLiteral("--profile"),
                m_sim.profileName,
                QStringLiteral("--share"),
                m_sim.shareName,
                QStringLiteral("--folder"),
                m_sim.root + QStringLiteral("/phone/DCIM"),
                QStringLiteral("--user"),
                m_sim.env.value(QStringLiteral("LUMATRA_SIM_USER")),
                QStringLiteral("--password-file"),
                passwordFile};
    }

    SimSystem m_sim;
    Program m_lumatra;
};

} // namespace

TEST_F(FileCopyE2E, PhoneStartedCopyPutsThePhonesFilesIntoTheProfileFolder)
{
    StartLumatra();
    QString phone;
    const int exit = RunPhone(CopyOptions(m_sim.env.value(QStringLiteral("LUMATRA_SIM_PASSWORD_FILE"))), &phone);
    ASSERT_EQ(exit, 0) << qPrintable(phone) << qPrintable(m_lumatra.Output());
    EXPECT_TRUE(phone.contains(QStringLiteral("RECV FILESYNC_START_CONFIRM_ACK code=0"))) << qPrintable(phone);
    EXPECT_TRUE(phone.contains(QStringLiteral("SEND FILESYNC_FINISH_INFO code=0 updated=3 kept=0")))
        << qPrintable(phone);

    const QDir share(m_sim.root + QStringLiteral("/home/share"));
    EXPECT_EQ(share.entryList(QDir::Files),
              (QStringList{QStringLiteral("memo.txt"), QStringLiteral("photo-0001.jpg"),
                           QStringLiteral("photo-0002.jpg")}));
    QFile copied(share.filePath(QStringLiteral("photo-0002.jpg")));
    QFile original(m_sim.root + QStringLiteral("/phone/DCIM/photo-0002.jpg"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), original.readAll());

    // The PC took it as a copy of the profile's own phone and ended well.
    ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("SetSequenceType  SQT_FILE_SYNC_BY_SP->SQT_NONE")))
        << qPrintable(m_lumatra.Output());
    const QString trace = m_lumatra.Output();
    EXPECT_TRUE(trace.contains(QStringLiteral("->SQT_FILE_SYNC_BY_SP")));
    EXPECT_FALSE(trace.contains(QStringLiteral("the phone on the link is not the profile's"))) << qPrintable(trace);
    EXPECT_FALSE(trace.contains(QStringLiteral("lumatra-demo"))) << "the password never reaches the trace";
}
