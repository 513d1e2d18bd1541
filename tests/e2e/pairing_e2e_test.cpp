// Pairing between the processes, as scripts/run --pair shows it: lumatra
// starts without a profile and runs the setup wizard, whose pages are
// answered from a private script file; lumatra-phone waits as PhoneA and
// takes the initial setting. The profile lands in Settings.ini and the share
// of the chosen folder in the simulated share table.
#include "E2EProgram.h"
#include "SimSystem.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

QString ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool WritePrivate(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file.write(text) == text.size();
}

class PairingE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SetUpSimSystem(&m_sim));
        QString problem;
        ASSERT_TRUE(StartSimService(m_sim, &m_service, &problem)) << qPrintable(problem);
        // A machine with no profile and no share yet.
        ASSERT_TRUE(WritePrivate(SettingsFile(), "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\n"));
        ASSERT_TRUE(WritePrivate(m_sim.env.value(QStringLiteral("LUMATRA_SIM_SHARES")), QByteArray()));
        m_password = ReadAll(m_sim.env.value(QStringLiteral("LUMATRA_SIM_PASSWORD_FILE"))).trimmed();
        ASSERT_FALSE(m_password.isEmpty());
    }
    void TearDown() override
    {
        if (!m_sim.root.isEmpty()) {
            QDir(m_sim.root).removeRecursively();
        }
    }

    QString SettingsFile() const { return m_sim.root + QStringLiteral("/var/lib/quillmark/lumatra/Settings.ini"); }

    SimSystem m_sim;
    Program m_service;
    QString m_password;
};

} // namespace

TEST_F(PairingE2E, WizardPairsTheWaitingPhoneAndSavesTheProfile)
{
    const QString folder = m_sim.root + QStringLiteral("/home/paired");
    const QString script = m_sim.root + QStringLiteral("/wizard-script");
    // A mistyped password first: the phone's share log-on fails and it asks again.
    ASSERT_TRUE(WritePrivate(script, QStringLiteral("phone=PhoneA\nprofile=PhoneA\nfolder=%1\npassword=mistyped\n"
                                                    "password=%2\n")
                                         .arg(folder, m_password)
                                         .toUtf8()));
    QProcessEnvironment phoneEnv = m_sim.env;
    phoneEnv.insert(QStringLiteral("LUMATRA_PHONE_SHARE_PASSWORD"), m_password);
    Program phone;
    ASSERT_TRUE(StartListeningPhone(&m_sim, &phone,
                                    {QStringLiteral("--timeout"), QStringLiteral("120"), QStringLiteral("--scenario"),
                                     QStringLiteral("initial-setting")},
                                    phoneEnv))
        << qPrintable(phone.Output());

    QProcessEnvironment env = m_sim.env;
    env.insert(QStringLiteral("LUMATRA_SIM_WIZARD_SCRIPT"), script);
    Program lumatra;
    lumatra.Start(LumatraProgram(), {}, env);
    ASSERT_TRUE(phone.Finish(150000)) << qPrintable(phone.Output()) << qPrintable(lumatra.Output());
    const QString lines = phone.Output();
    ASSERT_EQ(phone.ExitCode(), 0) << qPrintable(lines) << qPrintable(lumatra.Output());
    EXPECT_TRUE(lines.contains(QStringLiteral("SHARE LOGON refused"))) << qPrintable(lines);
    EXPECT_TRUE(lines.contains(QStringLiteral("SHARE LOGON OK"))) << qPrintable(lines);
    EXPECT_TRUE(lines.contains(QStringLiteral("INITIAL SETTING OK"))) << qPrintable(lines);
    // The PC offered no access point of its own, so the phone chose its
    // hotspot and the PC joined it through the wireless service.
    EXPECT_TRUE(m_service.WaitFor(QStringLiteral("ExecuteCommand Tethering ON[00000000]")))
        << qPrintable(m_service.Output());

    // The wizard's last page saves the profile once the phone has confirmed.
    ASSERT_TRUE(lumatra.WaitFor(QStringLiteral("SetSequenceType  SQT_INIT_SETTING->SQT_NONE")))
        << qPrintable(lumatra.Output());
    QDeadlineTimer deadline(kDeadlineMs);
    while (!ReadAll(SettingsFile()).contains(QStringLiteral("SP_BluetoothID=PhoneA")) && !deadline.hasExpired()) {
        QThread::msleep(50);
    }
    const QString settings = ReadAll(SettingsFile());
    EXPECT_TRUE(settings.contains(QStringLiteral("SP_BluetoothID=PhoneA"))) << qPrintable(settings);
    EXPECT_TRUE(settings.contains(QStringLiteral("SP_BluetoothMacAddr=665544332211"))) << qPrintable(settings);
    EXPECT_TRUE(settings.contains(QStringLiteral("PC_FolderPath=") + folder)) << qPrintable(settings);
    EXPECT_TRUE(settings.contains(QStringLiteral("PC_ProtocolVersion=2"))) << qPrintable(settings);
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // The share of the chosen folder, for the running user.
    const QStringList shares = ReadAll(m_sim.env.value(QStringLiteral("LUMATRA_SIM_SHARES"))).split(QLatin1Char('\n'));
    const QString encodedFolder = QString::fromLatin1(QUrl::toPercentEncoding(folder));
    EXPECT_EQ(shares.filter(QRegularExpression(QStringLiteral("^S LUMATRA_[0-9a-f-]{36} ") +
                                               QRegularExpression::escape(encodedFolder) + QLatin1Char(' ')))
                  .size(),
              1)
        << qPrintable(shares.join(QLatin1Char('\n')));

    // Neither password reaches the trace or the settings file.
    const QString trace = lumatra.Output();
    for (const QString& secret : {m_password, QStringLiteral("mistyped")}) {
        EXPECT_FALSE(trace.contains(secret)) << qPrintable(secret);
        EXPECT_FALSE(settings.contains(secret)) << qPrintable(secret);
    }
}
