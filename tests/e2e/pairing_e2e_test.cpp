// Pairing between the processes, as scripts/run --pair shows it: lumatra
// starts without a profile and shows the setup wizard; lumatra-cli pair
// answers it over the session bus with the phone's address, the profile
// name and folder, and the passwords from its standard input; lumatra-phone
// waits as PhoneA and takes the initial setting. The profile lands in
// Settings.ini and the share of the chosen folder in the simulated share
// table.
#include "AutomationE2E.h"

#include "support/WaitFor.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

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

class PairingE2E : public AutomationE2E {
protected:
    void SetUp() override
    {
        AutomationE2E::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // A machine with no profile and no share yet.
        ASSERT_TRUE(WritePrivate(SettingsFile(), "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\n"));
        ASSERT_TRUE(WritePrivate(m_sim.env.value(QStringLiteral("LUMATRA_SIM_SHARES")), QByteArray()));
        ASSERT_FALSE(m_password.isEmpty());
    }

    QString SettingsFile() const { return m_sim.root + QStringLiteral("/var/lib/quillmark/lumatra/Settings.ini"); }

    // lumatra-phone waits as PhoneA for the initial setting (extra: its
    // answers), its share accepting the simulated user's password.
    void StartPhoneA(Program* phone, const QStringList& extra = {})
    {
        QProcessEnvironment phoneEnv = m_sim.env;
        phoneEnv.insert(QStringLiteral("LUMATRA_PHONE_SHARE_PASSWORD"), m_password);
        ASSERT_TRUE(StartListeningPhone(&m_sim, phone,
                                        QStringList{QStringLiteral("--timeout"), QStringLiteral("120"),
                                                    QStringLiteral("--scenario"), QStringLiteral("initial-setting")} +
                                            extra,
                                        phoneEnv))
            << qPrintable(phone->Output());
    }
};

} // namespace

TEST_F(PairingE2E, WizardPairsTheWaitingPhoneOverTheBusAndSavesTheProfile)
{
    const QString folder = m_sim.root + QStringLiteral("/home/paired");
    Program phone;
    StartPhoneA(&phone);
    ASSERT_FALSE(HasFatalFailure());

    Program& lumatra = m_lumatra;
    lumatra.Start(LumatraProgram(), {}, m_sim.env);
    ASSERT_TRUE(lumatra.WaitFor(QStringLiteral("CLumatraBusService::Register com.quillmark.Lumatra")))
        << qPrintable(lumatra.Output());
    const QStringList pair = {QStringLiteral("--json"),   QStringLiteral("pair"),   QStringLiteral("--device"),
                              QStringLiteral("11:22:33:44:55:66"), QStringLiteral("--name"), QStringLiteral("PhoneA"),
                              QStringLiteral("--folder"), folder, QStringLiteral("--password-stdin")};
    // Refused inputs never reach the wizard.
    QStringList badAddress = pair;
    badAddress[3] = QStringLiteral("11:22:33");
    EXPECT_EQ(Cli(badAddress, "pw\n").exit, 64);
    EXPECT_EQ(Cli(pair.mid(0, 8)).exit, 64) << "the password only from standard input";

    // Two mistyped passwords first: the phone's share log-on fails and it
    // asks again at once, twice in a row; the next lines answer.
    const CliRun paired = Cli(pair, QStringLiteral("mistyped\nmistyped again\n%1\n").arg(m_password).toUtf8());
    ASSERT_EQ(paired.exit, 0) << qPrintable(paired.out) << qPrintable(lumatra.Output());
    QStringList events;
    for (const QJsonObject& line : JsonLines(paired.out)) {
        events << line.value(QStringLiteral("event")).toString();
    }
    EXPECT_EQ(events, (QStringList{QStringLiteral("password-requested"), QStringLiteral("password-requested"),
                                   QStringLiteral("finished")}))
        << qPrintable(paired.out);
    EXPECT_EQ(JsonLines(paired.out).back().value(QStringLiteral("text")).toString(), QStringLiteral("Setup is complete."));
    const CliRun profiles = Cli({QStringLiteral("profiles")});
    EXPECT_TRUE(profiles.out.contains(QStringLiteral("PhoneA  PhoneA (11:22:33:44:55:66)"))) << qPrintable(profiles.out);

    ASSERT_TRUE(phone.Finish(150000)) << qPrintable(phone.Output()) << qPrintable(lumatra.Output());
    const QString lines = phone.Output();
    ASSERT_EQ(phone.ExitCode(), 0) << qPrintable(lines) << qPrintable(lumatra.Output());
    EXPECT_EQ(lines.count(QStringLiteral("SHARE LOGON refused")), 2) << qPrintable(lines);
    EXPECT_TRUE(lines.contains(QStringLiteral("SHARE LOGON OK"))) << qPrintable(lines);
    EXPECT_TRUE(lines.contains(QStringLiteral("INITIAL SETTING OK"))) << qPrintable(lines);
    // The PC offered no access point of its own, so the phone chose its
    // hotspot and the PC joined it through the wireless service.
    EXPECT_TRUE(m_service.WaitFor(QStringLiteral("ExecuteCommand Tethering ON[00000000]")))
        << qPrintable(m_service.Output());

    // The wizard's last page saved the profile once the phone had confirmed.
    const QString settings = ReadAll(SettingsFile());
    EXPECT_TRUE(settings.contains(QStringLiteral("SP_BluetoothID=PhoneA"))) << qPrintable(settings);
    EXPECT_TRUE(settings.contains(QStringLiteral("SP_BluetoothMacAddr=665544332211"))) << qPrintable(settings);
    // The PC's own radio (AA:BB:CC:DD:EE:FF on the simulated system), kept
    // the way the phone's address is.
    EXPECT_TRUE(settings.contains(QStringLiteral("PC_BluetoothMacAddr=FFEEDDCCBBAA"))) << qPrintable(settings);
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
    for (const QString& secret : {m_password, QStringLiteral("mistyped"), QStringLiteral("mistyped again")}) {
        EXPECT_FALSE(trace.contains(secret)) << qPrintable(secret);
        EXPECT_FALSE(settings.contains(secret)) << qPrintable(secret);
    }

    // Pairing the same phone again: the wizard asks whether to replace its
    // profile. Its default (no) ends the pairing; --replace answers yes.
    QStringList again = pair;
    again[5] = QStringLiteral("PhoneA again");
    again[7] = m_sim.root + QStringLiteral("/home/again");
    // Once the first pairing's wizard and link are done with.
    const auto settled = [this] {
        QDeadlineTimer deadline(kDeadlineMs);
        for (;;) {
            const QJsonObject status = Status();
            if (status.value(QStringLiteral("state")).toString() == QStringLiteral("idle") &&
                status.value(QStringLiteral("busyMask")).toInt() == 0) {
                return true;
            }
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::msleep(100);
        }
    };
    ASSERT_TRUE(settled()) << qPrintable(lumatra.Output());
    const CliRun kept = Cli(again, m_password.toUtf8() + '\n');
    EXPECT_EQ(kept.exit, 10) << qPrintable(kept.out);
    EXPECT_TRUE(kept.out.contains(QStringLiteral("was not replaced"))) << qPrintable(kept.out);
    // The phone waits again where the running lumatra knows it is.
    const QString port =
        m_sim.env.value(QStringLiteral("LUMATRA_SIM_BT_PHONES")).split(QLatin1Char(' ')).value(1).section(QLatin1Char(':'), 1);
    QProcessEnvironment phoneEnv = m_sim.env;
    phoneEnv.insert(QStringLiteral("LUMATRA_PHONE_SHARE_PASSWORD"), m_password);
    Program phoneAgain;
    phoneAgain.Start(PhoneProgram(),
                     {QStringLiteral("--listen"), QStringLiteral("--host"), QStringLiteral("127.0.0.2"),
                      QStringLiteral("--port"), port, QStringLiteral("--timeout"), QStringLiteral("120"),
                      QStringLiteral("--scenario"), QStringLiteral("initial-setting")},
                     phoneEnv);
    ASSERT_TRUE(phoneAgain.WaitFor(QStringLiteral("LISTEN 127.0.0.2:") + port)) << qPrintable(phoneAgain.Output());
    ASSERT_TRUE(settled()) << qPrintable(lumatra.Output());
    const CliRun replaced = Cli(again + QStringList{QStringLiteral("--replace")}, m_password.toUtf8() + '\n');
    ASSERT_EQ(replaced.exit, 0) << qPrintable(replaced.out) << qPrintable(lumatra.Output());
    const CliRun after = Cli({QStringLiteral("profiles")});
    EXPECT_TRUE(after.out.contains(QStringLiteral("PhoneA again  PhoneA (11:22:33:44:55:66)"))) << qPrintable(after.out);
    EXPECT_FALSE(after.out.contains(QStringLiteral(" PhoneA  PhoneA (11:22:33:44:55:66)")))
        << "one profile per phone: the old one was replaced\n"
        << qPrintable(after.out);
    ASSERT_TRUE(phoneAgain.Finish(150000)) << qPrintable(phoneAgain.Output());
    EXPECT_EQ(phoneAgain.ExitCode(), 0) << qPrintable(phoneAgain.Output());
}

// The phone gives up at the last step instead of confirming the setting: the
// setup is no success, the wizard shows the failure and, cancelled on its
// confirmation page, that the setting was cancelled; lumatra-cli pair ends
// without a profile instead of waiting for ever.
TEST_F(PairingE2E, APhoneThatDoesNotConfirmEndsThePairingWithAFailure)
{
    const QString folder = m_sim.root + QStringLiteral("/home/unconfirmed");
    Program phone;
    StartPhoneA(&phone, {QStringLiteral("--setting-confirm-code"), QStringLiteral("254")});
    ASSERT_FALSE(HasFatalFailure());
    StartLumatra();
    const CliRun paired =
        Cli({QStringLiteral("--json"), QStringLiteral("pair"), QStringLiteral("--device"),
             QStringLiteral("11:22:33:44:55:66"), QStringLiteral("--name"), QStringLiteral("PhoneA"),
             QStringLiteral("--folder"), folder, QStringLiteral("--password-stdin")},
            m_password.toUtf8() + '\n');
    EXPECT_EQ(paired.exit, 10) << qPrintable(paired.out) << qPrintable(m_lumatra.Output());
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("ShowAppMessageBox( Setup failed. )")))
        << qPrintable(m_lumatra.Output());
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("ShowAppMessageBox( Setup was cancelled.")))
        << qPrintable(m_lumatra.Output());
    EXPECT_FALSE(ReadAll(SettingsFile()).contains(QStringLiteral("SP_BluetoothID=PhoneA")));
    // The share made for the setup is gone with it.
    const QString sharesFile = m_sim.env.value(QStringLiteral("LUMATRA_SIM_SHARES"));
    EXPECT_TRUE(support::WaitFor([&] { return !ReadAll(sharesFile).contains(QStringLiteral("LUMATRA_")); }))
        << qPrintable(ReadAll(sharesFile)) << qPrintable(m_lumatra.Output());
}
